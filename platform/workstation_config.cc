/*
 * Reads an INI file into a WorkstationConfig, or reports the first fault found as one line of
 * text. LoadWorkstationConfig lets a Loader fill a local config and hands it over only when the
 * whole file was accepted. Run parses the file into profile_ and sets configDir, both of which the
 * section methods need, then calls those methods in turn. They look up entries in profile_, check
 * them and store the results in cfg_. A fault in a section goes through Fail, whose false result
 * travels back up to the caller.
 */
#include "platform/workstation_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/profile.h"

// How the configuration is read:
// - Through the profile reader, with comments allowed after a value (" ; ..."), as the sample
//   configuration shows; a section written twice is read as one, the first of a repeated key
//   counting.
// - Every key of [workstation], [cas] and [directory] must be a known one, so that a mistyped
//   key is an error rather than a setting silently not made; other sections are not looked at,
//   except the [ldap.*] sections when [directory] has an ldap key.
// - A drive or server listed twice is an error. Folders named in [drives] and [servers] must
//   exist; the directory data and the CAS registry need not (a missing directory file makes
//   every lookup fail, the registry is created by the first registration).
// - The CAS failure settings are failure codes and so must be negative (-32768 to -1).

namespace zvmig {

namespace {

namespace fs = std::filesystem;

// Meant for one Run on a fresh cfg: drives and servers are appended, and an entry already there
// would count as listed twice. A failed Run can leave cfg partly filled. error may be null, cfg
// may not.
class Loader {
 public:
  Loader(const std::string& path, WorkstationConfig* cfg, std::string* error)
      : path_(path), cfg_(cfg), error_(error) {}

  bool Run();

 private:
  // Returns false in every case, so a check can end by returning its result. An empty section or
  // key is left out of the message; with both given it reads like "ws.ini: [drives] CC: not a
  // drive letter".
  bool Fail(std::string_view section, std::string_view key, const std::string& what) {
    if (error_ != nullptr) {
      *error_ = path_;
      if (!section.empty()) *error_ += ": [" + std::string(section) + "]";
      if (!key.empty()) *error_ += " " + std::string(key);
      *error_ += ": " + what;
    }
    return false;
  }

  // Every entry of section, across all its parts.
  std::vector<const ProfileEntry*> Entries(std::string_view section) const {
    // The pointers lead into profile_, so they hold only while its sections stay unchanged. File
    // order is kept, which lets Value pick the first of a repeated key.
    std::vector<const ProfileEntry*> all;
    for (const auto& s : profile_.sections) {
      if (!ProfileNamesEqual(s.name, section)) continue;
      for (const auto& e : s.entries) all.push_back(&e);
    }
    return all;
  }

  // Fails on a key of section that is not one of known.
  bool OnlyKnownKeys(std::string_view section, std::initializer_list<std::string_view> known) {
    for (const ProfileEntry* e : Entries(section)) {
      bool ok = false;
      for (auto k : known) ok = ok || ProfileNamesEqual(e->key, k);
      if (!ok) return Fail(section, e->key, "unknown key");
    }
    return true;
  }

  // Null means the key is absent, whereas a key written without a value gives an empty string;
  // several callers treat the two differently.
  const std::string* Value(std::string_view section, std::string_view key) const {
    for (const ProfileEntry* e : Entries(section)) {
      if (ProfileNamesEqual(e->key, key)) return &e->value;
    }
    return nullptr;
  }

  std::string Resolve(const std::string& hostPath) const {
    fs::path p(hostPath);
    if (p.is_relative()) p = fs::path(cfg_->configDir) / p;
    // The path is tidied as text, without looking at the disk, so it need not exist: with
    // configDir /a/cfg, ../other becomes /a/other.
    return p.lexically_normal().string();
  }

  // The folder named by value (relative to the configuration's folder), which must exist.
  bool Folder(std::string_view section, std::string_view key, const std::string& value,
              std::string* folder) {
    if (value.empty()) return Fail(section, key, "no folder given");
    *folder = Resolve(value);
    struct stat st;
    if (::stat(folder->c_str(), &st) != 0) {
      return Fail(section, key, "folder " + value + " does not exist");
    }
    if (!S_ISDIR(st.st_mode)) return Fail(section, key, value + " is not a folder");
    return true;
  }

