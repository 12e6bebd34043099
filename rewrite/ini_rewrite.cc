#include "rewrite/ini_rewrite.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_search.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "rewrite/path_replacement.h"
#include "rewrite/rewrite_state.h"

namespace zvmig {

namespace {

// Writes the bytes in pieces the file layer takes (its counts are 32-bit); false when a write
// came back short. Every piece is checked, not only the last: a full disk met by an earlier
// piece would otherwise leave a cut file behind a status of 0.
bool WriteAll(int fd, const char* data, size_t size) {
  constexpr size_t kChunk = size_t{1} << 30;
  while (size > 0) {
    uint32_t n = static_cast<uint32_t>(size < kChunk ? size : kChunk);
    if (FileWrite(fd, data, n) != static_cast<int>(n)) return false;
    data += n;
    size -= n;
  }
  return true;
}

// The rewritten text gathered in a buffer and written a buffer at a time, so that the file
// layer sees a few large writes rather than two small ones per rewritten line.
class GatheredOutput {
 public:
  GatheredOutput(int fd, char* buffer, size_t capacity)
      : fd_(fd), buffer_(buffer), capacity_(capacity) {}

  // Adds size bytes; false when a write they made necessary failed. A stretch at least as long
  // as the buffer goes out as it stands.
  bool Put(const char* data, size_t size) {
    if (size <= capacity_ - used_) {
      std::memcpy(buffer_ + used_, data, size);
      used_ += size;
      return true;
    }
    if (!Flush()) return false;
    if (size >= capacity_) return WriteAll(fd_, data, size);
    std::memcpy(buffer_, data, size);
    used_ = size;
    return true;
  }
  // Room for size bytes (at most the capacity) behind what is gathered, for Used to add; null
  // when the write that made the room failed.
  char* Room(size_t size) {
    if (size > capacity_ - used_ && !Flush()) return nullptr;
    return buffer_ + used_;
  }
  void Used(size_t size) { used_ += size; }
  // Writes what is gathered.
  bool Flush() {
    bool ok = WriteAll(fd_, buffer_, used_);
    used_ = 0;
    return ok;
  }

