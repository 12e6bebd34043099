#include "rewrite/ini_rewrite.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_search.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "rewrite/path_replacement.h"
#include "rewrite/rewrite_state.h"

namespace zvmig {

std::string_view NewUserName() {
  std::string_view newUser = State().newUserDir.view();
  if (!newUser.empty() && newUser.front() == '/') newUser.remove_prefix(1);
  return newUser;
}

bool SegmentMayBeginIn(std::string_view old, std::string_view segment) {
  for (size_t at = 0; at < old.size(); ++at) {
    const size_t n = std::min(segment.size(), old.size() - at);
    if (old.substr(at, n) == segment.substr(0, n)) return true;
  }
  return false;
}

size_t BuildReplacementPath(WorkBuffer* output, std::string_view piece, size_t oldLength,
                            std::string_view newPrefix) {
  output->Clear();
  ReplacementPlan plan = PathReplacer(newPrefix, NewUserName()).Plan(piece, oldLength);
  if (plan.length > WorkBuffer::kMaxLength) return plan.length;
  for (size_t i = 0; i < plan.heads; ++i) output->Append(plan.head[i]);
  output->Append(plan.tail);
  return plan.length;
}

void LogPathKept(std::string_view piece, size_t needed, size_t room) {
  // The entry shows the path's first 200 characters as logged (a control byte as its four-
  // character escape), which come from its first 200 bytes at most: the rest of a long path
  // (a table field runs to its record's end) need not be copied and looked through.
  constexpr size_t kShown = 200;
  char old[kShown + 1];
  const size_t n = std::min(piece.size(), kShown);
  if (n > 0) std::memcpy(old, piece.data(), n);
  old[n] = '\0';
  LogFailure("path [%.200s] not rewritten: its replacement needs %ld characters, %ld fit; kept",
             old, static_cast<int32_t>(needed), static_cast<int32_t>(room));
}

namespace {

// The source and the rewritten text in one buffer. The source is read into it a window at a
// time, and the output is made in place: [begin_, out_) is rewritten text ready to go, the
// source's bytes from copy_ on are still to be handled, and out_ <= copy_ always. A path
// replaced by one of the same length is overwritten where it is, and as long as every
// replacement so far kept the lengths even, the text between paths is never moved. A longer
// replacement eats into the room between out_ and copy_; when that room is too small, the
// rewritten text is written out and begins again at the buffer's beginning. The window
// of source begins kSlack bytes into the buffer, so that room after such a write is at least
// kSlack bytes, more than any replacement (at most WorkBuffer::kMaxLength) can take.
//
// The window grows (doubling) only when one line that holds an old path is longer than it, so
// memory stays about one read's worth whatever the file's length.
class IniBuffer {
 public:
  static constexpr size_t kSlack = size_t{16} << 10;
  static_assert(kSlack > WorkBuffer::kBufferSize);

  IniBuffer(int fd, int out, size_t length) : fd_(fd), out_fd_(out), left_(length) {
    atEnd_ = length == 0;
  }
  ~IniBuffer() {
    if (data_ != nullptr) Sys().windows->Release(data_);
  }
  IniBuffer(const IniBuffer&) = delete;
  IniBuffer& operator=(const IniBuffer&) = delete;

  // The buffer for the first window: the whole file when it is short, a read's worth
  // otherwise. False when the memory is lacking.
  bool Allocate() {
    capacity_ = kSlack + (left_ < kIniReadChunk ? left_ + 2 : kIniReadChunk);
    data_ = static_cast<char*>(Sys().windows->Allocate(capacity_));
    begin_ = out_ = copy_ = end_ = kSlack;
    return data_ != nullptr;
  }

  // Buffer indices: [copy(), end()) is the source not yet handled.
  char* data() const { return data_; }
  size_t copy() const { return copy_; }
  size_t end() const { return end_; }
  bool atEnd() const { return atEnd_; }
  bool noMemory() const { return noMemory_; }
  bool readFailed() const { return readFailed_; }
  bool writeFailed() const { return writeFailed_; }
  bool failed() const { return readFailed_ || writeFailed_ || noMemory_; }

