#include "common/install_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zvmig/zvmig.h"

#include "common/file_ops.h"
#include "common/fixed_string.h"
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

// An entry that would not fit its 499 characters keeps its beginning and ends with the cut
// marker, so whoever reads the log sees that something was left out.
void FitEntry(std::string* entry) {
  if (entry->size() <= kMaxEntryLength) return;
  const std::string_view marker = kLogCutMarker;
  entry->resize(kMaxEntryLength - marker.size());
  entry->append(marker);
}

// The log's handle while an entry point runs (see LogSession): opened by the first entry the
// call writes and closed when the call returns, so that a call writing many entries opens the
// log once. Outside a call every entry opens and closes it.
struct LogHandleState {
  int fd = -1;
  int sessions = 0;
};

// Writes the separator (first entry of the load), the entry and its closing line feed in one
// write, so that other processes appending to the same file never split it. An append is
// handed to the host at once, whole: an entry written is in the file even when the process
// dies right after.
int WriteEntry(std::string_view entry) {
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

  // Separator (72) + entry (499) + line feed: the whole write fits this buffer.
  FixedString<kSeparatorWidth + 2 + kLogEntrySize + 1> out;
  if (st.firstLogWrite) {
    out.Append('\n');
    out.Append(std::string(kSeparatorWidth, '#'));
    out.Append('\n');
    st.firstLogWrite = false;
  }
  out.Append(entry);
  if (entry.empty() || entry.back() != '\n') out.Append('\n');
  // Write errors on the log are not detected: the work that asked for the entry goes on.
  FileWrite(fd, out.data(), static_cast<uint32_t>(out.size()));
  if (held.fd != fd) FileClose(fd);
  return kLogWritten;
}

// A value logged through a placeholder (a path, a name from a file) cannot break the entry into
// lines of its own: its control bytes are written as \xNN. Line feeds of the format stay.
// The bytes below 0x20 (but the terminating zero) and DEL, for strcspn: every logged value is
// looked through, and the C library looks faster than a loop of our own.
constexpr char kControlBytes[] =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F";

bool HasControlByte(const char* text) {
  return text[std::strcspn(text, kControlBytes)] != '\0';
}

// Copies text to out with its control bytes written as \xNN; out has room for four times
// text's length. Returns the end of what was written (no terminator added).
char* CopyVisible(const char* text, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char* p = text;;) {
    const size_t run = std::strcspn(p, kControlBytes);  // printable bytes, copied as they are
    std::memcpy(out, p, run);
    out += run;
    p += run;
    if (*p == '\0') break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    *out++ = '\\';
    *out++ = 'x';
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 0xF];
  }
  return out;
}

// Appends text with its control bytes written as \xNN.
void AppendVisible(const char* text, std::string* out) {
  const size_t at = out->size();
  out->resize(at + 4 * std::strlen(text));
  char* end = CopyVisible(text, out->data() + at);
  out->resize(static_cast<size_t>(end - out->data()));
}

std::string Visible(const char* text) {
  std::string out;
  out.reserve(std::strlen(text) + 12);
  AppendVisible(text, &out);
  return out;
}

