// Process-wide values of this folder, reset by library start-up.
#ifndef ZVMIG_DRVCFG_DRVCFG_STATE_H_
#define ZVMIG_DRVCFG_DRVCFG_STATE_H_

namespace zvmig {

void ResetDrvcfgState();

}  // namespace zvmig

#endif  // ZVMIG_DRVCFG_DRVCFG_STATE_H_
