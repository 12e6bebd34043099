// The parts of DOS find first / find next that do not depend on where the files are kept: how a
// pattern names its folder, which of a folder's entries a search reports, and the table of
// searches behind the find record's reserved bytes. The host file system and any other file
// system behind the FileSystem interface share them, so they find alike.
#ifndef ZVMIG_PLATFORM_DOS_FIND_H_
#define ZVMIG_PLATFORM_DOS_FIND_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find_record.h"

namespace zvmig {

constexpr size_t kMaxSearches = 128;  // paths of 127 characters nest at most 64 folders deep

// Splits a search pattern into its folder (a workstation path) and its name pattern. The
// folder part ends at the last separator, or at the colon of a volume or drive ("C:*.*" looks
// in "C:"); a pattern with neither looks in ".". False when the name pattern is empty.
bool SplitFindPattern(std::string_view pattern, std::string* folder, std::string_view* namePattern);

// One entry of a folder as a search sees it. present is false for an entry that is listed but
// cannot be looked at (a link out of its root, an entry that vanished, neither a file nor a
// folder): it is never reported, yet it still takes its place among names equal without case;
// one that is neither a file nor a folder is marked notRegular, so the search tells of it.
struct FolderEntry {
  std::string name;  // as kept by the file system
  bool present = false;
  unsigned attrib = 0;  // DOS attributes, kAttrDirectory for a folder
  uint16_t time = 0;    // DOS time and date of the last write
  uint16_t date = 0;
  uint64_t size = 0;
  bool notRegular = false;  // there, but neither a regular file nor a folder (a FIFO, a device)
};

// What a search reports of one entry.
struct FoundEntry {
  uint8_t attrib = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;  // 0xFFFFFFFF for larger files
  std::string name;   // upper case 8.3
};

// Why an entry the pattern would have taken is passed over.
enum class FindSkip { kHidden, kNotDosName, kNotRegular };
// Told of each such entry, by its position in the entries given.
using SkippedEntryCall = std::function<void(size_t index, FindSkip why)>;

// The entries of a folder a search for namePattern with the attributes attrib reports, in
// order: by upper-case name, then by the name as kept (of names equal without case only the
// first is reported, the spelling path lookups pick); hidden entries never, system entries
// and folders only when attrib asks for them; names that are not valid 8.3 names are passed
// over, and so are entries that are not regular files nor folders. skipped (when set) hears of
// each hidden entry, each name and each entry that is not a regular file passed over that the
// pattern would otherwise have taken.
std::vector<FoundEntry> ChooseFound(const std::vector<FolderEntry>& entries,
                                    std::string_view namePattern, unsigned attrib,
                                    const SkippedEntryCall& skipped);

// The searches of one file system. A search is kept whole from find first on (kMaxSearches at
// once, the least recently used one dropped beyond) and named in the record's reserved bytes
// by an id and the position of the next entry, so a copy of a record continues on its own.
// Find next past the last entry ends the search.
class FindTable {
 public:
  // 0 and the first entry in rec, or ENOENT when entries is empty.
  int First(std::vector<FoundEntry> entries, FindRecord* rec);
  // 0 and the next entry in rec; ENOENT past the last one, EBADF for a record of no search.
  int Next(FindRecord* rec);
  void Clear() { searches_.clear(); }

 private:
  struct Search {
    std::vector<FoundEntry> entries;
    uint64_t lastUse = 0;
  };
  static void Fill(FindRecord* rec, uint32_t id, uint32_t next, const FoundEntry& e);

  std::map<uint32_t, Search> searches_;
  uint32_t nextId_ = 1;
  uint64_t clock_ = 0;
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DOS_FIND_H_
