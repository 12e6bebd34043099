#include "rewrite/ini_rewrite.h"

#include <cstring>
#include <string>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "rewrite/rewrite_state.h"

namespace zvmig {

namespace {

constexpr std::string_view kSlashUserSegment = "/USER/";
constexpr std::string_view kBackslashUserSegment = "\\USER\\";
constexpr std::string_view kLineEnd = "\r\n";

// Position of needle in text from 'from' on, as bytes (zero bytes are ordinary bytes here).
size_t FindBytes(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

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

}  // namespace

size_t BuildReplacementPath(WorkBuffer* output, std::string_view piece, size_t oldLength,
                            std::string_view newPrefix) {
  output->Clear();
  char c = oldLength < piece.size() ? piece[oldLength] : '\0';
  std::string_view segment = c == '/' ? kSlashUserSegment : kBackslashUserSegment;
  std::string_view newUser = State().newUserDir.view();
  if (!newUser.empty() && newUser.front() == '/') newUser.remove_prefix(1);

  std::string_view parts[4];
  size_t count = 0;
  size_t at = piece.find(segment);
  if (at == std::string_view::npos) {
    parts[count++] = newPrefix;
    parts[count++] = piece.substr(oldLength < piece.size() ? oldLength : piece.size());
  } else if (newUser.empty()) {
    // No user migrated yet in this load: a path into a user's directory keeps naming that user
    // rather than losing the name.
    parts[count++] = newPrefix;
    parts[count++] = piece.substr(at);
  } else {
    size_t nameStart = at + segment.size();
    size_t nameEnd = c != '\0' ? piece.find(c, nameStart) : std::string_view::npos;
    if (nameEnd == std::string_view::npos) nameEnd = piece.find(' ', nameStart);
    if (nameEnd == std::string_view::npos) nameEnd = piece.size();
    parts[count++] = newPrefix;
    parts[count++] = segment;
    parts[count++] = newUser;
    parts[count++] = piece.substr(nameEnd);
  }

  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length += parts[i].size();
  if (length > WorkBuffer::kMaxLength) return length;
  for (size_t i = 0; i < count; ++i) output->Append(parts[i]);
  return length;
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
  if (text == nullptr) {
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
    Sys().windows->Release(text);
    FileClose(fd);
    return status;
  }

  const int out = RewriteVars().dstHandle;
  std::string_view all(text, got);
  std::string_view old(oldPrefix);
  std::string_view prefix(newPrefix);
  if (old.empty()) LogFailure("empty old prefix: %s copied unchanged", src);

  size_t copyPos = 0;
  size_t scanPos = 0;
  bool writeFailed = false;
  WorkBuffer replacement;
  while (!old.empty() && !writeFailed) {
    size_t match = FindBytes(all, old, scanPos);
    if (match == std::string_view::npos) break;
    size_t lineEnd = FindBytes(all, kLineEnd, match);
    if (lineEnd == std::string_view::npos) break;  // an old path on an unended last line stays
    if (lineEnd == match) {
      // An old prefix that begins with the line end leaves no path to rewrite; searching again
      // from the line end would find the same match for ever.
      scanPos = match + 1;
      continue;
    }
    if (!WriteAll(out, text + copyPos, match - copyPos)) {
      writeFailed = true;
      break;
    }
    std::string_view piece = all.substr(match, lineEnd - match);
    size_t needed = BuildReplacementPath(&replacement, piece, old.size(), prefix);
    if (needed > WorkBuffer::kMaxLength) {
      LogPathKept(piece, needed, WorkBuffer::kMaxLength);
      copyPos = match;  // the old piece goes out with the following text
    } else {
      if (!WriteAll(out, replacement.data(), replacement.size())) {
        writeFailed = true;
        break;
      }
      copyPos = lineEnd;
    }
    scanPos = lineEnd;
  }
  if (!writeFailed && !WriteAll(out, text + copyPos, got - copyPos)) writeFailed = true;

  Sys().windows->Release(text);
  FileClose(fd);
  if (writeFailed) return ReportFileError('w', dst);
  return 0;
}

}  // namespace zvmig
