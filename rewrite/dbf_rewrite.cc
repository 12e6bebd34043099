#include "rewrite/dbf_rewrite.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_search.h"
#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "rewrite/dbf_format.h"
#include "rewrite/dbf_reader.h"
#include "rewrite/dbf_table.h"
#include "rewrite/ini_rewrite.h"
#include "rewrite/path_replacement.h"
#include "rewrite/rewrite_state.h"

namespace zvmig {

namespace {

// Reads count bytes unless the file ends or fails first: the count read, *failed telling a
// failure from the end of the file.
uint32_t ReadUpTo(int fd, char* buffer, uint32_t count, bool* failed) {
  uint32_t got = 0;
  *failed = false;
  while (got < count) {
    int n = FileRead(fd, buffer + got, count - got);
    if (n < 0) {
      *failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  return got;
}

// Fills fieldEnd (recordLength entries) with the end of the region each byte of a record
// belongs to: the deletion flag is a region of its own, each field one, and bytes no
// descriptor covers form one region up to the record's end. A field that the descriptors make
// longer than the record ends with it.
void MapFieldEnds(const DbfTable& table, size_t recordLength, uint16_t* fieldEnd) {
  size_t s = 0;
  auto fill = [&](size_t e) {
    for (; s < e; ++s) fieldEnd[s] = static_cast<uint16_t>(e);
  };
  fill(std::min(dbf::kFirstFieldInRecord, recordLength));
  for (int i = 0; i < table.fieldCount && s < recordLength; ++i) {
    fill(std::min(s + table.fieldLength(i), recordLength));
  }
  fill(recordLength);
}

// The old path that begins at p with the old prefix (m bytes) and may run to limit: where it
// ends (at the first blank or zero byte from m on, else at limit) and where in it the user
// segment sep "USER" sep first begins at or after from (from <= m; npos for nowhere), found in
// one pass. Bytes up to readable may be read; those past limit are not looked at.
struct PathShape {
  size_t length;
  size_t segment;
};
// (Made for each separator, so that its vector is a constant.)
template <char sep>
PathShape ShapePath(const char* p, size_t m, size_t limit, const char* readable, size_t from) {
  PathShape shape{limit, std::string_view::npos};
  // The segment is sep "USER" sep: it holds no blank or zero byte, so a path never ends inside
  // one, and one that begins before the path's end lies in the path whole.
  auto segmentAt = [&](size_t i) {
    return i + 6 <= limit && p[i] == sep && p[i + 5] == sep &&
           std::memcmp(p + i + 1, "USER", 4) == 0;
  };
  size_t q = from;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i zero = _mm_setzero_si128();
  const __m128i sepv = _mm_set1_epi8(sep);
  // Sixteen positions at a time, as long as their segment's last bytes can be read.
  while (q < limit && readable - (p + q) >= 21) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q + 5));
    unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, zero))));
    if (q < m) stop = m - q >= 16 ? 0 : stop & (0xFFFFu << (m - q));
    if (limit - q < 16) stop &= (1u << (limit - q)) - 1;
    if (stop != 0) shape.length = q + static_cast<size_t>(__builtin_ctz(stop));
    if (shape.segment == std::string_view::npos) {
      unsigned candidates = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, sepv), _mm_cmpeq_epi8(w, sepv))));
      for (; candidates != 0; candidates &= candidates - 1) {
        const size_t i = q + static_cast<size_t>(__builtin_ctz(candidates));
        if (i >= shape.length || i + 6 > limit) break;
        if (std::memcmp(p + i + 1, "USER", 4) == 0) {
          shape.segment = i;
          break;
        }
      }
    }
    if (stop != 0) return shape;
    q += 16;
  }
#else
  (void)readable;
#endif
  for (; q < limit; ++q) {
    if (q >= m && (p[q] == ' ' || p[q] == '\0')) {
      shape.length = q;
      return shape;
    }
    if (shape.segment == std::string_view::npos && segmentAt(q)) shape.segment = q;
  }
  return shape;
}

// Where a path that runs at least to from (from <= limit) ends: at the first blank or zero byte
// at or after from, else at limit. Bytes up to readable may be read; those past limit are not
// looked at.
size_t PathEnd(const char* p, size_t from, size_t limit, const char* readable) {
  size_t q = from;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i zero = _mm_setzero_si128();
  for (; q < limit && readable - (p + q) >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + q));
    unsigned stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, zero))));
    if (limit - q < 16) stop &= (1u << (limit - q)) - 1;
    if (stop != 0) return q + static_cast<size_t>(__builtin_ctz(stop));
  }
#else
  (void)readable;
#endif
  for (; q < limit; ++q) {
    if (p[q] == ' ' || p[q] == '\0') return q;
  }
  return limit;
}

// Whether the user segment sep "USER" sep lies at p + at, all of it before limit.
[[gnu::always_inline]] inline bool IsUserSegmentAt(const char* p, size_t at, size_t limit,
                                                   char sep) {
  return limit >= at + 6 && p[at] == sep && p[at + 5] == sep &&
         std::memcmp(p + at + 1, "USER", 4) == 0;
}

