// Process-wide values of the walk, reset by library start-up: its marks and deferred schedule
// table.
#ifndef ZVMIG_WALK_WALK_STATE_H_
#define ZVMIG_WALK_WALK_STATE_H_

namespace zvmig {

void ResetWalkState();  // walk.cc

}  // namespace zvmig

#endif  // ZVMIG_WALK_WALK_STATE_H_
