// The user list of `zvmig migrate`: a --users FILE of old and new names, and the --flag text.
#ifndef ZVMIG_TOOLS_ZVMIG_MIGRATE_USERS_FILE_H_
#define ZVMIG_TOOLS_ZVMIG_MIGRATE_USERS_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zvmig::cli {

struct UserPair {
  std::string oldName;  // directory under USER of the old installation
  std::string newName;  // directory under USER of the new one
  int line = 0;         // line of the --users file, 0 when found in the directory
};

// Parses the text of a --users file: one pair a line, old name and new name separated by
// blanks (spaces or tabs); blank lines and lines whose first non-blank character is '#' are
// skipped; a CR before the line feed and a byte-order mark before the first line are ignored;
// a name in quotes is refused. A name must be a plain directory name (no
// '/', '\\' or ':', not "." or "..", printable), the new name at most 18 characters, and no
// new name may be used twice. False on the first bad line, with "LINE: what is wrong" in
// *error.
[[nodiscard]] bool ParseUsersText(const std::string& text, std::vector<UserPair>* users,
                                  std::string* error);

// --flag: a number (decimal or 0x hex, up to 0xFFFF) or a comma-separated list of the names
// config (1), client (2), lists (4), files (8) and all (15), without regard to case.
[[nodiscard]] bool ParseMigrateFlag(const std::string& text, uint16_t* flag, std::string* error);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_MIGRATE_USERS_FILE_H_