 private:
  int fd_;
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace

std::string_view NewUserName() {
  std::string_view newUser = State().newUserDir.view();
  if (!newUser.empty() && newUser.front() == '/') newUser.remove_prefix(1);
  return newUser;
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

// The source read a window at a time: the window holds the file's bytes [start, end) and moves
// on as the writer is done with them. It grows (doubling) only when one line that holds an old
// path is longer than it, so memory stays about one read's worth whatever the file's length.
class IniWindow {
 public:
  IniWindow(int fd, size_t length) : fd_(fd), left_(length), atEnd_(length == 0) {}
  ~IniWindow() {
    if (data_ != nullptr) Sys().windows->Release(data_);
  }
  IniWindow(const IniWindow&) = delete;
  IniWindow& operator=(const IniWindow&) = delete;

  // The first window: the whole file when it is short (then exactly its length and two bytes
  // are asked for), a read's worth otherwise. False when the memory is lacking.
  bool Allocate() {
    capacity_ = left_ < kIniReadChunk ? left_ + 2 : kIniReadChunk;
    data_ = static_cast<char*>(Sys().windows->Allocate(capacity_));
    return data_ != nullptr;
  }

  const char* data() const { return data_; }
  size_t size() const { return end_ - start_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  bool atEnd() const { return atEnd_; }
  bool noMemory() const { return noMemory_; }

  // Drops the bytes before from (start <= from <= end) and reads on; false when the read
  // failed or the window had to grow and could not (noMemory tells which).
  bool MoveTo(size_t from) {
    const size_t keep = end_ - from;
    if (keep > 0 && from > start_) std::memmove(data_, data_ + (from - start_), keep);
    start_ = from;
    if (keep == capacity_ && !Grow()) return false;
    return Read();
  }
  // Reads into the room behind the window: the file's length as it was at the open, or until
  // the file ends sooner (it became shorter while we read it: what is there is taken).
  bool Read() {
    while (!atEnd_ && size() < capacity_) {
      size_t want = std::min(capacity_ - size(), left_);
      uint32_t n = static_cast<uint32_t>(std::min(want, size_t{1} << 30));
      int r = FileRead(fd_, data_ + size(), n);
      if (r < 0) return false;
      end_ += static_cast<size_t>(r);
      left_ -= static_cast<size_t>(r);
      if (r == 0 || left_ == 0) atEnd_ = true;
      if (static_cast<uint32_t>(r) < n) break;  // take what came; the caller asks again
    }
    return true;
  }

 private:
  bool Grow() {
    char* bigger = static_cast<char*>(Sys().windows->Allocate(capacity_ * 2));
    if (bigger == nullptr) {
      noMemory_ = true;
      return false;
    }
    std::memcpy(bigger, data_, size());
    Sys().windows->Release(data_);
    data_ = bigger;
    capacity_ *= 2;
    return true;
  }

  int fd_;
  size_t left_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  bool noMemory_ = false;
};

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
  size_t length = static_cast<size_t>(fileLength);
  IniWindow in(fd, length);
  // The output grows by at most a replacement at a time; a small file needs no large buffer.
  const size_t capacity = std::min(kIniOutputBuffer, length + WorkBuffer::kBufferSize + 512);
  char* buffer = !in.Allocate() ? nullptr : static_cast<char*>(Sys().windows->Allocate(capacity));
  if (buffer == nullptr) {
    FileClose(fd);
    return LogMessage(kMsgNoMemory);
  }

  const int out = RewriteVars().dstHandle;
  std::string_view old(oldPrefix);
  std::string_view prefix(newPrefix);
  const PathReplacer replacer(prefix, NewUserName());
  if (old.empty()) LogFailure("empty old prefix: %s copied unchanged", src);

  GatheredOutput output(out, buffer, capacity);
  const ByteSearch search(old);
  const ByteSearch lineEnds("\r\n");
  // Positions are the file's; the text is handled by its length, so a zero byte inside the
  // file is carried like any other. What lies before copyPos has gone to the output; the
  // search for the next old path goes on from scanPos.
  size_t copyPos = 0;
  size_t scanPos = 0;
  bool readFailed = !in.Read();
  bool writeFailed = false;
  // Sends out the text before to and moves the window there.
  auto moveOn = [&](size_t to) {
    if (!output.Put(in.data() + (copyPos - in.start()), to - copyPos)) {
      writeFailed = true;
      return false;
    }
    copyPos = to;
    if (!in.MoveTo(to)) {
      readFailed = true;
      return false;
    }
    return true;
  };
  while (!old.empty() && !readFailed) {
    const char* text = in.data();
    const size_t base = in.start();
    size_t match = search.Find(text, in.size(), scanPos - base);
    if (match == std::string_view::npos) {
      if (in.atEnd()) break;
      // No old path begins before its last old.size() - 1 bytes but may run across them.
      size_t keep = in.size() >= old.size() ? in.end() - (old.size() - 1) : base;
      if (!moveOn(std::max(keep, scanPos))) break;
      scanPos = std::max(scanPos, in.start());
      continue;
    }
    size_t lineEnd = lineEnds.Find(text, in.size(), match);
    if (lineEnd == std::string_view::npos) {
      if (in.atEnd()) break;  // an old path on an unended last line stays
      // The line goes on past the window: read on with the match at the window's start.
      if (!moveOn(base + match)) break;
      scanPos = base + match;
      continue;
    }
    if (lineEnd == match) {
      // An old prefix that begins with the line end leaves no path to rewrite; searching again
      // from the line end would find the same match for ever.
      scanPos = base + match + 1;
      continue;
    }
    if (!output.Put(text + (copyPos - base), match - (copyPos - base))) {
      writeFailed = true;
      break;
    }
    std::string_view piece(text + match, lineEnd - match);
    ReplacementPlan plan = replacer.Plan(piece, old.size());
    if (plan.length > WorkBuffer::kMaxLength) {
      LogPathKept(piece, plan.length, WorkBuffer::kMaxLength);
      copyPos = base + match;  // the old piece goes out with the following text
    } else {
      char* at = output.Room(plan.length);
      if (at == nullptr) {
        writeFailed = true;
        break;
      }
      PathReplacer::Write(plan, at);
      output.Used(plan.length);
      copyPos = base + lineEnd;
    }
    scanPos = base + lineEnd;
  }
  // The rest goes out as it stands, read on to the end when the search stopped sooner.
  while (!readFailed && !writeFailed) {
    if (!output.Put(in.data() + (copyPos - in.start()), in.end() - copyPos)) {
      writeFailed = true;
      break;
    }
    copyPos = in.end();
    if (in.atEnd()) break;
    if (!in.MoveTo(copyPos)) readFailed = true;
  }
  if (!readFailed && !writeFailed && !output.Flush()) writeFailed = true;

  Sys().windows->Release(buffer);
  FileClose(fd);
  if (readFailed) {
    if (in.noMemory()) return LogMessage(kMsgNoMemory);
    return ReportFileError('r', src);
  }
  if (writeFailed) return ReportFileError('w', dst);
  return 0;
}

}  // namespace zvmig
