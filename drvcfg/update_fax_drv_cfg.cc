#include "drvcfg/update_fax_drv_cfg.h"

#include <cstring>

#include "common/file_ops.h"
#include "common/fixed_string.h"
#include "common/install_log.h"
#include "drvcfg/drvcfg_format.h"

namespace zvmig {

namespace {

// Reads one whole record. Returns the count read (kRecordSize, fewer at the end of the file),
// or -1 when the read itself failed.
int ReadRecord(int fd, uint8_t* record) {
  size_t got = 0;
  while (got < drvcfg::kRecordSize) {
    int n = FileRead(fd, record + got, static_cast<uint32_t>(drvcfg::kRecordSize - got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

// Replaces the record's script key by its new name when the map file lists one.
void RemapScriptKey(uint8_t* record, const char* mapFile) {
  if (record[drvcfg::kLookupFlagOffset] == 0) return;
  const char* field = reinterpret_cast<const char*>(record + drvcfg::kScriptKeyOffset);
  // The key is read within its own field only: a key that fills the field has no terminator.
  FixedString<drvcfg::kScriptKeyWidth + 1> key;
  key.Assign(std::string_view(field, strnlen(field, drvcfg::kScriptKeyWidth)));
  if (key.empty()) return;
  char value[drvcfg::kMapValueSize] = {};
  int n = Sys().windows->GetPrivateProfileString(drvcfg::kMapSection, key.c_str(), "", value,
                                                 drvcfg::kMapValueSize, mapFile);
  if (n <= 0 || value[0] == '\0') return;
  // The new key and its terminator go over the start of the field; what follows the
  // terminator stays as it was.
  size_t len = strnlen(value, drvcfg::kMapValueSize - 1);
  std::memcpy(record + drvcfg::kScriptKeyOffset, value, len);
  record[drvcfg::kScriptKeyOffset + len] = 0;
}

}  // namespace

int16_t UpdateFaxDrvCfg(const char* src, const char* dst, const char* mapFile) {
  int in = OpenPath(src, kOpenReadOnly, 0);
  if (in < 0) return ReportFileError('o', src);

  int out = OpenPath(dst, kOpenWriteCreateTrunc, kS_IWRITE);
  if (out < 0) {
    // A destination this call could not open is not ours to remove: it may be a read-only
    // file of that name that someone else keeps.
    ReportFileError('o', dst);
    FileClose(in);
    return -1;
  }

  int16_t status = 0;
  uint8_t record[drvcfg::kRecordSize];
  for (;;) {
    int n = ReadRecord(in, record);
    if (n < 0) {
      // A failed read is not the end of the file: the copy would be cut short silently.
      ReportFileError('r', src);
      status = -1;
      break;
    }
    if (static_cast<size_t>(n) < drvcfg::kRecordSize) break;  // end, or a trailing partial record
    RemapScriptKey(record, mapFile);
    if (FileWrite(out, record, drvcfg::kRecordSize) != static_cast<int>(drvcfg::kRecordSize)) {
      ReportFileError('w', dst);
      status = -1;
      break;
    }
  }

  FileClose(in);
  // Records may be collected until the close, which then reports a failed write.
  if (FileClose(out) != 0 && status == 0) {
    ReportFileError('w', dst);
    status = -1;
  }
  if (status != 0) RemoveFile(dst);
  return status;
}

}  // namespace zvmig
