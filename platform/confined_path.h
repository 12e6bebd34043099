// The confined resolver of the path map: components walked down from a root folder, each
// matched without case and each symbolic link followed only while it stays in the root.
// path_map.h gives the workstation's path forms that find the root; folder_names.h the listing
// cache the walk may ask.
#ifndef ZVMIG_PLATFORM_CONFINED_PATH_H_
#define ZVMIG_PLATFORM_CONFINED_PATH_H_

#include <sys/stat.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zvmig {

class FolderNames;

// Components of a host path (a symbolic link's target): only '/' separates there.
std::deque<std::string> SplitHost(std::string_view text);

// The entry of folder dir that name denotes: the exact name when it exists, otherwise the
// name that is equal without case and smallest in byte order (the all-capitals spelling when
// there is one, which is also the one find reports), otherwise nothing (*found false).
// *st is the entry's lstat when found. folders, when given, may answer instead of a reading of
// the folder.
std::string MatchName(const std::string& dir, const std::string& name, bool* found, struct stat* st,
                      FolderNames* folders);

// While a walk fills folders (a user's migration making the new tree), the case-blind check
// before each new name need not read the folder again every time: the first check in a folder
// reads it whole, and from then on what the file system makes or removes there (NoteMade,
// NoteRemoved, told after each create, new folder and removal) keeps its listing current.
// Such a listing is not watched: it serves only between Begin and End (the walk's own span),
// and only while the folder is still the folder that was read (same device and inode); a name
// another process adds meanwhile is not seen, where it was seen if it came before the check.
// Outside a walk every check reads the folder, as before. The path map's folder cache carries
// one (FolderNames::walk), which the resolver below asks.
class WalkFolders {
 public:
  void Begin() { ++depth_; }
  void End();  // the outermost End drops every listing
  // 0 when the held listing of folder dir has no entry equal to name without case, 1 when it
  // has one, -1 when dir is not held (or is no longer the folder read: dropped).
  int Answer(const std::string& dir, const std::string& name);
  void NoteMade(const std::string& hostPath);
  void NoteRemoved(const std::string& hostPath);

  // For the reading of folder dir (its status dirSt): the names to fill, or null when no
  // listing is kept now; Finish(dir, whole) keeps it when the folder was read whole without a
  // match, and drops it otherwise.
  std::unordered_map<std::string, unsigned>* StartReading(const std::string& dir,
                                                          const struct stat& dirSt);
  void Finish(const std::string& dir, bool whole);

 private:
  struct Held {
    dev_t dev = 0;
    ino_t ino = 0;
    std::unordered_map<std::string, unsigned> upper;  // upper-case name -> spellings of it
  };
  // The held listing of the folder hostPath lies in, and its name there in upper case; null
  // when that folder is not held (or no walk is under way).
  Held* HeldFolderOf(const std::string& hostPath, std::string* name);
  // Beyond this many names no more folders are held.
  static constexpr size_t kMaxNames = 100000;

  unsigned depth_ = 0;
  size_t names_ = 0;
  std::unordered_map<std::string, Held> byDir_;
};

// path with every link resolved (realpath) into *out; true when that is an existing folder.
bool Canonical(const std::string& path, std::string* out);

// Walks pending components down from root/stack. Every existing component is looked up
// without case and, when it is a symbolic link, replaced by its target, which must stay in
// root; ".." never climbs above root. Components past the first missing one are kept as
// written.
int Resolve(const std::string& root, std::vector<std::string> stack,
            std::deque<std::string> pending, std::string* out, FolderNames* folders);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_CONFINED_PATH_H_
