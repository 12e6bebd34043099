#include "common/install_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zvmig/zvmig.h"

#include "common/file_ops.h"
#include "common/library_state.h"
#include "common/load_state.h"
#include "platform/platform.h"

namespace zvmig {

namespace {

constexpr size_t kMaxEntryLength = kLogEntrySize - 1;
constexpr size_t kSeparatorWidth = 70;

// The one text buffer that message lookups share; each lookup overwrites the previous text.
// Empty at load.
struct MessageTextState {
  char text[kMessageTextSize] = {};
};
char* MessageBuffer() {
  return LoadState<MessageTextState>().text;
}

int ProblemFdFromEnvironment() {
  const char* text = std::getenv(ZVMIG_PROBLEM_FD_ENV);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  long fd = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) return -1;
  return static_cast<int>(fd);
}

// The problem channel's descriptor, named by the host's environment at the load; -1 for none.
struct ProblemChannelState {
  int fd = ProblemFdFromEnvironment();
};

// One record: the kind, its length, the text. Retried on a short write; given up on an error,
// since the work that met the problem goes on either way.
void SendRecord(std::string_view kind, std::string_view text) {
  const int fd = LoadState<ProblemChannelState>().fd;
  if (fd < 0) return;
  std::string record(kind);
  record += ' ';
  record += std::to_string(text.size());
  record += '\n';
  record.append(text);
  record += '\n';
  size_t done = 0;
  while (done < record.size()) {
    ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Message ids whose entry reports progress, not a problem.
bool IsProgressMessage(int16_t id) {
  return id == kMsgProcessingUser || id == kMsgCopy;
}

// The log's handle while an entry point runs (see LogSession): opened by the first entry the
// call writes and closed when the call returns, so that a call writing many entries opens the
// log once. Outside a call every entry opens and closes it.
struct LogHandleState {
  int fd = -1;
  int sessions = 0;
};

// Room in front of an entry for the separator: a line feed, 70 '#', a line feed.
constexpr size_t kSeparatorRoom = kSeparatorWidth + 2;

// One entry (at most 499 characters) with room around it for what its write adds: the
// separator in front, the closing line feed behind. The entry is made where it is written from.
class EntryBuffer {
 public:
  char* text() { return buffer_ + kSeparatorRoom; }
  const char* text() const { return buffer_ + kSeparatorRoom; }
  size_t size() const { return size_; }
  std::string_view view() const { return {text(), size_}; }

  // The text (size characters at text()) is the entry; size is at most kMaxEntryLength.
  void SetSize(size_t size) { size_ = size; }

  // An entry of more than 499 characters, of which the buffer holds the first 499: the first
  // of them are kept and the cut marker ends it, so whoever reads the log sees that something
  // was left out.
  void Cut() {
    const std::string_view marker = kLogCutMarker;
    size_ = kMaxEntryLength - marker.size();
    std::memcpy(text() + size_, marker.data(), marker.size());
    size_ += marker.size();
  }

 private:
  char buffer_[kSeparatorRoom + kLogEntrySize + 1];
  size_t size_ = 0;
};

// Writes the separator (first entry of the load), the entry and its closing line feed in one
// write, so that other processes appending to the same file never split it. An append is
// handed to the host at once, whole: an entry written is in the file even when the process
// dies right after.
int WriteEntry(EntryBuffer* entry) {
  LibraryState& st = State();
  if (st.logPath.empty()) return kLogNotOpened;
  LogHandleState& held = LoadState<LogHandleState>();
  int fd = held.fd;
  if (fd < 0) {
    // 0x010A is a text-mode open for the C runtime the library was written for (text is its
    // default); the platform wants the text bit spelled out.
    fd = OpenShared(st.logPath.c_str(), kOpenLogAppend | kO_TEXT, kSH_DENYNO, kS_IWRITE);
    if (fd < 0) return kLogNotOpened;
    if (held.sessions > 0) held.fd = fd;
  }

  char* out = entry->text();
  size_t size = entry->size();
  if (size == 0 || out[size - 1] != '\n') out[size++] = '\n';
  if (st.firstLogWrite) {
    out -= kSeparatorRoom;
    out[0] = '\n';
    std::memset(out + 1, '#', kSeparatorWidth);
    out[kSeparatorRoom - 1] = '\n';
    size += kSeparatorRoom;
    st.firstLogWrite = false;
  }
  // Write errors on the log are not detected: the work that asked for the entry goes on.
  FileWrite(fd, out, static_cast<uint32_t>(size));
  if (held.fd != fd) FileClose(fd);
  return kLogWritten;
}

// A value logged through a placeholder (a path, a name from a file) cannot break the entry into
// lines of its own: its control bytes are written as \xNN (WinFormatVisibleV). Line feeds of the
// format stay.
std::string Visible(const char* text) {
  const FmtArg arg[] = {FmtArg(text)};
  const size_t size = WinFormatVisibleV(nullptr, 0, "%s", arg, 1);
  std::string out(size, '\0');
  WinFormatVisibleV(out.data(), size + 1, "%s", arg, 1);
  return out;
}

// Formats with the values escaped into out (size bytes): the whole length.
size_t FormatVisible(char* out, size_t size, const char* format, const FmtArg* args, size_t count) {
  return WinFormatVisibleV(out, size, format == nullptr ? "" : format, args, count);
}

// One entry as formatted, cut to fit as EntryBuffer::Cut cuts it.
class Entry : public EntryBuffer {
 public:
  Entry(const char* format, const FmtArg* args, size_t count) {
    const size_t size = FormatVisible(text(), kLogEntrySize, format, args, count);
    if (size > kMaxEntryLength) {
      Cut();
    } else {
      SetSize(size);
    }
  }
};

// text as one entry, unformatted, cut as a formatted one is.
class TextEntry : public EntryBuffer {
 public:
  explicit TextEntry(const char* text) {
    const size_t size = text != nullptr ? strnlen(text, kMaxEntryLength + 1) : 0;
    if (size > kMaxEntryLength) {
      std::memcpy(this->text(), text, kMaxEntryLength);
      Cut();
    } else {
      if (size != 0) std::memcpy(this->text(), text, size);
      SetSize(size);
    }
  }
};

}  // namespace

LogSession::LogSession() {
  ++LoadState<LogHandleState>().sessions;
}

LogSession::~LogSession() {
  LogHandleState& held = LoadState<LogHandleState>();
  if (--held.sessions > 0 || held.fd < 0) return;
  const int fd = held.fd;
  held.fd = -1;
  FileClose(fd);
}

int LogPrintV(const char* format, const FmtArg* args, size_t count) {
  Entry entry(format, args, count);
  return WriteEntry(&entry);
}

int LogText(const char* text) {
  TextEntry entry(text);
  return WriteEntry(&entry);
}

int LogFailureV(const char* format, const FmtArg* args, size_t count) {
  Entry entry(format, args, count);
  SendRecord("failure", entry.view());
  return WriteEntry(&entry);
}

void NotePassedOver(const char* reason, const char* path) {
  std::string text = reason != nullptr ? reason : "";
  text += '\t';
  text += Visible(path != nullptr ? path : "");
  SendRecord("passed", text);
}

void NoteEntryCounts(long kept, long leftOut) {
  SendRecord("entries", std::to_string(kept) + " " + std::to_string(leftOut));
}

void NoteEventHandle(uint16_t handle) {
  SendRecord("handle", std::to_string(handle));
}

const char* MessageText(unsigned id) {
  char* text = MessageBuffer();
  text[0] = '\0';
  int n = Sys().windows->LoadString(id, text, static_cast<int>(kMessageTextSize));
  if (n <= 0) text[0] = '\0';
  text[kMessageTextSize - 1] = '\0';
  return text;
}

int16_t LogMessageV(int16_t id, const FmtArg* args, size_t count) {
  const char* format = MessageText(static_cast<uint16_t>(id));
  if (IsProgressMessage(id)) {
    LogPrintV(format, args, count);
  } else {
    LogFailureV(format, args, count);
  }
  return id;
}

int LogMessageTextV(int16_t id, const FmtArg* args, size_t count) {
  // The formatted entry holds no zero byte: written whole, as LogText would write it.
  Entry entry(MessageText(static_cast<uint16_t>(id)), args, count);
  if (!IsProgressMessage(id)) SendRecord("failure", entry.view());
  return WriteEntry(&entry);
}

int16_t ReportFileError(char op, const char* path) {
  const int code = LastError();
  int16_t headId = kMsgIoFailed;
  switch (op) {
    case 'o':
      headId = kMsgOpenFailed;
      break;
    case 'r':
      headId = kMsgReadFailed;
      break;
    case 'w':
      headId = kMsgWriteFailed;
      break;
    default:
      break;
  }
  int16_t detailId = 0;
  switch (code) {
    case kENOENT:
      detailId = kMsgNotFound;
      break;
    case kEBADF:
      detailId = kMsgLocked;
      break;
    case kEACCES:
      detailId = kMsgInUse;
      break;
    case kEMFILE:
      detailId = kMsgNoHandles;
      break;
    case kENOSPC:
      detailId = kMsgNoFreeSpace;
      State().continueFlag = false;
      break;
    default:
      break;
  }

  const FmtArg pathArg[] = {FmtArg(path != nullptr ? path : "")};
  // The entry is built where it is written from: the head (what fits of it), its line feed
  // and the detail.
  EntryBuffer buffer;
  char* entry = buffer.text();
  const size_t headLength =
      FormatVisible(entry, kLogEntrySize, MessageText(static_cast<uint16_t>(headId)), pathArg, 1);
  // The detail's text stays in the message buffer until the next lookup, after this entry.
  char number[24];
  std::string_view detail;
  if (detailId != 0) {
    detail = MessageText(static_cast<uint16_t>(detailId));
  } else {
    int n = std::snprintf(number, sizeof number, "[%d]", code);
    detail = std::string_view(number, n > 0 ? static_cast<size_t>(n) : 0);
    detailId = kMsgIoFailed;
  }
  // The detail line is what the reader needs most; a very long path is what gets cut.
  const std::string_view marker = kLogCutMarker;
  size_t used = headLength;
  if (headLength + 1 + detail.size() > kMaxEntryLength) {
    // The buffer holds the head's first kMaxEntryLength characters, more than are kept.
    used = kMaxEntryLength - 1 - detail.size() - marker.size();
    std::memcpy(entry + used, marker.data(), marker.size());
    used += marker.size();
  }
  entry[used++] = '\n';
  std::memcpy(entry + used, detail.data(), detail.size());
  used += detail.size();
  const std::string_view text(entry, used);
  SendRecord("failure", text);
  // As LogText would write it: up to a zero byte, if there were one.
  buffer.SetSize(std::min(used, text.find('\0')));
  WriteEntry(&buffer);
  return detailId;
}

}  // namespace zvmig
