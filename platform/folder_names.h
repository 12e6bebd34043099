// The folder listing cache of the path map: the names of host folders held while the kernel
// reports every change to them, so that a name not spelled as on the host is matched without
// case against a held listing instead of a reading of the folder (path_map.h gives the mapping,
// confined_path.h the walk that asks this cache).
#ifndef ZVMIG_PLATFORM_FOLDER_NAMES_H_
#define ZVMIG_PLATFORM_FOLDER_NAMES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/confined_path.h"

namespace zvmig {

// The names of host folders, so that a name that is not there as spelled is matched without
// case against a held listing instead of reading the folder again on every lookup (a folder
// that is being filled would otherwise be read once per file created in it).
//
// A held listing is exact, never merely recent: the kernel reports every change to a held
// folder (inotify), made by this process or any other, and the reports are applied before each
// answer. The watch is placed before the folder is read, so a change made while it is read is
// reported as well; for each name the last report (made, removed) tells the truth, and a name
// no report mentions is as the listing saw it. A rename in a folder, or of the folder itself,
// drops its listing; when reports were lost (the queue overflowed), everything held is
// dropped. Folders are held only on local file systems, where every change passes
// through this kernel; on a network file system another machine's changes would not be
// reported, so there every lookup lists the folder as before. Without inotify, or when a
// folder cannot be watched, the same holds.
class FolderNames {
 public:
  FolderNames() = default;
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;
  ~FolderNames() { Reset(); }

  // The listings a walk holds of the folders it fills (confined_path.h), unwatched, kept here
  // beside the watched ones so that the resolver that asks this cache finds them.
  WalkFolders walk;

  // Of the names in folder dir (whose lstat is dirSt) equal to name without case, the one
  // smallest in byte order: 1 and *match, 0 when there is none, -1 when no listing can be held
  // (the caller reads the folder itself).
  int Lookup(const std::string& dir, const struct stat& dirSt, const std::string& name,
             std::string* match);

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(k.first) * 0x9E3779B97F4A7C15ULL ^
                                   static_cast<uint64_t>(k.second));
    }
  };
  struct Folder {
    int watch = -1;
    uint64_t lastUse = 0;
    size_t names = 0;
    // Upper-case name -> the folder's spellings of it (usually one).
    std::unordered_map<std::string, std::vector<std::string>> byUpper;
  };

  // At most this many folders and names are held; the least recently used folders go first.
  static constexpr size_t kMaxFolders = 64;
  static constexpr size_t kMaxNames = 250000;
  // A folder read this many times makes listings worth holding; at most kMaxAsked folders are
  // counted.
  static constexpr unsigned kReadsBeforeHolding = 64;
  static constexpr size_t kMaxAsked = 1024;

  bool Start();
  void Reset();
  void Drain();
  void Drop(const Key& key, bool removeWatch);
  Folder* Hold(const std::string& dir, const struct stat& dirSt);
  // Each true when the name was added or removed (false when it already was, or was not, there).
  static bool Add(Folder* f, const char* name);
  static bool Remove(Folder* f, const char* name);
  static bool LocalFileSystem(int fd);

  int inotify_ = -1;
  bool unavailable_ = false;  // inotify cannot be had in this process
  unsigned forks_ = 0;        // fork count when inotify_ was made
  uint64_t clock_ = 0;
  size_t names_ = 0;
  std::unordered_map<Key, Folder, KeyHash> folders_;
  std::unordered_map<int, Key> byWatch_;
  std::vector<dev_t> remote_;  // devices found to be network or unknown file systems
  std::unordered_map<Key, unsigned, KeyHash> asked_;  // reads per folder before holding any
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_FOLDER_NAMES_H_
