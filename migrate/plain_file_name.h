// Names that come from files (a list's group file, a mail record's companion file, an event
// file the CAS library names) decide where the library writes. Such a name must be a plain
// file name in the directory at hand, so that a crafted file cannot send a copy elsewhere.
#ifndef ZVMIG_MIGRATE_PLAIN_FILE_NAME_H_
#define ZVMIG_MIGRATE_PLAIN_FILE_NAME_H_

#include <string_view>

namespace zvmig {

// True when name is not empty, is neither "." nor "..", and holds no slash, backslash or colon.
inline bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_PLAIN_FILE_NAME_H_
