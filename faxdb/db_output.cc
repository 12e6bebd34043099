#include "faxdb/db_output.h"

#include "common/file_ops.h"
#include "common/install_log.h"

namespace zvmig {

int CreateDestination(const char* dst) {
  return OpenShared(dst, kO_WRONLY | kO_CREAT | kO_TRUNC | kO_BINARY, kSH_DENYWR, kS_IWRITE);
}

bool WriteAll(int fd, const void* bytes, size_t n) {
  if (n == 0) return true;
  int written = FileWrite(fd, bytes, static_cast<uint32_t>(n));
  return written >= 0 && static_cast<size_t>(written) == n;
}

int16_t FinishDestination(int fd, const char* dst, int16_t status) {
  // The file system collects small writes (the rewritten header among them) and stores them at
  // the close: a full disk met there is a write that did not reach the disk.
  if (FileClose(fd) != 0 && status == 0) status = ReportFileError('w', dst);
  if (status != 0) {
    // What was written so far would pass for a converted file (its header may already say
    // version 3); the source is untouched, so nothing is lost by taking it away.
    if (RemoveFile(dst) == 0) LogPrint("Removed the incomplete %s", dst);
  }
  return status;
}

std::string Excerpt(const char* p, size_t n) {
  constexpr size_t kShown = 60;
  if (n <= kShown) return std::string(p, n);
  return std::string(p, kShown) + "...";
}

}  // namespace zvmig
