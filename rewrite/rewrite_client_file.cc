/*
 * Opens the destination, publishes its handle in the shared rewrite state, lets the INI or the
 * table writer fill it, then closes it and returns the first failure.
 */
#include "rewrite/rewrite_client_file.h"

#include <cstring>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "rewrite/dbf_rewrite.h"
#include "rewrite/ini_rewrite.h"
#include "rewrite/rewrite_state.h"

namespace zvmig {

int16_t RewriteClientFile(const char* src, const char* dst, const char* oldPrefix,
                          const char* newPrefix, uint16_t mode) {
  RewriteState& rs = RewriteVars();
  rs.mode = mode;
  if (mode == 1) LogPrint("%s ===>\n%s", src, dst);

  int fd = OpenPath(dst, kOpenWriteCreateTrunc, kS_IWRITE);
  if (fd < 0) return ReportFileError('o', dst);
  rs.dstHandle = fd;

  int16_t status;
  // The match is case-sensitive and may fall anywhere in the path: "A.Ini" goes to the table
  // writer, "X.INI.BAK" to the INI writer.
  if (std::strstr(src, ".INI") != nullptr || std::strstr(src, ".ini") != nullptr) {
    status = RewriteIniFile(src, dst, oldPrefix, newPrefix);
  } else {
    status = RewriteDbfFile(src, dst, oldPrefix, newPrefix);
  }

  // Cleared before the close, so the state doesn't name a closed handle.
  rs.dstHandle = -1;
  // The file layer may hold the last bytes until the close; a close that fails lost them.
  if (FileClose(fd) != 0 && status == 0) status = ReportFileError('w', dst);
  return status;
}

}  // namespace zvmig
