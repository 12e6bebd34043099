// The plan of one user's migration, made before anything runs and without writing anything:
// the old tree walked as the walk walks it (walk/walk_entry.h), every entry classified by the
// walk's own rule (walk/walk_rules.h), and what each rule would write worked out from the
// files' own bytes through the formats' readers. The plan only reads the old tree and the new
// installation's templates; it creates, changes and removes nothing.
#ifndef ZVMIG_TOOLS_ZVMIG_DRY_RUN_PLAN_H_
#define ZVMIG_TOOLS_ZVMIG_DRY_RUN_PLAN_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"

namespace zvmig::cli {

// One file the run would write into the user's destination.
struct PlannedFile {
  std::string src;     // what it comes from ("" for a store table's template: see action)
  std::string dst;     // workstation path of the file written
  std::string action;  // "copy", "rewrite", "convert", "assemble", "store"
  std::string rule;    // the walk's rule that writes it (WalkRuleName), or "store"
  std::string kind;    // as the run's summary counts it (OutputKind)
  uint64_t bytes = 0;  // exact for copies and documents; a rewrite counts its source's size
};

// An attribute the run would change in the old installation.
struct PlannedAttribute {
  std::string path;  // workstation path
  unsigned from = 0;
  unsigned to = 0;
  std::string why;  // "list file reset", "event file hidden"
};

struct UserTreePlan {
  std::vector<PlannedFile> files;  // one per destination (a later write of the same one wins)
  std::vector<std::string> folders;
  std::map<std::string, uint64_t> kinds;  // files per kind
  uint64_t bytes = 0;
  uint64_t documents = 0;  // numbered document files in the store
  uint64_t entries = 0;    // list entries migrated
  uint64_t pages = 0;
  uint64_t handles = 0;                                     // event handles the run would take
  std::map<std::string, std::set<std::string>> passedOver;  // reason -> paths
  std::vector<std::string> problems;  // what the run would log as not done, or lose
  std::vector<PlannedAttribute> attributes;
};

// Plans the migration of user (oldName -> newName) with flag. fs only reads; cas is asked for
// the event files of list entries as the run asks it (opening a handle writes nothing).
UserTreePlan PlanUserTree(Platform& platform, const MigrationOptions& o, uint16_t flag,
                          const UserPair& user);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_DRY_RUN_PLAN_H_
