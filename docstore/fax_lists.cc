// Placeholder so the library links while this module is being built; replaced by the module.
#include "docstore/fax_lists.h"

namespace zvmig {

int16_t MigrateFaxLists(const char*, const char*) { return -1; }

}  // namespace zvmig
