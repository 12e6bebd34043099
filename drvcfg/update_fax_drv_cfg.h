// Fax driver configuration key remapping.
#ifndef ZVMIG_DRVCFG_UPDATE_FAX_DRV_CFG_H_
#define ZVMIG_DRVCFG_UPDATE_FAX_DRV_CFG_H_

#include <cstdint>

namespace zvmig {

// Copies the driver configuration src to dst record by record, replacing script keys through
// the section SCRIPT_CONVERT of mapFile. 0; the detail id of ReportFileError when src cannot
// be opened; -1 on any other failure.
int16_t UpdateFaxDrvCfg(const char* src, const char* dst, const char* mapFile);

}  // namespace zvmig

#endif  // ZVMIG_DRVCFG_UPDATE_FAX_DRV_CFG_H_
