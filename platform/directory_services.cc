#include "platform/directory_services.h"

#include <vector>

#include "platform/profile.h"

namespace zvmig {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hexadecimal digits and nothing else.
bool ParseHexDigits(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ProfileNamesEqual(text.substr(0, prefix.size()), prefix);
}

std::string_view StripHexPrefix(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  return text;
}

// The entries of tree ndsId in every part of its section; false when the file or the tree is
// missing.
bool TreeEntries(const std::string& file, uint32_t ndsId, std::vector<ProfileEntry>* entries,
                 const HostFileReader& read) {
  // 0xFFFFFFFF names no tree: the installation has no directory services.
  if (ndsId == kNoDirectoryServices) return false;
  Profile profile;
  if (file.empty() || !LoadProfile(file, &profile, ProfileComments::kInlineComments, read)) {
    return false;
  }
  bool found = false;
  for (const auto& s : profile.sections) {
    uint32_t id;
    if (!HasPrefix(s.name, "nds.") || !ParseHexDigits(std::string_view(s.name).substr(4), &id) ||
        id != ndsId) {
      continue;
    }
    found = true;
    entries->insert(entries->end(), s.entries.begin(), s.entries.end());
  }
  return found;
}

// The object identifier of a "maildir.OBJECTID" key.
bool MailDirKeyObject(std::string_view key, uint32_t* objectId) {
  constexpr std::string_view kPrefix = "maildir.";
  return HasPrefix(key, kPrefix) &&
         ParseHexDigits(StripHexPrefix(key.substr(kPrefix.size())), objectId);
}

}  // namespace

bool ParseDirectoryNumber(std::string_view text, uint32_t* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHexDigits(text.substr(2), value);
  }
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

HostDirectoryServices::HostDirectoryServices(std::string directoryFile, HostFileReader read)
    : directoryFile_(std::move(directoryFile)), read_(std::move(read)) {}

uint16_t HostDirectoryServices::GetUserObjectID(uint16_t, uint32_t ndsId, const char* userName,
                                                uint32_t* objectId) {
  if (userName == nullptr || objectId == nullptr) return kDsBadArgument;
  std::vector<ProfileEntry> entries;
  if (!TreeEntries(directoryFile_, ndsId, &entries, read_)) return kDsNoSuchEntry;
  constexpr std::string_view kPrefix = "user.";
  for (const auto& e : entries) {
    if (!HasPrefix(e.key, kPrefix) ||
        !ProfileNamesEqual(std::string_view(e.key).substr(kPrefix.size()), userName)) {
      continue;
    }
    return ParseDirectoryNumber(e.value, objectId) ? 0 : kDsBadNumber;
  }
  return kDsNoSuchEntry;
}

uint16_t HostDirectoryServices::GetObjectMailDirID(uint16_t, uint32_t ndsId, uint32_t objectId,
                                                   uint32_t* mailDirId) {
  if (mailDirId == nullptr) return kDsBadArgument;
  std::vector<ProfileEntry> entries;
  if (!TreeEntries(directoryFile_, ndsId, &entries, read_)) return kDsNoSuchEntry;
  for (const auto& e : entries) {
    uint32_t id;
    if (!MailDirKeyObject(e.key, &id) || id != objectId) continue;
    return ParseDirectoryNumber(e.value, mailDirId) ? 0 : kDsBadNumber;
  }
  return kDsNoSuchEntry;
}

uint16_t HostDirectoryServices::GetObjectIDFromMailDirID(uint16_t, uint32_t ndsId,
                                                         uint32_t mailDirId, uint32_t* objectId) {
  if (objectId == nullptr) return kDsBadArgument;
  std::vector<ProfileEntry> entries;
  if (!TreeEntries(directoryFile_, ndsId, &entries, read_)) return kDsNoSuchEntry;
  bool unreadable = false;
  for (const auto& e : entries) {
    if (!HasPrefix(e.key, "maildir.")) continue;
    uint32_t id, mail;
    if (!MailDirKeyObject(e.key, &id) || !ParseDirectoryNumber(e.value, &mail)) {
      unreadable = true;
      continue;
    }
    if (mail == mailDirId) {
      *objectId = id;
      return 0;
    }
  }
  return unreadable ? kDsBadNumber : kDsNoSuchEntry;
}

std::unique_ptr<DirectoryServices> MakeDirectoryServices(const WorkstationConfig& cfg) {
  return std::make_unique<HostDirectoryServices>(cfg.directoryFile);
}

}  // namespace zvmig
