#include "migrate/migrate_state.h"

namespace zvmig {

void ResetMigrateState() {
  ResetWalkState();
  ResetEventHandleState();
}

}  // namespace zvmig