// Rewrites the paths of records held side by side in memory, each within its own field: one
// search runs over all of them, and each replacement is written where the old path stands.
class RecordPaths {
 public:
  // fieldEnd: the record's regions as MapFieldEnds gives them.
  RecordPaths(const uint16_t* fieldEnd, uint32_t recordLength, std::string_view oldPrefix,
              std::string_view newPrefix)
      : fieldEnd_(fieldEnd),
        recordLength_(recordLength),
        oldPrefix_(oldPrefix),
        newPrefix_(newPrefix),
        replacer_(newPrefix, NewUserName()),
        search_(oldPrefix),
        sameLength_(oldPrefix.size() == newPrefix.size()),
        keepUser_(NewUserName().empty()),
        slashFrom_(SegmentMayBeginIn(oldPrefix, kSlashUserSegment) ? 0 : oldPrefix.size()),
        backslashFrom_(SegmentMayBeginIn(oldPrefix, kBackslashUserSegment) ? 0 : oldPrefix.size()) {
  }

  // Every path that begins with the old prefix in the live records of [records, records +
  // count * record length). A record's paths are found and rewritten as if it were alone: a
  // prefix that runs into the next record is none, and the search goes on inside a rewritten
  // record from behind its new prefix.
  void Rewrite(char* records, uint32_t count) {
    const size_t size = size_t{count} * recordLength_;
    recordsEnd_ = records + size;
    size_t pos = 0;
    size_t start = 0;  // the record of the last hit
    size_t end = 0;
    for (;;) {
      size_t hit = search_.Find(records, size, pos);
      if (hit == ByteSearch::npos) return;
      if (hit >= end) {
        if (hit - end < recordLength_) {
          start = end;  // the next record, the common case: no division
        } else {
          // A batch is less than 4 GiB long.
          start = hit - static_cast<uint32_t>(hit) % recordLength_;
        }
        end = start + recordLength_;
      }
      char* record = records + start;
      size_t match = hit - start;
      if (record[dbf::kDeletionFlagOffset] == dbf::kDeletedRecord ||
          match + oldPrefix_.size() > recordLength_) {
        // A deleted record is carried over as it stands; a prefix running into the next
        // record leaves none that begins later in this one.
        pos = end;
        continue;
      }
      pos = start + RewriteAt(record, match);
    }
  }

 private:
  // Rewrites the path of record that begins with the old prefix at match; the position in the
  // record where the search goes on.
  [[gnu::always_inline]] size_t RewriteAt(char* record, size_t match) {
    const size_t fieldEnd = fieldEnd_[match];
    if (match + oldPrefix_.size() > fieldEnd) {
      // The prefix runs across a field boundary: no path of one field begins here.
      return match + 1;
    }
    // The old path runs to the first blank (or zero byte of a zero-filled field) or to the end
    // of its field.
    const char* const p = record + match;
    const size_t m = oldPrefix_.size();
    const size_t limit = fieldEnd - match;
    const char sep = m < limit && p[m] == '/' ? '/' : '\\';
    const size_t from = sep == '/' ? slashFrom_ : backslashFrom_;
    PathShape shape;
    if (keepUser_ && from == m && IsUserSegmentAt(p, m, limit, sep)) {
      // The common layout: the user segment right behind the old prefix, where no segment can
      // begin sooner; only the path's end is left to find.
      shape = {PathEnd(p, m + kSlashUserSegment.size(), limit, recordsEnd_), m};
    } else {
      shape = sep == '/' ? ShapePath<'/'>(p, m, limit, recordsEnd_, from)
                         : ShapePath<'\\'>(p, m, limit, recordsEnd_, from);
    }
    if (sameLength_ && shape.length <= kMaxTablePath &&
        (shape.segment == std::string_view::npos || (keepUser_ && shape.segment == m))) {
      // The replacement is the new prefix and the rest of the path behind the old one, as long
      // as the old path: only the prefix changes.
      CopyShort(record + match, newPrefix_.data(), m);
      return match + (m == 0 ? 1 : m);
    }
    return Replace(record, match, shape);
  }

  // The rest of RewriteAt, for a replacement that moves the rest of the path or is kept.
  [[gnu::noinline]] size_t Replace(char* record, size_t match, PathShape shape) {
    const size_t fieldEnd = fieldEnd_[match];
    const size_t pathEnd = match + shape.length;
    std::string_view oldPath(record + match, shape.length);

    ReplacementPlan plan = replacer_.PlanAt(oldPath, oldPrefix_.size(), shape.segment);
    const size_t needed = plan.length;
    const size_t room = fieldEnd - match;
    if (needed > kMaxTablePath || needed > room) [[unlikely]] {
      KeepOldPath(oldPath, needed, room);
      return pathEnd;
    }
    PathReplacer::Write(plan, record + match);
    if (match + needed < pathEnd) {
      std::memset(record + match + needed, ' ', pathEnd - match - needed);
    }
    return match + (newPrefix_.empty() ? 1 : newPrefix_.size());
  }

