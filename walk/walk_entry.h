// How the walk goes through a user's old tree, apart from what it does with a file: the passes
// of a user's migration, the search attributes, which names and folders it enters, and which
// entries reached through a symbolic link it takes. The walk follows these rules, and whatever
// has to know what a run would meet in a tree (a plan made before the run) follows the same.
#ifndef ZVMIG_WALK_WALK_ENTRY_H_
#define ZVMIG_WALK_WALK_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "platform/find_record.h"
#include "walk/walk_rules.h"

namespace zvmig {

// Passed as flag, selects the attribute-reset pass: every entry found gets its attributes
// cleared and nothing else happens.
constexpr uint16_t kAttributeResetPass = 4660;  // 0x1234

// Search attributes: a pass with folders also finds subdirectories and system files.
constexpr unsigned kWalkSearchWithDirs =
    kAttrReadOnly | kAttrSystem | kAttrDirectory | kAttrArchive;
constexpr unsigned kWalkSearchFiles = 0;

constexpr unsigned WalkSearchAttributes(int withDirs) {
  return withDirs == 1 ? kWalkSearchWithDirs : kWalkSearchFiles;
}

// One pass of a user's migration over the user's old directory.
struct WalkPass {
  const char* pattern;  // appended to the user's directory after "/"
  int withDirs;
  uint16_t flag;  // what the walk gets as its flag
  bool counts;    // the pass's status is the user's result
};

// The passes of a user's migration with flag, in order, into out (room for 3); returns how
// many. With the lists: a pre-pass over the *.FXL files, which hands the lists over first;
// always the main pass; with the lists again, the attribute-reset pass over the *.LCF files.
inline int UserPasses(uint16_t flag, WalkPass out[3]) {
  int n = 0;
  if (flag & kMigrateLists) out[n++] = WalkPass{"*.FXL", 0, flag, false};
  out[n++] = WalkPass{"*.*", 1, flag, true};
  if (flag & kMigrateLists) out[n++] = WalkPass{"*.LCF", 0, kAttributeResetPass, false};
  return n;
}

// Names beginning with "." are never looked at.
inline bool WalkSkipsName(const char* name) {
  return name[0] == '.';
}

// Only a plain folder (attributes exactly 0x10) is walked into; one marked archive or
// read-only as well is passed over, and its files with it.
constexpr bool WalkEntersFolder(unsigned attrib) {
  return attrib == kAttrDirectory;
}

// True when the host path lies below the host folder.
inline bool IsBelowFolder(const std::string& host, const std::string& folder) {
  return !folder.empty() && host.size() > folder.size() &&
         host.compare(0, folder.size(), folder) == 0 && host[folder.size()] == '/';
}

// How an entry found in hostDir is reached: by its own name, or through a symbolic link (the
// mapped path of an entry resolves every link, so a link lands somewhere other than
// hostDir/NAME).
inline bool ReachedThroughLink(const std::string& hostDir, const std::string& hostEntry,
                               const char* name) {
  if (hostDir.empty() || hostEntry.empty()) return false;  // nothing to tell by
  size_t slash = hostEntry.rfind('/');
  if (slash == std::string::npos || hostEntry.compare(0, slash, hostDir) != 0 ||
      slash != hostDir.size()) {
    return true;
  }
  std::string own = hostEntry.substr(slash + 1);
  return !EqualNoCase(own, name);
}

enum class LinkVerdict : uint8_t {
  kTaken,       // not a link, or a link to a file in the user's own folder
  kFolderLink,  // a link to a folder: never walked (no cycle, no walk out of the user's folder)
  kOutsideLink  // a link to a file outside the user's folder: not taken
};

// The verdict on an entry found in hostDir (hostEntry its mapped host path, userRoot the host
// folder the walk started in).
inline LinkVerdict JudgeLink(const std::string& hostDir, const std::string& hostEntry,
                             const char* name, unsigned attrib, const std::string& userRoot) {
  if (!ReachedThroughLink(hostDir, hostEntry, name)) return LinkVerdict::kTaken;
  if (attrib & kAttrDirectory) return LinkVerdict::kFolderLink;
  if (!IsBelowFolder(hostEntry, userRoot)) return LinkVerdict::kOutsideLink;
  return LinkVerdict::kTaken;
}

// The reason the walk gives for an entry of that verdict it passes over.
constexpr const char* LinkVerdictReason(LinkVerdict verdict) {
  return verdict == LinkVerdict::kFolderLink ? "link to a folder" : "link out of the user's folder";
}

// The reason the walk gives for a folder it does not enter for its attributes (0x30: archive
// as well), its files with it: "folder with attributes 0x30, not walked".
inline std::string FolderNotWalkedReason(unsigned attrib) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string reason = "folder with attributes 0x";
  reason += kDigits[(attrib >> 4) & 0xF];
  reason += kDigits[attrib & 0xF];
  return reason + ", not walked";
}

// An entry no handler took that the user's migration leaves behind: not a folder (its entries
// were walked) and not a list already handed over by the first pass of this load.
inline bool LeftBehind(const char* path, unsigned attrib, bool listsMigrated) {
  if (attrib & kAttrDirectory) return false;
  if (listsMigrated && (std::strstr(path, "TRANSMIT.FXL") != nullptr ||
                        std::strstr(path, "RECEIVE.FXL") != nullptr)) {
    return false;
  }
  return true;
}

}  // namespace zvmig

#endif  // ZVMIG_WALK_WALK_ENTRY_H_
