#include "common/whole_file.h"

#include "common/file_ops.h"
#include "common/install_log.h"
#include "platform/platform.h"

namespace zvmig {

uint8_t* LoadWholeFile(const char* path, int16_t* status, uint32_t* length) {
  *status = 0;
  if (length != nullptr) *length = 0;
  int fd = OpenPath(path, kOpenReadOnly, 0);
  if (fd < 0) {
    *status = ReportFileError('o', path);
    return nullptr;
  }

  // The whole file is loaded, whatever its length: cutting the length to 16 bits would hand
  // callers a block shorter than the file they go on to copy.
  int64_t size = FileLength(fd);
  if (size < 0) {
    *status = ReportFileError('r', path);
    FileClose(fd);
    return nullptr;
  }
  if (static_cast<uint64_t>(size) >= UINT32_MAX) {
    *status = LogMessage(kMsgNoMemory);
    FileClose(fd);
    return nullptr;
  }
  uint32_t n = static_cast<uint32_t>(size);
  auto* block = static_cast<uint8_t*>(Sys().windows->Allocate(static_cast<size_t>(n) + 1));
  if (block == nullptr) {
    *status = LogMessage(kMsgNoMemory);
    FileClose(fd);
    return nullptr;
  }

  // A file that is merely shorter than its length said leaves no system error: report it as
  // code 0, not with whatever an earlier call left behind.
  SetLastError(0);
  uint32_t got = 0;
  while (got < n) {
    int r = FileRead(fd, block + got, n - got);
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
  }
  block[got] = 0;
  if (length != nullptr) *length = got;
  if (got < n) {
    *status = ReportFileError('r', path);
    FileClose(fd);
    return block;
  }
  FileClose(fd);
  return block;
}

void FreeWholeFile(uint8_t* block) {
  if (block != nullptr) Sys().windows->Release(block);
}

}  // namespace zvmig