  bool Workstation();
  bool Drives();
  bool Servers();
  bool Directory();
  bool CasSettings();
  bool FailureCode(std::string_view key, std::optional<int>* code);

  std::string path_;
  WorkstationConfig* cfg_;
  std::string* error_;
  Profile profile_;
};

bool Loader::Run() {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path_), ec);
  if (ec) return Fail("", "", "cannot resolve the path");
  struct stat st;
  if (::stat(absolute.c_str(), &st) != 0) {
    if (error_ != nullptr) *error_ = path_ + ": cannot read the file: " + std::strerror(errno);
    return false;
  }
  // A folder passes stat too, so the type is checked before the reader is given the path.
  if (!S_ISREG(st.st_mode) ||
      !LoadProfile(absolute.string(), &profile_, ProfileComments::kInlineComments)) {
    if (error_ != nullptr) *error_ = path_ + ": cannot read the file";
    return false;
  }
  // Must be set before the section methods run: Resolve joins relative paths to configDir, and
  // ReadLdapSettings is passed it.
  cfg_->configPath = absolute.lexically_normal().string();
  cfg_->configDir = absolute.lexically_normal().parent_path().string();
  if (!Workstation() || !Drives() || !Servers() || !Directory() || !CasSettings()) return false;
  cfg_->loaded = true;
  return true;
}

bool Loader::Workstation() {
  const std::string_view kSection = "workstation";
  if (!OnlyKnownKeys(kSection, {"windows_dir", "path_forms", "default_server"})) return false;
  if (const std::string* v = Value(kSection, "windows_dir")) {
    if (v->empty()) return Fail(kSection, "windows_dir", "no folder given");
    cfg_->windowsDir = *v;
  }
  if (const std::string* v = Value(kSection, "path_forms")) {
    // Both forms are on by default, so they are cleared first: the key gives the complete list,
    // and "unc" alone turns netware off.
    cfg_->acceptNetWareForm = false;
    cfg_->acceptUncForm = false;
    size_t pos = 0;
    while (pos < v->size()) {
      size_t end = v->find_first_of(" \t,", pos);
      if (end == std::string::npos) end = v->size();
      std::string word = v->substr(pos, end - pos);
      pos = end + 1;
      // Two separators in a row give an empty word. In "netware, unc" the comma ends the first
      // word at 7, the blank at 8 gives an empty one, and unc is read from 9.
      if (word.empty()) continue;
      if (ProfileNamesEqual(word, "netware")) {
        cfg_->acceptNetWareForm = true;
      } else if (ProfileNamesEqual(word, "unc")) {
        cfg_->acceptUncForm = true;
      } else {
        return Fail(kSection, "path_forms",
                    "unknown path form \"" + word + "\" (the forms are netware and unc)");
      }
    }
    if (!cfg_->acceptNetWareForm && !cfg_->acceptUncForm) {
      return Fail(kSection, "path_forms", "names no path form (netware, unc)");
    }
  }
  if (const std::string* v = Value(kSection, "default_server")) {
    // An empty value passes and has the same effect as leaving the key out.
    if (v->find_first_of("/\\: \t") != std::string::npos) {
      return Fail(kSection, "default_server", "\"" + *v + "\" is not a server name");
    }
    cfg_->defaultServer = *v;
  }
  return true;
}

bool Loader::Drives() {
  const std::string_view kSection = "drives";
  for (const ProfileEntry* e : Entries(kSection)) {
    // A key that is empty or longer than one character becomes a zero character, which the range
    // test below refuses.
    char letter = e->key.size() == 1 ? e->key[0] : '\0';
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return Fail(kSection, e->key, "not a drive letter");
    for (const auto& d : cfg_->drives) {
      if (d.first == letter) return Fail(kSection, e->key, "drive listed twice");
    }
    std::string folder;
    if (!Folder(kSection, e->key, e->value, &folder)) return false;
    cfg_->drives.emplace_back(letter, folder);
  }
  return true;
}

