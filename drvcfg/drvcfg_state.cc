#include "drvcfg/drvcfg_state.h"

namespace zvmig {

void ResetDrvcfgState() {}

}  // namespace zvmig
