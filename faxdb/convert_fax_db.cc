// Placeholder so the library links while this module is being built; replaced by the module.
#include "faxdb/convert_fax_db.h"

namespace zvmig {

int16_t ConvertFaxDb(const char*, const char*, uint16_t, uint32_t, const void*) { return -1; }

}  // namespace zvmig
