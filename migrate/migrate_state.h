// Process-wide values of the user migration, reset by library start-up: the walk's marks and
// deferred schedule table, and the event-handle file's create-once flag.
#ifndef ZVMIG_MIGRATE_MIGRATE_STATE_H_
#define ZVMIG_MIGRATE_MIGRATE_STATE_H_

namespace zvmig {

void ResetWalkState();         // walk.cc
void ResetEventHandleState();  // event_handle.cc
void ResetMigrateState();      // both

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_MIGRATE_STATE_H_
