// The reader of the mail configuration record (WSRM.CFG, ASRM.CFG; layout in
// mail_record_format.h), shared by the mail conversion and the directory conversion.
#ifndef ZVMIG_COMMON_MAIL_RECORD_H_
#define ZVMIG_COMMON_MAIL_RECORD_H_

#include <cstddef>
#include <cstdint>

#include "common/mail_record_format.h"

namespace zvmig {

constexpr size_t kMailRecordSize = mail_record::kRecordSize;

// Reads the record of path into record (624 bytes). 0; -9 when the continue flag is clear; or
// the detail id of ReportFileError.
[[nodiscard]] int16_t ReadMailRecord(const char* path, uint8_t* record);

// ReadMailRecord, also telling how many bytes the file gave (*count; bytes past them are zero)
// and how long the file is (*fileLength).
[[nodiscard]] int16_t ReadMailRecordFile(const char* path, uint8_t* record, uint32_t* count,
                                         int64_t* fileLength);

}  // namespace zvmig

#endif  // ZVMIG_COMMON_MAIL_RECORD_H_
