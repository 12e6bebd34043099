// Placeholder so the library links while this module is being built; replaced by the module.
#include "drvcfg/update_fax_drv_cfg.h"

namespace zvmig {

int16_t UpdateFaxDrvCfg(const char*, const char*, const char*) { return -1; }

}  // namespace zvmig
