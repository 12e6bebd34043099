// The options `migrate` and `migrate-user` share: where the installations are and what to carry.
#ifndef ZVMIG_TOOLS_ZVMIG_MIGRATION_OPTIONS_H_
#define ZVMIG_TOOLS_ZVMIG_MIGRATION_OPTIONS_H_

#include <cstdint>
#include <string>

#include "tools/zvmig/options.h"

namespace zvmig::cli {

struct MigrationOptions {
  std::string server;
  std::string oldHome;
  std::string tmp;
  std::string newHome;
  uint16_t cas = 0;
  std::string flag = "all";
};

// Adds --server, --old-home, --tmp, --new-home (required), --cas and --flag to sub.
void AddMigrationOptions(Command& sub, MigrationOptions* o);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_MIGRATION_OPTIONS_H_
