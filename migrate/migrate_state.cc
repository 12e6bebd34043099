#include "migrate/migrate_state.h"

namespace zvmig {

void ResetMigrateState() {}

}  // namespace zvmig
