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

// Loads the whole file path into a movable, zero-filled global block of its length plus one
// byte (a zero behind the data). *handle receives the block (0 for none; the caller frees
// it), *length the file's length (0 when the file does not exist). Returns 0 (also for a
// missing file), -1 (32,767 bytes or more, or no memory), the detail id of the open failure
// report, or the system's error number when the file was read short.
int16_t LoadFaxDbFile(const char* path, uint32_t* handle, uint16_t* length);

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_CONVERT_FAX_DB_H_
