// Placeholder so the library links while this module is being built; replaced by the module.
#include "migrate/mail_config.h"

namespace zvmig {

int16_t ConvertMailConfig(PathBuffer*, PathBuffer*) { return -1; }
int16_t ReadMailRecord(const char*, uint8_t*) { return -1; }

}  // namespace zvmig
