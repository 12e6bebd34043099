// Mail configuration (WSRM.CFG and its template ASRM.CFG) conversion.
#ifndef ZVMIG_MIGRATE_MAIL_CONFIG_H_
#define ZVMIG_MIGRATE_MAIL_CONFIG_H_

#include <cstddef>
#include <cstdint>

#include "common/fixed_string.h"

namespace zvmig {

// Converts the user's WSRM.CFG (src) to dst, then the template. After a successful first
// conversion the first character of the file name in both paths is "A" (changed in place).
[[nodiscard]] int16_t ConvertMailConfig(PathBuffer* src, PathBuffer* dst);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_MAIL_CONFIG_H_
