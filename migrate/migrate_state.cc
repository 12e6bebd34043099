/*
 * Forwards the start-up reset to the event-handle code's own reset.
 */
#include "migrate/migrate_state.h"

namespace zvmig {

void ResetMigrateState() {
  ResetEventHandleState();
}

}  // namespace zvmig
