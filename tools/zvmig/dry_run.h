// migrate --dry-run: what a migration with the same options would do, told before anything is
// touched. Nothing is written in either installation: no folder, no log entry, no journal
// line, no FAX.SEQ or registry change, no attribute change, no lock file. The plan of each
// user comes from dry_run_plan.h; this file adds what the run as a whole would meet (the
// journal's decisions, the space and the event handles it needs) and tells it.
#ifndef ZVMIG_TOOLS_ZVMIG_DRY_RUN_H_
#define ZVMIG_TOOLS_ZVMIG_DRY_RUN_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"

namespace zvmig::cli {

struct DryRunRequest {
  const MigrationOptions* options = nullptr;
  uint16_t flag = 0;
  std::vector<UserPair> users;
  // Folders under USER the user search passes over: name and reason.
  std::vector<std::pair<std::string, std::string>> foldersNotMigrated;
  std::vector<std::string> redo;  // --redo values
  std::string usersFile;
  std::string report;  // --report FILE, "" for none
  int jobs = 1;
};

// Plans the run and prints it; writes the report (with "dryRun": true) when asked. The exit
// code: 0 when the run would be clean, 1 when it would fail or lose something, 2 when migrate
// would refuse to start (another run holds the lock, a user migrated under another name).
int RunDryRun(Platform& platform, const DryRunRequest& request);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_DRY_RUN_H_
