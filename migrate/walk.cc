// Placeholder so the library links while this module is being built; replaced by the module.
#include "migrate/migrate_state.h"

namespace zvmig {

void ResetWalkState() {}

}  // namespace zvmig
