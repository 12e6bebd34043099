// Placeholder so the library links while this module is being built; replaced by the module.
#include "migrate/migrate_user.h"

namespace zvmig {

int16_t MigrateUser(const char*, uint16_t) { return -1; }

}  // namespace zvmig
