#include "platform/ldap_settings.h"

#include <filesystem>
#include <string_view>

#include "platform/directory_services.h"
#include "platform/profile.h"

// How the settings are read:
// - The ldap URI must begin with ldap://, ldaps:// or ldapi://.
// - bind_dn and password_file come together (a simple bind with no password would be an
//   unauthenticated bind that looks like a success); neither means an anonymous bind.
// - timeout is whole seconds from 1 to 3600; start_tls is yes or no.
// - A tree section is "ldap.nds." and 1 to 8 hexadecimal digits; it needs base, user_filter
//   (with %s), object_id and mail_dir. A bindery section is "ldap.bindery." and a server name;
//   it needs base, user_filter (with %s) and object_id. A tree or server given twice is an
//   error (two sections that would each answer for it).

namespace zvmig {

namespace {

namespace fs = std::filesystem;

class Reader {
 public:
  Reader(const Profile& profile, const std::string& configDir, LdapSettingsError* error)
      : profile_(profile), configDir_(configDir), error_(error) {}

  bool Fail(std::string_view section, std::string_view key, std::string what) {
    if (error_ != nullptr) *error_ = {std::string(section), std::string(key), std::move(what)};
    return false;
  }

  // The first value of key over every part of section (any case), or null.
  const std::string* Value(std::string_view section, std::string_view key) const {
    for (const auto& s : profile_.sections) {
      if (!ProfileNamesEqual(s.name, section)) continue;
      for (const auto& e : s.entries) {
        if (ProfileNamesEqual(e.key, key)) return &e.value;
      }
    }
    return nullptr;
  }

  std::string Resolve(const std::string& path) const {
    fs::path p(path);
    if (p.is_relative()) p = fs::path(configDir_) / p;
    return p.lexically_normal().string();
  }

  bool Required(const ProfileSection& s, std::string_view key, std::string* out) {
    const std::string* v = Value(s.name, key);
    if (v == nullptr || v->empty()) return Fail(s.name, key, "missing");
    *out = *v;
    return true;
  }

  bool OnlyKeys(const ProfileSection& s, std::initializer_list<std::string_view> known) {
    for (const auto& e : s.entries) {
      bool ok = false;
      for (auto k : known) ok = ok || ProfileNamesEqual(e.key, k);
      if (!ok) return Fail(s.name, e.key, "unknown key");
    }
    return true;
  }

  bool Filter(const ProfileSection& s, std::string* out) {
    if (!Required(s, "user_filter", out)) return false;
    if (out->find("%s") == std::string::npos) {
      return Fail(s.name, "user_filter", "\"" + *out + "\" has no %s for the name");
    }
    return true;
  }

  bool Run(LdapSettings* out);

 private:
  const Profile& profile_;
  const std::string& configDir_;
  LdapSettingsError* error_;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ProfileNamesEqual(text.substr(0, prefix.size()), prefix);
}

bool Reader::Run(LdapSettings* out) {
  constexpr std::string_view kDir = "directory";
  const std::string* uri = Value(kDir, "ldap");
  if (uri == nullptr) return true;
  if (!StartsWithNoCase(*uri, "ldap://") && !StartsWithNoCase(*uri, "ldaps://") &&
      !StartsWithNoCase(*uri, "ldapi://")) {
    return Fail(kDir, "ldap", "\"" + *uri + "\" is not an ldap://, ldaps:// or ldapi:// URI");
  }
  out->uri = *uri;
  const std::string* bindDn = Value(kDir, "bind_dn");
  const std::string* passwordFile = Value(kDir, "password_file");
  if ((bindDn != nullptr && !bindDn->empty()) !=
      (passwordFile != nullptr && !passwordFile->empty())) {
    return Fail(kDir, bindDn != nullptr && !bindDn->empty() ? "password_file" : "bind_dn",
                "bind_dn and password_file go together (neither: an anonymous bind)");
  }
  if (bindDn != nullptr && !bindDn->empty()) {
    out->bindDn = *bindDn;
    out->passwordFile = Resolve(*passwordFile);
  }
  if (const std::string* v = Value(kDir, "start_tls")) {
    if (ProfileNamesEqual(*v, "yes")) {
      out->startTls = true;
    } else if (!ProfileNamesEqual(*v, "no")) {
      return Fail(kDir, "start_tls", "\"" + *v + "\" is not yes or no");
    }
  }
  if (const std::string* v = Value(kDir, "ca_file")) {
    if (!v->empty()) out->caFile = Resolve(*v);
  }
  if (const std::string* v = Value(kDir, "timeout")) {
    uint32_t seconds = 0;
    bool digits = !v->empty() && v->find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !ParseDirectoryNumber(*v, &seconds) || seconds < 1 || seconds > 3600) {
      return Fail(kDir, "timeout", "\"" + *v + "\" is not a number of seconds from 1 to 3600");
    }
    out->timeoutSeconds = static_cast<int>(seconds);
  }

