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
