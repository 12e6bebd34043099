// `zvmig verify`: checks a migrated installation against the old one, user by user. Which
// files a user's migration takes, and by which rule, comes from the walk's own classification
// (walk/walk_rules.h); every file is read through its format's reader. Nothing is written.
#ifndef ZVMIG_TOOLS_ZVMIG_VERIFY_INSTALLATION_H_
#define ZVMIG_TOOLS_ZVMIG_VERIFY_INSTALLATION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"

namespace zvmig::cli {

// One finding: the file (a workstation path, as the library names it) and what is wrong.
struct VerifyFinding {
  std::string file;
  std::string what;
};

struct UserVerdict {
  UserPair pair;
  std::vector<VerifyFinding> problems;
  std::vector<VerifyFinding> warnings;
  uint64_t files = 0;                     // files of the old tree the walk takes
  uint64_t documents = 0;                 // documents of the store checked
  uint64_t handles = 0;                   // event handles of the user's routing and list files
  std::map<std::string, uint64_t> rules;  // files by the walk's rule
};

struct InstallationVerdict {
  std::vector<UserVerdict> users;
  std::vector<VerifyFinding> warnings;  // of the installation as a whole
  // No user has a problem.
  bool clean() const;
};

// Checks every user of users (old and new names) of the installations o names, for the kinds
// of files in flag (as the library takes it).
InstallationVerdict VerifyInstallation(Platform& platform, const MigrationOptions& o, uint16_t flag,
                                       const std::vector<UserPair>& users);

// The verdict as JSON: users with their findings, the installation's warnings and a summary.
nlohmann::json VerdictJson(const InstallationVerdict& v);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_VERIFY_INSTALLATION_H_
