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
  std::string old(piece);
  LogFailure("path [%.200s] not rewritten: its replacement needs %ld characters, %ld fit; kept",
             old.c_str(), static_cast<int32_t>(needed), static_cast<int32_t>(room));
}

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
  char* text = static_cast<char*>(Sys().windows->Allocate(length + 2));
  // The output grows by at most a replacement at a time; a small file needs no large buffer.
  const size_t capacity = std::min(kIniOutputBuffer, length + WorkBuffer::kBufferSize + 512);
  char* buffer = text == nullptr ? nullptr : static_cast<char*>(Sys().windows->Allocate(capacity));
  if (buffer == nullptr) {
    if (text != nullptr) Sys().windows->Release(text);
    FileClose(fd);
    return LogMessage(kMsgNoMemory);
  }
  // The text is handled by its length: a zero byte inside the file is carried like any other.
  size_t got = 0;
  bool readFailed = false;
  while (got < length) {
    size_t want = length - got;
    uint32_t n = static_cast<uint32_t>(want < (size_t{1} << 30) ? want : (size_t{1} << 30));
    int r = FileRead(fd, text + got, n);
    if (r < 0) {
      readFailed = true;
      break;
    }
    if (r == 0) break;  // the file became shorter while we read it: take what is there
    got += static_cast<size_t>(r);
  }
  text[got] = '\0';
  if (readFailed) {
    int16_t status = ReportFileError('r', src);
    Sys().windows->Release(buffer);
    Sys().windows->Release(text);
    FileClose(fd);
    return status;
  }

  const int out = RewriteVars().dstHandle;
  std::string_view all(text, got);
  std::string_view old(oldPrefix);
  std::string_view prefix(newPrefix);
  const PathReplacer replacer(prefix, NewUserName());
  if (old.empty()) LogFailure("empty old prefix: %s copied unchanged", src);

  GatheredOutput output(out, buffer, capacity);
  const ByteSearch search(old);
  const ByteSearch lineEnds("\r\n");
  size_t copyPos = 0;
  size_t scanPos = 0;
  bool writeFailed = false;
  while (!old.empty()) {
    size_t match = search.Find(text, got, scanPos);
    if (match == std::string_view::npos) break;
    size_t lineEnd = lineEnds.Find(text, got, match);
    if (lineEnd == std::string_view::npos) break;  // an old path on an unended last line stays
    if (lineEnd == match) {
      // An old prefix that begins with the line end leaves no path to rewrite; searching again
      // from the line end would find the same match for ever.
      scanPos = match + 1;
      continue;
    }
    if (!output.Put(text + copyPos, match - copyPos)) {
      writeFailed = true;
      break;
    }
    std::string_view piece = all.substr(match, lineEnd - match);
    ReplacementPlan plan = replacer.Plan(piece, old.size());
    if (plan.length > WorkBuffer::kMaxLength) {
      LogPathKept(piece, plan.length, WorkBuffer::kMaxLength);
      copyPos = match;  // the old piece goes out with the following text
    } else {
      char* at = output.Room(plan.length);
      if (at == nullptr) {
        writeFailed = true;
        break;
      }
      PathReplacer::Write(plan, at);
      output.Used(plan.length);
      copyPos = lineEnd;
    }
    scanPos = lineEnd;
  }
  if (!writeFailed && !(output.Put(text + copyPos, got - copyPos) && output.Flush())) {
    writeFailed = true;
  }

  Sys().windows->Release(buffer);
  Sys().windows->Release(text);
  FileClose(fd);
  if (writeFailed) return ReportFileError('w', dst);
  return 0;
}

}  // namespace zvmig
