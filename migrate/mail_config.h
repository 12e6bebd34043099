// Mail configuration (WSRM.CFG and its template ASRM.CFG) conversion, and the record reader
// that the directory conversion reuses.
#ifndef ZVMIG_MIGRATE_MAIL_CONFIG_H_
#define ZVMIG_MIGRATE_MAIL_CONFIG_H_

#include <cstddef>
#include <cstdint>

#include "common/fixed_string.h"

namespace zvmig {

constexpr size_t kMailRecordSize = 624;

// Converts the user's WSRM.CFG (src) to dst, then the template. After a successful first
// conversion the first character of the file name in both paths is "A" (changed in place).
int16_t ConvertMailConfig(PathBuffer* src, PathBuffer* dst);

// Reads the record of path into record (624 bytes). 0; -9 when the continue flag is clear; or
// the detail id of ReportFileError.
int16_t ReadMailRecord(const char* path, uint8_t* record);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_MAIL_CONFIG_H_
