#include "faxdb/convert_fax_db.h"

#include <cstring>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "faxdb/ema_convert.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/faxdb_state.h"
#include "faxdb/identity_map.h"
#include "faxdb/ird_convert.h"
#include "platform/platform.h"
#include "platform/win_format.h"
#include "zvmig/zvmig.h"

namespace zvmig {

namespace {

// The upper-cased copy of the source path: 256 bytes.
using SourcePath = FixedString<256>;

enum class Kind { kEma, kIrd };

// Frees the loaded block on every way out of the call.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  ~GlobalBlock() {
    if (handle_ != 0) Sys().windows->GlobalFree(handle_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  uint32_t* out() { return &handle_; }
  uint32_t handle() const { return handle_; }

 private:
  uint32_t handle_ = 0;
};

void LogOutcome(int16_t status, const char* src, const char* dst) {
  LogPrint("[%X] Copy\n[%s] to\n[%s]", status, src, dst);
}

}  // namespace

int16_t LoadFaxDbFile(const char* path, uint32_t* handle, uint16_t* length) {
  *length = 0;
  *handle = 0;
  int fd = OpenShared(path, kO_RDONLY | kO_BINARY, kSH_DENYNO, 0);
  if (fd < 0) {
    if (LastError() == kENOENT) return 0;
    return ReportFileError('o', path);
  }
  // The whole length is compared, so that a file of 64 KiB or more is not taken for a short
  // or empty one.
  const int64_t fileLength = FileLength(fd);
  if (fileLength < 0 || fileLength > faxdb::kMaxSourceLength) {
    FileClose(fd);
    return -1;
  }
  const uint16_t n = static_cast<uint16_t>(fileLength);
  uint32_t block = Sys().windows->GlobalAlloc(kGMEM_MOVEABLE | kGMEM_ZEROINIT, n + 1u);
  if (block == 0) {
    FileClose(fd);
    return -1;
  }
  auto* bytes = static_cast<uint8_t*>(Sys().windows->GlobalLock(block));
  if (bytes == nullptr) {
    Sys().windows->GlobalFree(block);
    FileClose(fd);
    return -1;
  }
  SetLastError(0);
  const int got = n > 0 ? FileRead(fd, bytes, n) : 0;
  const int readError = LastError();
  bytes[n] = 0;
  Sys().windows->GlobalUnlock(block);
  FileClose(fd);
  *handle = block;
  *length = n;
  if (got == static_cast<int>(n)) return 0;
  // A short read without an error code must still fail: converting part of a file and
  // calling it done would lose the rest.
  return readError > 0 ? static_cast<int16_t>(readError) : -1;
}

int16_t ConvertFaxDb(const char* src, const char* dst, uint16_t cid, uint32_t oNdsID,
                     const void* recArg) {
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;
  if (src == nullptr || dst == nullptr || recArg == nullptr) {
    LogFailure("ZVCONVERTFAXDB: %s missing", src == nullptr   ? "src"
                                             : dst == nullptr ? "dst"
                                                              : "the conversion record");
    return -1;
  }
  const auto* rec = static_cast<const uint8_t*>(recArg);
  const uint32_t nNdsID = faxdb::RecordNNdsId(rec);
  FaxState().currentRecord = rec;

  SourcePath source;
  const bool fits = source.Assign(src);
  LogPrint("\n[%s] --->\n[%s]", src, dst);
  if (!fits) {
    LogFailure("Source path longer than %d characters [%s]", SourcePath::kMaxLength, src);
    LogOutcome(-1, src, dst);
    return -1;
  }
  AnsiUpper(source.data());

  Kind kind;
  if (std::strstr(source.c_str(), ".EMA") != nullptr) {
    kind = Kind::kEma;
  } else if (std::strstr(source.c_str(), ".IRD") != nullptr) {
    kind = Kind::kIrd;
  } else {
    LogFailure("Wrong source [%s]", src);
    return -6;
  }

  // Once per load, and before the choice between copy and conversion.
  if (State().firstConvertCall) {
    State().firstConvertCall = false;
    SetUpIdentityMap(cid, oNdsID, rec);
  }

  if (nNdsID == faxdb::kNoDirectoryServices) {
    const int16_t status = CopyServerFile(source.c_str(), dst);
    // Written after a successful copy too, so that every file handed over has its outcome.
    LogOutcome(status, src, dst);
    return status;
  }

  GlobalBlock block;
  uint16_t length = 0;
  int16_t status = LoadFaxDbFile(source.c_str(), block.out(), &length);
  bool converted = false;
  if (status == 0 && length != 0) {
    auto* data = static_cast<uint8_t*>(Sys().windows->GlobalLock(block.handle()));
    if (data == nullptr) {
      status = -1;
    } else {
      converted = true;
      status = kind == Kind::kEma
                   ? ConvertEmaFile(cid, oNdsID, nNdsID, data, length, dst, source.c_str())
                   : ConvertIrdFile(cid, oNdsID, nNdsID, data, length, dst);
      if (status == -7) LogFailure("Wrong signature in %s", source.c_str());
      Sys().windows->GlobalUnlock(block.handle());
    }
  }
  if (status != 0 || converted) LogOutcome(status, src, dst);
  return status;
}

}  // namespace zvmig
