#include "rewrite/dbf_rewrite.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "rewrite/dbf_format.h"
#include "rewrite/dbf_reader.h"
#include "rewrite/dbf_table.h"
#include "rewrite/ini_rewrite.h"
#include "rewrite/rewrite_state.h"

namespace zvmig {

namespace {

// Reads count bytes unless the file ends or fails first; the count read, or -1.
int64_t ReadFull(int fd, void* buffer, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    int n = FileRead(fd, static_cast<char*>(buffer) + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  return got;
}

// The bytes of the record that belong to the field holding position pos: [*start, *end). The
// deletion flag is a region of its own; bytes no descriptor covers form one region up to the
// record's end. A field that the descriptors make longer than the record ends with it.
void FieldBounds(const DbfTable& table, size_t recordLength, size_t pos, size_t* start,
                 size_t* end) {
  if (pos < dbf::kFirstFieldInRecord) {
    *start = 0;
    *end = dbf::kFirstFieldInRecord;
    return;
  }
  size_t s = dbf::kFirstFieldInRecord;
  for (int i = 0; i < table.fieldCount && s < recordLength; ++i) {
    size_t e = s + table.fieldLength(i);
    if (e > recordLength) e = recordLength;
    if (pos < e) {
      *start = s;
      *end = e;
      return;
    }
    s = e;
  }
  *start = s;
  *end = recordLength;
}

// Rewrites every path of the record (recordLength bytes) that begins with oldPrefix, each
// within its own field.
void RewriteRecordPaths(const DbfTable& table, char* record, size_t recordLength,
                        std::string_view oldPrefix, std::string_view newPrefix) {
  WorkBuffer replacement;
  size_t pos = 0;
  while (pos < recordLength) {
    const void* hit = memmem(record + pos, recordLength - pos, oldPrefix.data(), oldPrefix.size());
    if (hit == nullptr) return;
    size_t match = static_cast<size_t>(static_cast<const char*>(hit) - record);
    size_t fieldStart = 0;
    size_t fieldEnd = 0;
    FieldBounds(table, recordLength, match, &fieldStart, &fieldEnd);
    if (match + oldPrefix.size() > fieldEnd) {
      // The prefix runs across a field boundary: no path of one field begins here.
      pos = match + 1;
      continue;
    }
    // The old path runs to the first blank (or zero byte of a zero-filled field) or to the end
    // of its field.
    size_t pathEnd = match + oldPrefix.size();
    while (pathEnd < fieldEnd && record[pathEnd] != ' ' && record[pathEnd] != '\0') ++pathEnd;
    std::string_view oldPath(record + match, pathEnd - match);

    size_t needed = BuildReplacementPath(&replacement, oldPath, oldPrefix.size(), newPrefix);
    size_t room = fieldEnd - match;
    if (needed > WorkBuffer::kMaxLength) {
      LogPathKept(oldPath, needed, WorkBuffer::kMaxLength);
      pos = pathEnd;
      continue;
    }
    if (needed > kMaxTablePath) {
      // A longer path is of no use to the client, and a cut one names another file: the old
      // path stays.
      LogFailure("path [%s] too long; len=%d", replacement.c_str(), static_cast<int>(needed));
      LogPathKept(oldPath, needed, kMaxTablePath);
      pos = pathEnd;
      continue;
    }
    if (needed > room) {
      LogPathKept(oldPath, needed, room);
      pos = pathEnd;
      continue;
    }
    std::memcpy(record + match, replacement.data(), needed);
    if (match + needed < pathEnd) {
      std::memset(record + match + needed, ' ', pathEnd - match - needed);
    }
    pos = match + (newPrefix.empty() ? 1 : newPrefix.size());
  }
}

// Translates the event handle in the number field through lcfMap.
void RenumberRecord(char* record, size_t recordLength) {
  const RewriteState& rs = RewriteVars();
  size_t begin = dbf::kFirstFieldInRecord + rs.numberOffset;
  size_t width = rs.numberWidth;
  if (width == 0 || begin + width > recordLength) return;
  char* field = record + begin;

  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  uint32_t magnitude = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(field[i] - '0');
  }
  uint32_t bits = negative ? 0u - magnitude : magnitude;
  int16_t value = static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));

  const LibraryState& st = State();
  size_t count = st.lcfCount < kLcfMapCapacity ? st.lcfCount : kLcfMapCapacity;
  for (size_t k = 0; k < count; ++k) {
    if (st.lcfMap[k].oldNumber != value) continue;
    std::string digits = std::to_string(st.lcfMap[k].newNumber);
    if (digits.size() > width) {
      LogFailure("event handle %d does not fit the number field of %d characters; %d kept",
                 st.lcfMap[k].newNumber, static_cast<int>(width), value);
      return;
    }
    std::memset(field, ' ', width - digits.size());
    std::memcpy(field + width - digits.size(), digits.data(), digits.size());
    return;
  }
}