  // Reads into the room behind the window: the file's length as it was at the open, or until
  // the file ends sooner (it became shorter while we read it: what is there is taken).
  bool Read() {
    while (!atEnd_ && end_ < capacity_) {
      size_t want = std::min(capacity_ - end_, left_);
      uint32_t n = static_cast<uint32_t>(std::min(want, size_t{1} << 30));
      int r = FileRead(fd_, data_ + end_, n);
      if (r < 0) {
        readFailed_ = true;
        return false;
      }
      end_ += static_cast<size_t>(r);
      left_ -= static_cast<size_t>(r);
      if (r == 0 || left_ == 0) atEnd_ = true;
      if (static_cast<uint32_t>(r) < n) break;  // take what came; the caller asks again
    }
    return true;
  }

  // The source up to keep (copy() <= keep <= end()) goes out as it stands with the rewritten
  // text before it; the rest moves to the window's beginning and is read on. Returns how far
  // the buffer indices of the bytes kept moved back (subtract it); false when a write or the
  // read failed or the window had to grow and could not.
  bool MoveOn(size_t keep, size_t* moved) {
    if (out_ == copy_) {
      if (!Send(data_ + begin_, keep - begin_)) return false;
    } else if (!Send(data_ + begin_, out_ - begin_) || !Send(data_ + copy_, keep - copy_)) {
      return false;
    }
    const size_t kept = end_ - keep;
    if (kept > 0 && keep != kSlack) std::memmove(data_ + kSlack, data_ + keep, kept);
    *moved = keep - kSlack;
    begin_ = out_ = copy_ = kSlack;
    end_ = kSlack + kept;
    if (end_ == capacity_ && !Grow()) return false;
    return Read();
  }

  // Puts the replacement planned for the path at match in its place: the source from copy()
  // to match goes before it, and the source from the end of what it replaces (its tail, a part
  // of the source) on stays to be handled. False when a write it made necessary failed.
  bool Replace(size_t match, const ReplacementPlan& plan) {
    const size_t tail = static_cast<size_t>(plan.tail.data() - data_);
    return Put(match, tail, plan.length - plan.tail.size(), [&](char* at) {
      for (size_t i = 0; i < plan.heads; ++i) {
        CopyShort(at, plan.head[i].data(), plan.head[i].size());
        at += plan.head[i].size();
      }
    });
  }
  // The same for a replacement that is head followed by the source from tail on.
  bool Replace(size_t match, size_t tail, std::string_view head) {
    return Put(match, tail, head.size(),
               [&](char* at) { CopyShort(at, head.data(), head.size()); });
  }

 private:
  // Replaces [match, tail) by headLength bytes that write puts at the pointer it is given.
  template <class WriteHead>
  [[gnu::always_inline]] bool Put(size_t match, size_t tail, size_t headLength, WriteHead write) {
    if (out_ + (match - copy_) + headLength > tail) {
      // Not room enough before the tail: what is rewritten goes out first.
      if (!Send(data_ + begin_, out_ - begin_)) return false;
      begin_ = out_ = 0;
    }
    if (out_ != copy_) std::memmove(data_ + out_, data_ + copy_, match - copy_);
    char* at = data_ + out_ + (match - copy_);
    write(at);
    out_ = static_cast<size_t>(at - data_) + headLength;
    copy_ = tail;
    return true;
  }

  // Writes the bytes in pieces the file layer takes (its counts are 32-bit); false when a write
  // came back short. Every piece is checked, not only the last: a full disk met by an earlier
  // piece would otherwise leave a cut file behind a status of 0.
  bool Send(const char* data, size_t size) {
    constexpr size_t kChunk = size_t{1} << 30;
    while (size > 0) {
      uint32_t n = static_cast<uint32_t>(size < kChunk ? size : kChunk);
      if (FileWrite(out_fd_, data, n) != static_cast<int>(n)) {
        writeFailed_ = true;
        return false;
      }
      data += n;
      size -= n;
    }
    return true;
  }

  bool Grow() {
    const size_t bigger = kSlack + (capacity_ - kSlack) * 2;
    char* grown = static_cast<char*>(Sys().windows->Allocate(bigger));
    if (grown == nullptr) {
      noMemory_ = true;
      return false;
    }
    std::memcpy(grown + kSlack, data_ + kSlack, end_ - kSlack);
    Sys().windows->Release(data_);
    data_ = grown;
    capacity_ = bigger;
    return true;
  }

