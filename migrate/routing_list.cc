// Placeholder so the library links while this module is being built; replaced by the module.
#include "migrate/routing_list.h"

namespace zvmig {

int16_t ConvertRoutingListFile(const char*, const char*, int) { return -1; }
uint8_t* LoadWholeFile(const char*, int16_t* status, uint32_t*) { *status = -1; return nullptr; }
void FreeWholeFile(uint8_t*) {}

}  // namespace zvmig
