// Fax directory database conversion: the body of ZVCONVERTFAXDB.
#ifndef ZVMIG_FAXDB_CONVERT_FAX_DB_H_
#define ZVMIG_FAXDB_CONVERT_FAX_DB_H_

#include <cstdint>

namespace zvmig {

// Converts one .EMA or .IRD file from src to dst; rec is the host's conversion record. The
// whole entry: the continue flag, the kind check, the once-only identity set-up, the copy or
// the conversion, and the outcome line.
int16_t ConvertFaxDb(const char* src, const char* dst, uint16_t cid, uint32_t oNdsID,
                     const void* rec);

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_CONVERT_FAX_DB_H_