  int fd_;
  int out_fd_;
  size_t left_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t out_ = 0;
  size_t copy_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  bool noMemory_ = false;
  bool readFailed_ = false;
  bool writeFailed_ = false;
};

// Where a line that holds an old path ends, and where the user segment first begins in it.
struct LineScan {
  size_t lineEnd = ByteSearch::npos;  // the first "\r\n" at or after the start; npos: none
  size_t segment = ByteSearch::npos;  // of the segment, before lineEnd; npos: none
};

// Whether the user segment (sep "USER" sep) lies at at, all of it before end.
[[gnu::always_inline]] inline bool IsUserSegmentAt(const char* text, size_t at, size_t end,
                                                   char sep) {
  return end - at >= 6 && text[at] == sep && text[at + 5] == sep &&
         std::memcmp(text + at + 1, "USER", 4) == 0;
}

// One pass over text from from to end that finds both the line end and the first user
// segment (sep "USER" sep) before it: the segment holds no carriage return, so one that begins
// before the line end lies inside the line. No byte at or past end is read.
[[gnu::always_inline]] inline LineScan ScanLine(const char* text, size_t from, size_t end,
                                                char sep) {
  LineScan scan;
  size_t p = from;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i separator = _mm_set1_epi8(sep);
  // Each block reads the sixteen bytes at p and those one and five bytes on.
  for (; end - p >= 21 && p < end; p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 1));
    unsigned ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(next, lf))));
    if (scan.segment == ByteSearch::npos) {
      const __m128i fifth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p + 5));
      unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(a, separator), _mm_cmpeq_epi8(fifth, separator))));
      if (ends != 0) starts &= (1u << __builtin_ctz(ends)) - 1;
      for (; starts != 0; starts &= starts - 1) {
        const size_t at = p + static_cast<size_t>(__builtin_ctz(starts));
        if (std::memcmp(text + at + 1, "USER", 4) == 0) {
          scan.segment = at;
          break;
        }
      }
    }
    if (ends != 0) {
      scan.lineEnd = p + static_cast<size_t>(__builtin_ctz(ends));
      return scan;
    }
  }
#endif
  for (; p < end; ++p) {
    if (text[p] == '\r' && end - p >= 2 && text[p + 1] == '\n') {
      scan.lineEnd = p;
      return scan;
    }
    if (scan.segment == ByteSearch::npos && IsUserSegmentAt(text, p, end, sep)) scan.segment = p;
  }
  return scan;
}

// The first "\r\n" at or after from and before end, or npos.
[[gnu::always_inline]] inline size_t FindLineEnd(const char* text, size_t from, size_t end) {
#if defined(__SSE2__)
  // The rest of a path line is mostly short: sixteen positions at a time, each block reading
  // the sixteen bytes at from and those one on.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; from < end && end - from >= 17; from += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from + 1));
    const unsigned ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(next, lf))));
    if (ends != 0) return from + static_cast<size_t>(__builtin_ctz(ends));
  }
#endif
  while (from < end) {
    const void* cr = std::memchr(text + from, '\r', end - from);
    if (cr == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - text);
    if (end - at >= 2 && text[at + 1] == '\n') return at;
    from = at + 1;
  }
  return ByteSearch::npos;
}

}  // namespace

