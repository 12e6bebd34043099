/*
 * Answers directory lookups from a text profile in which a section "nds.ID" stands for one tree
 * and holds "user.NAME" and "maildir.OBJECTID" entries. The three lookups share ForEachTreeEntry,
 * which reads the file, parses it again only when its text has changed, and hands the entries of
 * the wanted tree to a callback. The callback picks the entry and sets the result code. The parsed
 * profile and its text are shared between calls and guarded by a mutex.
 */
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
  // Eight digits fill 32 bits exactly, so the sum below cannot overflow.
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
  // The prefix is compared by the profile's own rule for equal names, not byte by byte.
  return text.size() >= prefix.size() && ProfileNamesEqual(text.substr(0, prefix.size()), prefix);
}

std::string_view StripHexPrefix(std::string_view text) {
  // A bare "0x" is left as it is and then fails on the x, instead of becoming an empty number.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  return text;
}

// The object identifier of a "maildir.OBJECTID" key.
bool MailDirKeyObject(std::string_view key, uint32_t* objectId) {
  constexpr std::string_view kPrefix = "maildir.";
  return HasPrefix(key, kPrefix) &&
         ParseHexDigits(StripHexPrefix(key.substr(kPrefix.size())), objectId);
}

}  // namespace

// Takes decimal, or hexadecimal after 0x: "10" is 10, "0x10" is 16 and "1A" is refused. *value is
// written only on success.
bool ParseDirectoryNumber(std::string_view text, uint32_t* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHexDigits(text.substr(2), value);
  }
  // Ten digits hold the largest 32-bit number, 4294967295, and cannot overflow the 64-bit sum;
  // 4294967296 passes here and is refused after the loop.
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

// Calls each for the entries of the tree until it returns false. The result tells whether the tree
// was found, not whether an entry matched; false also covers a file that cannot be read.
bool HostDirectoryServices::ForEachTreeEntry(uint32_t ndsId,
                                             const std::function<bool(const ProfileEntry&)>& each) {
  // 0xFFFFFFFF names no tree: the installation has no directory services.
  if (ndsId == kNoDirectoryServices || directoryFile_.empty()) return false;
  std::string text;
  if (!(read_ ? read_(directoryFile_, &text) : ReadHostFile(directoryFile_, &text))) return false;
  // Held until the walk ends, callbacks included, so a callback must not start another lookup on
  // the same object: it would wait for itself.
  std::lock_guard<std::mutex> lock(mu_);
  // A conversion looks up every entry of its file: the directory file is parsed once for all
  // of them as long as its text stays the same.
  if (!parsed_ || text != text_) {
    // The parse has to come before the move below, which empties text.
    profile_ = ParseProfile(text, ProfileComments::kInlineComments);
    text_ = std::move(text);
    parsed_ = true;
  }
  bool found = false;
  for (const auto& s : profile_.sections) {
    uint32_t id;
    // The identifier is compared as a number, so "nds.1A" and "nds.0000001a" are the same tree. No
    // 0x is allowed for here, unlike in the maildir keys.
    if (!HasPrefix(s.name, "nds.") || !ParseHexDigits(std::string_view(s.name).substr(4), &id) ||
        id != ndsId) {
      continue;
    }
    found = true;
    for (const auto& e : s.entries) {
      // Ends the whole walk; otherwise further sections with the same identifier are visited too.
      if (!each(e)) return true;
    }
  }
  return found;
}

uint16_t HostDirectoryServices::GetUserObjectID(uint16_t, uint32_t ndsId, const char* userName,
                                                uint32_t* objectId) {
  if (userName == nullptr || objectId == nullptr) return kDsBadArgument;
  constexpr std::string_view kPrefix = "user.";
  uint16_t rc = kDsNoSuchEntry;
  if (!ForEachTreeEntry(ndsId, [&](const ProfileEntry& e) {
        if (!HasPrefix(e.key, kPrefix) ||
            !ProfileNamesEqual(std::string_view(e.key).substr(kPrefix.size()), userName)) {
          return true;
        }
        // The first entry of that name decides, even with an unreadable number: a later duplicate
        // is not tried.
        rc = ParseDirectoryNumber(e.value, objectId) ? 0 : kDsBadNumber;
        return false;
      })) {
    return kDsNoSuchEntry;
  }
  return rc;
}

uint16_t HostDirectoryServices::GetObjectMailDirID(uint16_t, uint32_t ndsId, uint32_t objectId,
                                                   uint32_t* mailDirId) {
  if (mailDirId == nullptr) return kDsBadArgument;
  uint16_t rc = kDsNoSuchEntry;
  if (!ForEachTreeEntry(ndsId, [&](const ProfileEntry& e) {
        uint32_t id;
        // Keys of other kinds and keys with an unreadable identifier are passed over without
        // affecting the result.
        if (!MailDirKeyObject(e.key, &id) || id != objectId) return true;
        rc = ParseDirectoryNumber(e.value, mailDirId) ? 0 : kDsBadNumber;
        return false;
      })) {
    return kDsNoSuchEntry;
  }
  return rc;
}

// Searches backwards, from an entry's value to the object in its key, so each maildir entry has to
// be parsed. An unreadable one does not end the search, since a later entry may still match.
uint16_t HostDirectoryServices::GetObjectIDFromMailDirID(uint16_t, uint32_t ndsId,
                                                         uint32_t mailDirId, uint32_t* objectId) {
  if (objectId == nullptr) return kDsBadArgument;
  bool unreadable = false;
  bool matched = false;
  if (!ForEachTreeEntry(ndsId, [&](const ProfileEntry& e) {
        if (!HasPrefix(e.key, "maildir.")) return true;
        uint32_t id, mail;
        if (!MailDirKeyObject(e.key, &id) || !ParseDirectoryNumber(e.value, &mail)) {
          unreadable = true;
          return true;
        }
        if (mail != mailDirId) return true;
        *objectId = id;
        matched = true;
        return false;
      })) {
    return kDsNoSuchEntry;
  }
  if (matched) return 0;
  // Without a match, an unreadable entry might have been the wanted one, so the answer is a bad
  // number rather than no entry.
  return unreadable ? kDsBadNumber : kDsNoSuchEntry;
}

// An empty directory file setting still yields an object; its lookups then find no tree.
std::unique_ptr<DirectoryServices> MakeDirectoryServices(const WorkstationConfig& cfg) {
  return std::make_unique<HostDirectoryServices>(cfg.directoryFile);
}

}  // namespace zvmig
