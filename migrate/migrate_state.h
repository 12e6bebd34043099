// Process-wide values of the configuration conversions, reset by library start-up: the
// event-handle file's create-once flag.
#ifndef ZVMIG_MIGRATE_MIGRATE_STATE_H_
#define ZVMIG_MIGRATE_MIGRATE_STATE_H_

namespace zvmig {

void ResetEventHandleState();  // event_handle.cc
void ResetMigrateState();      // all of the above

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_MIGRATE_STATE_H_