int16_t RewriteIniFile(const char* src, const char* dst, const char* oldPrefix,
                       const char* newPrefix) {
  int fd = OpenShared(src, kOpenReadOnly, kSH_DENYNO, 0);
  if (fd < 0) return ReportFileError('o', src);

  int64_t fileLength = FileLength(fd);
  if (fileLength < 0) {
    int16_t status = ReportFileError('r', src);
    FileClose(fd);
    return status;
  }
  IniBuffer in(fd, RewriteVars().dstHandle, static_cast<size_t>(fileLength));
  if (!in.Allocate()) {
    FileClose(fd);
    return LogMessage(kMsgNoMemory);
  }

  std::string_view old(oldPrefix);
  std::string_view prefix(newPrefix);
  const PathReplacer replacer(prefix, NewUserName());
  if (old.empty()) LogFailure("empty old prefix: %s copied unchanged", src);

  const ByteSearch search(old);
  const ByteSearch lineEnds("\r\n");
  // Indices are the buffer's; the text is handled by its length, so a zero byte inside the
  // file is carried like any other. The search for the next old path goes on from scan.
  size_t scan = in.copy();
  size_t moved = 0;
  // A user segment can begin inside the old path only where the old path's end is the
  // segment's beginning; where it cannot, a line is looked through from the old path's end.
  const size_t fromSlash = SegmentMayBeginIn(old, kSlashUserSegment) ? 0 : old.size();
  const size_t fromBackslash = SegmentMayBeginIn(old, kBackslashUserSegment) ? 0 : old.size();
  // One loop, made for each kind of old prefix and user name (the kind is fixed for the
  // file): plain, an old prefix without a carriage return; keep, no user migrated yet.
  // Every failure of the buffer ends it.
  auto rewrite = [&](auto plainKind, auto keepKind) {
    constexpr bool kPlain = decltype(plainKind)::value;
    constexpr bool kKeep = decltype(keepKind)::value;
    while (true) {
      const char* text = in.data();
      size_t match = search.Find(text, in.end(), scan);
      if (match == ByteSearch::npos) {
        if (in.atEnd()) return;
        // No old path begins before the window's last old.size() - 1 bytes but may run
        // across them.
        size_t keep = in.end() - scan >= old.size() ? in.end() - (old.size() - 1) : scan;
        if (!in.MoveOn(keep, &moved)) return;
        scan = keep - moved;
        continue;
      }
      size_t lineEnd;
      size_t segment = ByteSearch::npos;
      if constexpr (kPlain) {
        // The old path holds no carriage return, so its line ends past it, and the byte
        // behind it tells which user segment to look for.
        if (in.end() - match <= old.size()) {
          lineEnd = ByteSearch::npos;
        } else {
          const bool slash = text[match + old.size()] == '/';
          const char sep = slash ? '/' : '\\';
          const size_t from = match + (slash ? fromSlash : fromBackslash);
          if (IsUserSegmentAt(text, from, in.end(), sep)) {
            // The user segment begins where the search for it would: only the line end is
            // left to find.
            segment = from;
            lineEnd = FindLineEnd(text, from + kSlashUserSegment.size(), in.end());
          } else {
            LineScan line = ScanLine(text, from, in.end(), sep);
            lineEnd = line.lineEnd;
            segment = line.segment;
          }
        }
      } else {
        lineEnd = lineEnds.Find(text, in.end(), match);
      }
      if (lineEnd == ByteSearch::npos) {
        if (in.atEnd()) return;  // an old path on an unended last line stays
        // The line goes on past the window: read on with the match at the window's start.
        if (!in.MoveOn(match, &moved)) return;
        scan = match - moved;
        continue;
      }
      if (!kPlain && lineEnd == match) {
        // An old prefix that begins with the line end leaves no path to rewrite; searching
        // again from the line end would find the same match for ever.
        scan = match + 1;
        continue;
      }
      std::string_view piece(text + match, lineEnd - match);
      if constexpr (kPlain && kKeep) {
        // The replacement is the new prefix and the line from its user segment on, or from
        // the old path's end when it has none.
        const size_t tail = segment != ByteSearch::npos ? segment : match + old.size();
        const size_t length = prefix.size() + (lineEnd - tail);
        if (length > WorkBuffer::kMaxLength) {
          LogPathKept(piece, length, WorkBuffer::kMaxLength);  // goes out as it stands
        } else if (!in.Replace(match, tail, prefix)) {
          return;
        }
      } else {
        ReplacementPlan plan =
            kPlain ? replacer.PlanAt(piece, old.size(),
                                     segment == ByteSearch::npos ? segment : segment - match)
                   : replacer.Plan(piece, old.size());
        if (plan.length > WorkBuffer::kMaxLength) {
          LogPathKept(piece, plan.length, WorkBuffer::kMaxLength);  // goes out as it stands
        } else if (!in.Replace(match, plan)) {
          return;
        }
      }
      scan = lineEnd;
    }
  };
  if (in.Read() && !old.empty()) {
    const bool plainOld = old.find('\r') == std::string_view::npos;
    const bool keepUserName = NewUserName().empty();
    if (plainOld && keepUserName) {
      rewrite(std::true_type{}, std::true_type{});
    } else if (plainOld) {
      rewrite(std::true_type{}, std::false_type{});
    } else {
      rewrite(std::false_type{}, std::false_type{});
    }
  }
  // The rest goes out as it stands, read on to the end when the search stopped sooner.
  while (!in.failed()) {
    const bool last = in.atEnd();
    if (!in.MoveOn(in.end(), &moved) || last) break;
  }

  FileClose(fd);
  if (in.noMemory()) return LogMessage(kMsgNoMemory);
  if (in.readFailed()) return ReportFileError('r', src);
  if (in.writeFailed()) return ReportFileError('w', dst);
  return 0;
}

}  // namespace zvmig