// The arguments of one print as logged: a text argument with a control byte is replaced by
// its escaped form (Visible). The escaped texts share one buffer, and a print of up to
// kInline arguments copies them on the stack: a log entry is written for every path a run
// looks at, so an entry asks for as little memory as it can.
class VisibleArgs {
 public:
  VisibleArgs(const FmtArg* args, size_t count) : args_(args) {
    // Each value is looked through once: which ones need escaping (the first 64 of them) and
    // how much room their escaped texts take at most.
    uint64_t escaped = 0;
    size_t room = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!Escaped(args[i])) continue;
      if (i < 64) escaped |= uint64_t{1} << i;
      room += 4 * std::strlen(args[i].text) + 1;
    }
    if (room == 0) return;  // nothing to escape: the arguments as given
    FmtArg* safe = inline_.args;
    if (count > kInline) {
      heap_.assign(args, args + count);
      safe = heap_.data();
    } else {
      std::memcpy(static_cast<void*>(inline_.args), args, count * sizeof(FmtArg));
    }
    // Room for every escaped text at once: on the stack when they are short (a path is), else
    // one block.
    char* at = inlineText_;
    if (room > sizeof inlineText_) {
      heapText_.reset(new char[room]);
      at = heapText_.get();
    }
    for (size_t i = 0; i < count; ++i) {
      if (i < 64 ? (escaped >> i & 1) == 0 : !Escaped(args[i])) continue;
      safe[i].text = at;
      at = CopyVisible(args[i].text, at);
      *at++ = '\0';
    }
    args_ = safe;
  }
  VisibleArgs(const VisibleArgs&) = delete;
  VisibleArgs& operator=(const VisibleArgs&) = delete;

  const FmtArg* data() const { return args_; }

 private:
  static constexpr size_t kInline = 8;
  static bool Escaped(const FmtArg& arg) {
    return arg.isText && arg.text != nullptr && HasControlByte(arg.text);
  }

  const FmtArg* args_;
  // Filled only when a value is escaped: most entries have none, and are not made to pay for
  // setting up the copy.
  union InlineArgs {
    InlineArgs() {}
    FmtArg args[kInline];
  } inline_;
  static_assert(std::is_trivially_copyable_v<FmtArg> && std::is_trivially_destructible_v<FmtArg>);
  std::vector<FmtArg> heap_;
  // The escaped texts, each with its terminator: room for one 127-character path made
  // entirely of control bytes, and more.
  char inlineText_[1024];
  std::unique_ptr<char[]> heapText_;
};

// Formats with the values escaped into out (size bytes), as WinFormatV: the whole length.
size_t FormatVisible(char* out, size_t size, const char* format, const FmtArg* args, size_t count) {
  VisibleArgs shown(args, count);
  return WinFormatV(out, size, format == nullptr ? "" : format, shown.data(), count);
}

// One entry as formatted, cut to fit as FitEntry cuts it, in a buffer of its own.
class Entry {
 public:
  Entry(const char* format, const FmtArg* args, size_t count) {
    size_ = FormatVisible(text_, sizeof text_, format, args, count);
    if (size_ > kMaxEntryLength) {
      // The buffer holds the entry's first kMaxEntryLength characters: keep the first of
      // them, as FitEntry does, and end with the marker.
      const std::string_view marker = kLogCutMarker;
      size_ = kMaxEntryLength - marker.size();
      std::memcpy(text_ + size_, marker.data(), marker.size());
      size_ += marker.size();
      text_[size_] = '\0';
    }
  }

  std::string_view view() const { return {text_, size_}; }
  const char* c_str() const { return text_; }

 private:
  char text_[kMaxEntryLength + 1];
  size_t size_;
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
  return WriteEntry(Entry(format, args, count).view());
}

int LogText(const char* text) {
  std::string entry = text != nullptr ? text : "";
  FitEntry(&entry);
  return WriteEntry(entry);
}

int LogFailureV(const char* format, const FmtArg* args, size_t count) {
  const Entry entry(format, args, count);
  SendRecord("failure", entry.view());
  return WriteEntry(entry.view());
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
  const Entry entry(MessageText(static_cast<uint16_t>(id)), args, count);
  if (!IsProgressMessage(id)) SendRecord("failure", entry.view());
  return LogText(entry.c_str());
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
  // The entry is built in place: the head (what fits of it), its line feed and the detail.
  char entry[kMaxEntryLength + 1];
  const size_t headLength =
      FormatVisible(entry, sizeof entry, MessageText(static_cast<uint16_t>(headId)), pathArg, 1);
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
  WriteEntry(text.substr(0, text.find('\0')));
  return detailId;
}

}  // namespace zvmig