bool Loader::Servers() {
  const std::string_view kSection = "servers";
  for (const ProfileEntry* e : Entries(kSection)) {
    if (e->key.empty() || e->key.find_first_of("/\\: \t") != std::string::npos) {
      return Fail(kSection, e->key, "not a server name");
    }
    for (const auto& s : cfg_->servers) {
      if (ProfileNamesEqual(s.first, e->key)) return Fail(kSection, e->key, "server listed twice");
    }
    std::string folder;
    if (!Folder(kSection, e->key, e->value, &folder)) return false;
    // Appended in file order, because a server's connection handle is its 1-based position:
    // reordering would change the handles.
    cfg_->servers.emplace_back(e->key, folder);
  }
  return true;
}

bool Loader::Directory() {
  const std::string_view kSection = "directory";
  for (const ProfileEntry* e : Entries(kSection)) {
    bool ok = ProfileNamesEqual(e->key, "file");
    for (const char* k : kLdapDirectoryKeys) ok = ok || ProfileNamesEqual(e->key, k);
    if (!ok) return Fail(kSection, e->key, "unknown key");
  }
  if (const std::string* v = Value(kSection, "file")) {
    if (!v->empty()) cfg_->directoryFile = Resolve(*v);
  }
  LdapSettingsError why;
  // The whole profile is passed because the settings also span the [ldap.*] sections; why names
  // the section at fault, which need not be [directory].
  if (!ReadLdapSettings(profile_, cfg_->configDir, &cfg_->ldap, &why)) {
    return Fail(why.section, why.key, why.what);
  }
  return true;
}

// An absent key is no fault: code is left as it was and the result is true. Otherwise the text
// must be a minus sign and one to five digits, a length that keeps n from overflowing before the
// range test. "-32768" gives n = 32768 and is stored as -32768; "-0" gives 0 and is refused.
bool Loader::FailureCode(std::string_view key, std::optional<int>* code) {
  const std::string* v = Value("cas", key);
  if (v == nullptr) return true;
  const std::string& t = *v;
  bool ok = t.size() >= 2 && t.size() <= 6 && t[0] == '-';
  long n = 0;
  for (size_t i = 1; ok && i < t.size(); ++i) {
    ok = t[i] >= '0' && t[i] <= '9';
    n = n * 10 + (t[i] - '0');
  }
  if (!ok || n < 1 || n > 32768) {
    return Fail("cas", key,
                "\"" + t + "\" is not a failure code (a negative number from -32768 to -1)");
  }
  *code = static_cast<int>(-n);
  return true;
}

bool Loader::CasSettings() {
  const std::string_view kSection = "cas";
  if (!OnlyKnownKeys(kSection,
                     {"registry", "event_file", "open", "set_server", "set_event", "name_event"})) {
    return false;
  }
  if (const std::string* v = Value(kSection, "registry")) {
    // An empty registry counts as absent, while an empty event_file below is an error.
    if (!v->empty()) cfg_->casRegistry = Resolve(*v);
  }
  if (const std::string* v = Value(kSection, "event_file")) {
    if (v->empty()) return Fail(kSection, "event_file", "no name format given");
    cfg_->casEventFileFormat = *v;
  }
  if (!FailureCode("open", &cfg_->casFailOpen) ||
      !FailureCode("set_server", &cfg_->casFailSetServer) ||
      !FailureCode("set_event", &cfg_->casFailSetEvent)) {
    return false;
  }
  if (const std::string* v = Value(kSection, "name_event")) {
    if (!ProfileNamesEqual(*v, "none")) {
      return Fail(kSection, "name_event", "\"" + *v + "\" is not a setting (only none)");
    }
    cfg_->casFailNameEvent = true;
  }
  return true;
}

}  // namespace

bool LoadWorkstationConfig(const std::string& path, WorkstationConfig* cfg, std::string* error) {
  // Reading into a local keeps a half-read configuration from the caller. On failure cfg is reset
  // to its defaults, even if it was loaded before; on success error is left as it was.
  WorkstationConfig loaded;
  Loader loader(path, &loaded, error);
  if (!loader.Run()) {
    *cfg = WorkstationConfig();
    return false;
  }
  *cfg = std::move(loaded);
  return true;
}

}  // namespace zvmig
