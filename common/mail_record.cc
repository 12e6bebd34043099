#include "common/mail_record.h"

#include <cstring>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/mail_record_format.h"
#include "zvmig/zvmig.h"

namespace zvmig {

static_assert(kMailRecordSize == mail_record::kRecordSize);

int16_t ReadMailRecordFile(const char* path, uint8_t* record, uint32_t* count,
                           int64_t* fileLength) {
  *count = 0;
  *fileLength = 0;
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;
  int fd = OpenPath(path, kOpenReadOnly, 0);
  if (fd < 0) return ReportFileError('o', path);

  // Bytes beyond the end of a shorter file read as zeros, never as what a previous record
  // left in the caller's buffer.
  std::memset(record, 0, mail_record::kRecordSize);
  uint32_t got = 0;
  while (got < mail_record::kRecordSize) {
    int n = FileRead(fd, record + got, static_cast<uint32_t>(mail_record::kRecordSize - got));
    if (n < 0) {
      int code = LastError();
      FileClose(fd);
      SetLastError(code);
      return ReportFileError('r', path);
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  *count = got;
  *fileLength = FileLength(fd);
  if (*fileLength < 0) {
    // An unknown length would let a longer file through to the overwrite of the whole file.
    int code = LastError();
    FileClose(fd);
    SetLastError(code);
    return ReportFileError('r', path);
  }
  FileClose(fd);
  return 0;
}

int16_t ReadMailRecord(const char* path, uint8_t* record) {
  uint32_t count;
  int64_t fileLength;
  return ReadMailRecordFile(path, record, &count, &fileLength);
}

}  // namespace zvmig