// Finds the number field of the schedule table from the header: behind the first three
// fields, as wide as the fourth. Switches renumbering off for a table without records or one
// whose layout has no such field.
void AnalyseFields(const uint8_t* header, size_t headerLength, uint32_t records,
                   uint16_t recordLength) {
  RewriteState& rs = RewriteVars();
  int count = static_cast<int>(headerLength / dbf::kFieldDescriptorSize) - 1;
  uint32_t offset = 0;
  uint16_t width = 0;
  if (records == 0) {
    rs.mode = 0;
  } else {
    int n = count < 4 ? count : 4;
    for (int i = 0; i < n; ++i) {
      const uint8_t* d = header + dbf::FieldDescriptorOffset(i);
      uint8_t length = d[dbf::kFieldLengthOffset];
      if (rs.fieldLengthLogOnce) {
        FixedString<dbf::kFieldNameWidth + 1> name;
        name.Assign(
            std::string_view(reinterpret_cast<const char*>(d + dbf::kFieldNameOffset),
                             strnlen(reinterpret_cast<const char*>(d), dbf::kFieldNameWidth)));
        LogPrint("  len: %d; %s", length, name.c_str());
      }
      if (i < 3) {
        offset += length;
      } else {
        width = length;
      }
    }
    rs.fieldLengthLogOnce = false;
  }
  LogPrint("=== #fld: %d; #rec %ld; recLen %d; off: %ld", count, records, recordLength, offset);
  rs.numberOffset = offset;
  rs.numberWidth = width;
  if (rs.mode == 1 && count < 4) {
    LogPrint("=== %d fields, no fourth field: event handles not renumbered", count);
    rs.mode = 0;
  } else if (rs.mode == 1 &&
             (width == 0 || dbf::kFirstFieldInRecord + offset + width > recordLength)) {
    LogPrint(
        "=== number field (off: %ld, width %d) outside the record: event handles not "
        "renumbered",
        offset, width);
    rs.mode = 0;
  }
}

}  // namespace

int16_t RewriteDbfFile(const char* src, const char* dst, const char* oldPrefix,
                       const char* newPrefix) {
  RewriteState& rs = RewriteVars();
  DbfTable* table = OpenDbfTable(src, kOpenReadOnly);
  if (table == nullptr) return ReportFileError('o', src);
  rs.currentTable = table;

  const uint16_t headerLength = table->headerLength();
  const uint16_t recordLength = table->recordLength();
  const uint32_t records = table->recordCount();
  char* record = nullptr;
  uint8_t* header = nullptr;
  int16_t status = 0;
  auto finish = [&](int16_t result) {
    CloseDbfTable(table);
    rs.currentTable = nullptr;
    if (record != nullptr) Sys().windows->Release(record);
    if (header != nullptr) Sys().windows->Release(header);
    return result;
  };

  if (!dbf::HeaderLengthHoldsHeader(headerLength)) {
    LogFailure("table [%s]: header length %d cannot hold a header", src, headerLength);
    return finish(-1);
  }
  if (!dbf::RecordLengthHoldsRecords(recordLength, records)) {
    LogFailure("table [%s]: record length 0 for %ld records", src, records);
    return finish(-1);
  }

  record = static_cast<char*>(Sys().windows->Allocate(recordLength + 2u));
  header = static_cast<uint8_t*>(Sys().windows->Allocate(headerLength));
  if (record == nullptr || header == nullptr) return finish(-1);

  if (FileSeek(table->handle, 0, kSEEK_SET) != 0) return finish(-1);
  if (ReadFull(table->handle, header, headerLength) != headerLength) {
    LogFailure("table [%s]: header of %d bytes ends early", src, headerLength);
    return finish(-1);
  }

  if (rs.mode == 1) AnalyseFields(header, headerLength, records, recordLength);

  const int out = rs.dstHandle;
  if (FileWrite(out, header, headerLength) != headerLength) {
    return finish(ReportFileError('w', dst));
  }

  std::string_view oldView(oldPrefix);
  std::string_view newView(newPrefix);
  const bool rewritePaths = !oldView.empty() && oldView.find(' ') == std::string_view::npos;
  if (!rewritePaths) {
    LogFailure("old prefix [%s] empty or holding a blank: paths of %s copied unchanged", oldPrefix,
               src);
  }

  for (uint32_t n = 0; n < records; ++n) {
    int64_t got = ReadFull(table->handle, record, recordLength);
    if (got != recordLength) {
      LogPrint("table [%s] ends after %ld of %ld records", src, n, records);
      if (got >= 0) SetLastError(0);
      return finish(ReportFileError('r', src));
    }
    record[recordLength] = '\0';
    // A deleted record is carried over as it stands, so the record count of the copied header
    // stays true.
    if (record[dbf::kDeletionFlagOffset] != dbf::kDeletedRecord) {
      if (rewritePaths) RewriteRecordPaths(*table, record, recordLength, oldView, newView);
      if (rs.mode == 1 && State().lcfCount != 0) RenumberRecord(record, recordLength);
    }
    if (FileWrite(out, record, recordLength) != recordLength) {
      return finish(ReportFileError('w', dst));
    }
  }
  const uint8_t eof = dbf::kEndOfFile;
  FileWrite(out, &eof, 1);  // as the client's own writer does, the marker is not verified
  return finish(status);
}

}  // namespace zvmig
