#include "docstore/document_store.h"

#include <charconv>
#include <cstring>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "rewrite/dbf_format.h"
#include "zvmig/zvmig.h"

namespace zvmig {

namespace {

using store::FieldRule;
using store::Value;
using store::What;
using store::When;

constexpr int kStorePermission = kS_IWRITE;

int OpenFlagsFor(StoreOpenMode mode) {
  switch (mode) {
    case StoreOpenMode::kAppend:
      return kO_BINARY | kO_WRONLY | kO_APPEND | kO_CREAT;
    case StoreOpenMode::kCounter:
      return kO_BINARY | kO_WRONLY | kO_CREAT | kO_TRUNC;
    case StoreOpenMode::kRecordCount:
      return kO_BINARY | kO_WRONLY | kO_CREAT;
  }
  return kO_BINARY | kO_WRONLY;
}

// dBASE writes an empty table as its header followed by the end-of-file byte 0x1A. Appending
// behind that byte would put every record one byte late, so the first record takes the byte's
// place instead. Returns that position, or -1 when the copy does not end that way.
int64_t EndMarkerPosition(const char* path, uint16_t recordLength) {
  int fd = OpenPath(path, kOpenReadOnly, 0);
  if (fd < 0) return -1;
  int64_t result = -1;
  uint8_t header[dbf::kFileHeaderSize];
  int64_t length = FileLength(fd);
  if (length > 0 && FileRead(fd, header, sizeof header) == static_cast<int>(sizeof header)) {
    int64_t headerLength = DecodeFixed16(header + dbf::kHeaderLengthOffset);
    int64_t last = length - 1;
    uint8_t byte = 0;
    if (recordLength > 0 && last >= headerLength && (last - headerLength) % recordLength == 0 &&
        FileSeek(fd, last, kSEEK_SET) == last && FileRead(fd, &byte, 1) == 1 &&
        byte == dbf::kEndOfFile) {
      result = last;
    }
  }
  FileClose(fd);
  return result;
}

struct RecordValues {
  uint16_t documentNumber = 0;
  uint16_t listPosition = 0;
  int transmit = 0;
  const FaxListEntry* entry = nullptr;
};

bool Applies(When when, const RecordValues& v) {
  bool transmit = v.transmit != 0;
  int16_t status = v.entry ? v.entry->status() : 0;
  uint16_t option = v.entry ? v.entry->option() : 0;
  switch (when) {
    case When::kAlways:
      return true;
    case When::kTransmit:
      return transmit;
    case When::kReceive:
      return !transmit;
    case When::kStatusNotNegative:
      return status >= 0;
    case When::kTransmitStatusNotNegative:
      return transmit && status >= 0;
    case When::kTransmitStatusNegative:
      return transmit && status < 0;
    case When::kOptionOne:
      return option == 1;
    case When::kOptionNotOne:
      return option != 1;
  }
  return false;
}

uint32_t NumberOf(Value value, const RecordValues& v) {
  switch (value) {
    case Value::kListPosition:
      return v.listPosition;
    case Value::kDocumentNumber:
      return v.documentNumber;
    case Value::kFirstEvent:
      return v.entry ? v.entry->firstEvent() : 0;
    case Value::kSecondEvent:
      return v.entry ? v.entry->secondEvent() : 0;
    case Value::kPageCount:
      return v.entry ? v.entry->pageCount() : 0;
    default:
      return 0;
  }
}

std::string_view TextOf(Value value, const RecordValues& v) {
  if (!v.entry) return {};
  switch (value) {
    case Value::kFirstText:
      return v.entry->firstText();
    case Value::kSecondText:
      return v.entry->secondText();
    case Value::kThirdText:
      return v.entry->thirdText();
    case Value::kDescription:
      return v.entry->description();
    default:
      return {};
  }
}

// Fills record (length bytes) with blanks and applies the rules in order.
template <class Rules>
void BuildRecord(const Rules& rules, const RecordValues& v, char* record, uint16_t length) {
  std::memset(record, ' ', length);
  for (const FieldRule& r : rules) {
    if (!Applies(r.when, v)) continue;
    char* field = record + r.offset;
    switch (r.what) {
      case What::kLiteral:
        PutText(field, r.text, r.width);
        break;
      case What::kNumber:
        PutNumber(field, NumberOf(r.value, v), r.width);
        break;
      case What::kZeroPaddedNumber:
        std::memset(field, '0', r.width);
        PutNumber(field, NumberOf(r.value, v), r.width);
        break;
      case What::kEntryText:
        PutText(field, TextOf(r.value, v), r.width);
        break;
      case What::kCopy:
        std::memcpy(field, record + r.from, r.width);
        break;
    }
  }
}

// Appends one built record to table index: at the end of the file, or in place of a template's
// end-of-file byte for the table's first record. While the tables are held, appends at the end
// go through the table's held handle (opened by the first of them).
int16_t AppendRecord(int index, const char* record, uint16_t length) {
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;
  DocumentStore& s = Store();
  int64_t at = s.appendAt[index];
  int fd = -1;
  PathBuffer path;
  if (at < 0 && s.holding && s.held[index] >= 0) {
    fd = s.held[index];
    if (FileWrite(fd, record, length) == static_cast<int>(length)) return 0;
    int16_t status = ReportFileError('w', StoreTablePath(index, &path) ? path.c_str() : "");
    // Let go of a handle that failed: the next record opens the table anew.
    s.held[index] = -1;
    FileClose(fd);
    return status;
  }
  int16_t status = OpenStoreTable(
      index, at >= 0 ? StoreOpenMode::kRecordCount : StoreOpenMode::kAppend, &fd, &path);
  if (status != 0) return status;
  s.appendAt[index] = -1;
  if (at >= 0 && FileSeek(fd, at, kSEEK_SET) != at) {
    status = ReportFileError('w', path.c_str());
  } else if (FileWrite(fd, record, length) != static_cast<int>(length)) {
    status = ReportFileError('w', path.c_str());
  }
  if (at < 0 && s.holding && status == 0) {
    // Each write of an appending handle is stored at once: nothing is left for its close.
    s.held[index] = fd;
    return 0;
  }
  // The file system collects small writes and stores them at the close: a full disk met there
  // is a record that did not reach the disk.
  if (FileClose(fd) != 0 && status == 0) status = ReportFileError('w', path.c_str());
  return status;
}

}  // namespace

size_t PutNumber(char* field, uint32_t value, size_t width) {
  if (width > 39) return 0;
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  size_t n = static_cast<size_t>(end - digits);
  // More digits than the field holds would start before the field; write none of them.
  if (ec != std::errc() || n > width) return 0;
  std::memcpy(field + width - n, digits, n);
  return n;
}

size_t PutText(char* field, std::string_view text, size_t limit) {
  size_t n = text.size() < limit ? text.size() : limit;
  std::memcpy(field, text.data(), n);
  return n;
}

int16_t SetUpDocumentStore(const char* destDir) {
  DocumentStore& s = Store();
  s.documentCounter = 0;
  s.counts = {};
  s.appendAt = {-1, -1, -1, -1, -1};
  s.documentDirectory.Clear();

  // Every store path is the document directory and one of the store's names; refuse a
  // directory whose longest store path would not fit, rather than cut any of them.
  std::string_view dest(destDir);
  if (dest.size() + store::kDocumentDirectoryName.size() + store::kLongestStoreName >
      PathBuffer::kMaxLength) {
    LogFailure("path too long for the document store: %s/FAX", destDir);
    return -1;
  }
  s.documentDirectory.Assign(dest);
  s.documentDirectory.Append(store::kDocumentDirectoryName);

  bool made = false;
  int16_t status = MakeDestDir(s.documentDirectory.c_str(), &made);
  if (status != 0) return status;

  PathBuffer templateDir(s.documentDirectory.view());
  ToForwardSlashes(templateDir.data());
  size_t user = templateDir.view().find(store::kUserSegment);
  if (user == std::string_view::npos) return -1;
  templateDir.Truncate(user + 1);
  templateDir.Append(store::kTemplateDirectoryName);

  for (int i = 0; i < store::kTableCount; ++i) {
    s.counts[i] = 0;
    PathBuffer from(templateDir.view());
    PathBuffer to(s.documentDirectory.view());
    from.Append(store::kStoreFileNames[i]);
    to.Append(store::kStoreFileNames[i]);
    // A folder made just now holds no earlier tables to clear away.
    if (!made) RemoveFile(to.c_str());
    status = CopyServerFile(from.c_str(), to.c_str());
    if (status != 0) return status;
    s.appendAt[i] = EndMarkerPosition(to.c_str(), store::RecordLengthOf(i));
  }
  return 0;
}

HeldStoreTables::HeldStoreTables() {
  Store().holding = true;
}

HeldStoreTables::~HeldStoreTables() {
  DocumentStore& s = Store();
  s.holding = false;
  for (int i = 0; i < store::kTableCount; ++i) {
    int fd = s.held[i];
    s.held[i] = -1;
    if (fd < 0) continue;
    PathBuffer path;
    if (FileClose(fd) != 0) ReportFileError('w', StoreTablePath(i, &path) ? path.c_str() : "");
  }
}

bool StoreTablePath(int index, PathBuffer* path) {
  path->Clear();
  const PathBuffer& dir = Store().documentDirectory;
  if (dir.empty() || !path->Assign(dir.view()) || !path->Append(store::kStoreFileNames[index])) {
    path->Clear();
    return false;
  }
  return true;
}

int16_t OpenStoreTable(int index, StoreOpenMode mode, int* fd, PathBuffer* path) {
  *fd = -1;
  path->Clear();
  const char* name = store::kStoreFileNames[index];
  const PathBuffer& dir = Store().documentDirectory;
  if (dir.empty()) {
    LogFailure("no document store for %s", name);
    return -1;
  }
  if (!path->Assign(dir.view()) || !path->Append(name)) {
    LogFailure("path too long: %s%s", dir.c_str(), name);
    path->Clear();
    return -1;
  }
  *fd = OpenPath(path->c_str(), OpenFlagsFor(mode), kStorePermission);
  if (*fd < 0) return ReportFileError('o', path->c_str());
  return 0;
}

int16_t AppendListRecord(uint16_t documentNumber, const FaxListEntry& entry, int transmit,
                         uint16_t listPosition) {
  char record[store::kListRecordLength];
  RecordValues v{documentNumber, listPosition, transmit, &entry};
  BuildRecord(store::kListRecord, v, record, sizeof record);
  return AppendRecord(transmit ? store::kTransmitListTable : store::kReceiveListTable, record,
                      sizeof record);
}

int16_t AppendDocumentRecord(uint16_t documentNumber, const FaxListEntry& entry, int transmit) {
  char record[store::kDocumentRecordLength];
  RecordValues v{documentNumber, 0, transmit, &entry};
  BuildRecord(store::kDocumentRecord, v, record, sizeof record);
  return AppendRecord(store::kDocumentTable, record, sizeof record);
}

int16_t AppendDocumentFileRecord(uint16_t documentNumber) {
  char record[store::kDocumentFileRecordLength];
  RecordValues v{documentNumber, 0, 0, nullptr};
  BuildRecord(store::kDocumentFileRecord, v, record, sizeof record);
  return AppendRecord(store::kDocumentFileTable, record, sizeof record);
}

int16_t WriteListCounter(int transmit, uint16_t count) {
  int fd = -1;
  PathBuffer path;
  int16_t status = OpenStoreTable(transmit ? store::kTransmitCounter : store::kReceiveCounter,
                                  StoreOpenMode::kCounter, &fd, &path);
  if (status != 0) return status;
  uint8_t bytes[2];
  EncodeFixed16(bytes, count);
  // A counter file cut short by a full disk would go unnoticed otherwise.
  if (FileWrite(fd, bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) {
    status = ReportFileError('w', path.c_str());
  }
  if (FileClose(fd) != 0 && status == 0) status = ReportFileError('w', path.c_str());
  return status;
}

int16_t WriteRecordCounts() {
  DocumentStore& s = Store();
  for (int i = 0; i < store::kTableCount; ++i) {
    int fd = -1;
    PathBuffer path;
    int16_t status = OpenStoreTable(i, StoreOpenMode::kRecordCount, &fd, &path);
    if (status != 0) return status;
    uint8_t bytes[4];
    EncodeFixed32(bytes, s.counts[i]);
    // A count that does not reach the header leaves a table that lies about its records.
    if (FileSeek(fd, dbf::kRecordCountOffset, kSEEK_SET) !=
            static_cast<int64_t>(dbf::kRecordCountOffset) ||
        FileWrite(fd, bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) {
      status = ReportFileError('w', path.c_str());
    }
    if (FileClose(fd) != 0 && status == 0) status = ReportFileError('w', path.c_str());
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace zvmig
