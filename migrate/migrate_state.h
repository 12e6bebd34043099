// Process-wide values of the user migration (walk marks, deferred schedule table, event-handle
// create-once flag, ...), reset by library start-up.
#ifndef ZVMIG_MIGRATE_MIGRATE_STATE_H_
#define ZVMIG_MIGRATE_MIGRATE_STATE_H_

namespace zvmig {

void ResetMigrateState();

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_MIGRATE_STATE_H_