  constexpr std::string_view kTreePrefix = "ldap.nds.";
  constexpr std::string_view kBinderyPrefix = "ldap.bindery.";
  for (const auto& s : profile_.sections) {
    if (StartsWithNoCase(s.name, kTreePrefix)) {
      std::string_view hex = std::string_view(s.name).substr(kTreePrefix.size());
      uint32_t id = 0;
      if (hex.empty() || hex.size() > 8 ||
          hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos ||
          !ParseDirectoryNumber("0x" + std::string(hex), &id)) {
        return Fail(s.name, "", "not a tree identifier (1 to 8 hexadecimal digits)");
      }
      if (out->Tree(id) != nullptr) {
        // A section written twice is read as one; a tree named twice in two spellings is not.
        bool samePart = false;
        for (const auto& t : profile_.sections) {
          if (&t == &s) break;
          samePart = samePart || ProfileNamesEqual(t.name, s.name);
        }
        if (samePart) continue;
        return Fail(s.name, "", "tree given twice");
      }
      if (!OnlyKeys(s, {"base", "user_filter", "object_id", "mail_dir"})) return false;
      LdapTree t;
      t.ndsId = id;
      if (!Required(s, "base", &t.base) || !Filter(s, &t.userFilter) ||
          !Required(s, "object_id", &t.objectIdAttr) || !Required(s, "mail_dir", &t.mailDirAttr)) {
        return false;
      }
      out->trees.push_back(std::move(t));
    } else if (StartsWithNoCase(s.name, kBinderyPrefix)) {
      std::string server = s.name.substr(kBinderyPrefix.size());
      if (server.empty() || server.find_first_of("/\\: \t") != std::string::npos) {
        return Fail(s.name, "", "not a server name");
      }
      if (out->Bindery(server) != nullptr) {
        bool samePart = false;
        for (const auto& t : profile_.sections) {
          if (&t == &s) break;
          samePart = samePart || ProfileNamesEqual(t.name, s.name);
        }
        if (samePart) continue;
        return Fail(s.name, "", "server given twice");
      }
      if (!OnlyKeys(s, {"base", "user_filter", "object_id"})) return false;
      LdapBindery b;
      b.server = server;
      if (!Required(s, "base", &b.base) || !Filter(s, &b.userFilter) ||
          !Required(s, "object_id", &b.objectIdAttr)) {
        return false;
      }
      out->binderies.push_back(std::move(b));
    }
  }
  return true;
}

}  // namespace

const LdapTree* LdapSettings::Tree(uint32_t ndsId) const {
  for (const auto& t : trees) {
    if (t.ndsId == ndsId) return &t;
  }
  return nullptr;
}

const LdapBindery* LdapSettings::Bindery(const std::string& server) const {
  for (const auto& b : binderies) {
    if (ProfileNamesEqual(b.server, server)) return &b;
  }
  return nullptr;
}

bool ReadLdapSettings(const Profile& profile, const std::string& configDir, LdapSettings* out,
                      LdapSettingsError* error) {
  LdapSettings settings;
  Reader reader(profile, configDir, error);
  if (!reader.Run(&settings)) return false;
  *out = std::move(settings);
  return true;
}

}  // namespace zvmig