  // Logs why the replacement of oldPath (needed characters) is not written where the old path
  // stands, with room characters to its field's end.
  [[gnu::noinline]] void KeepOldPath(std::string_view oldPath, size_t needed, size_t room) const {
    if (needed > WorkBuffer::kMaxLength) {
      LogPathKept(oldPath, needed, WorkBuffer::kMaxLength);
    } else if (needed > kMaxTablePath) {
      // A longer path is of no use to the client, and a cut one names another file: the old
      // path stays.
      WorkBuffer replacement;
      BuildReplacementPath(&replacement, oldPath, oldPrefix_.size(), newPrefix_);
      LogFailure("path [%s] too long; len=%d", replacement.c_str(), static_cast<int>(needed));
      LogPathKept(oldPath, needed, kMaxTablePath);
    } else {
      LogPathKept(oldPath, needed, room);
    }
  }

  const uint16_t* const fieldEnd_;
  const uint32_t recordLength_;
  const std::string_view oldPrefix_;
  const std::string_view newPrefix_;
  const PathReplacer replacer_;
  const ByteSearch search_;
  const bool sameLength_;  // the new prefix as long as the old
  const bool keepUser_;    // no user migrated yet: a path keeps its user name
  // Where the first user segment of a path is looked for from (0, or the old prefix's end
  // when no segment can begin inside it), for each kind of segment.
  const size_t slashFrom_;
  const size_t backslashFrom_;
  const char* recordsEnd_ = nullptr;  // of the records being rewritten
};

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
  char* buffer = nullptr;
  auto finish = [&](int16_t result) {
    CloseDbfTable(table);
    rs.currentTable = nullptr;
    if (buffer != nullptr) Sys().windows->Release(buffer);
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

  // One buffer: the map of the record's fields, the header, then as many whole records as
  // kTableBuffer holds (at least one), or all of a smaller table. Records are read, rewritten
  // where they lie and written a buffer at a time.
  // A header may claim more records than the file holds: the buffer is not made larger than
  // what the file has past its header, plus one record, so the first read still comes up
  // short where the records end, as it would in a buffer sized by the claim.
  uint32_t perBatch = 0;
  if (recordLength != 0) {
    perBatch = static_cast<uint32_t>(std::max<size_t>(1, kTableBuffer / recordLength));
    perBatch = std::min(perBatch, records);
    const int64_t length = FileLength(table->handle);
    if (length >= 0) {
      const uint64_t held = static_cast<uint64_t>(length) > headerLength
                                ? (static_cast<uint64_t>(length) - headerLength) / recordLength
                                : 0;
      if (held < perBatch) perBatch = static_cast<uint32_t>(held + 1);
    }
  }
  const size_t mapBytes = sizeof(uint16_t) * recordLength;
  buffer = static_cast<char*>(
      Sys().windows->Allocate(mapBytes + headerLength + size_t{perBatch} * recordLength));
  if (buffer == nullptr) return finish(-1);
  uint16_t* const fieldEnd = reinterpret_cast<uint16_t*>(buffer);
  char* const header = buffer + mapBytes;
  char* const batch = header + headerLength;
  MapFieldEnds(*table, recordLength, fieldEnd);

  bool readFailed = false;
  if (FileSeek(table->handle, 0, kSEEK_SET) != 0) return finish(-1);
  if (ReadUpTo(table->handle, header, headerLength, &readFailed) != headerLength) {
    LogFailure("table [%s]: header of %d bytes ends early", src, headerLength);
    return finish(-1);
  }

  if (rs.mode == 1) {
    AnalyseFields(reinterpret_cast<const uint8_t*>(header), headerLength, records, recordLength);
  }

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
  const bool renumber = rs.mode == 1 && State().lcfCount != 0;
  RecordPaths paths(fieldEnd, recordLength, oldView, newView);

  for (uint32_t n = 0; n < records;) {
    const uint32_t wanted = std::min(perBatch, records - n);
    const uint32_t got = ReadUpTo(table->handle, batch, wanted * recordLength, &readFailed);
    const uint32_t whole = got / recordLength;
    if (renumber) {
      // Record by record, so each one's log lines come together as they always have.
      for (uint32_t i = 0; i < whole; ++i) {
        char* record = batch + size_t{i} * recordLength;
        if (record[dbf::kDeletionFlagOffset] == dbf::kDeletedRecord) continue;
        if (rewritePaths) paths.Rewrite(record, 1);
        RenumberRecord(record, recordLength);
      }
    } else if (rewritePaths) {
      paths.Rewrite(batch, whole);
    }
    const uint32_t bytes = whole * recordLength;
    if (bytes != 0 && FileWrite(out, batch, bytes) != static_cast<int>(bytes)) {
      return finish(ReportFileError('w', dst));
    }
    n += whole;
    if (whole != wanted) {
      LogPrint("table [%s] ends after %ld of %ld records", src, n, records);
      if (!readFailed) SetLastError(0);
      return finish(ReportFileError('r', src));
    }
  }
  const uint8_t eof = dbf::kEndOfFile;
  FileWrite(out, &eof, 1);  // as the client's own writer does, the marker is not verified
  return finish(0);
}

}  // namespace zvmig
