// The installation log FAXINST.LOG and the message texts. Each entry is formatted with the
// Windows placeholders into at most 499 characters and written in one write (text mode, so
// every LF is stored as CR LF) to the log, opened for it or held open by a LogSession; the first
// entry of a load is preceded by an empty line and 70 '#'. Results: -2 written, -1 the log cannot
// be opened.
#ifndef ZVMIG_COMMON_INSTALL_LOG_H_
#define ZVMIG_COMMON_INSTALL_LOG_H_

#include <cstddef>
#include <cstdint>

#include "platform/win_format.h"
#include "zvmig/zvmig.h"

namespace zvmig {

constexpr int kLogWritten = -2;
constexpr int kLogNotOpened = -1;
constexpr size_t kLogEntrySize = 500;     // one entry holds at most 499 characters
constexpr size_t kMessageTextSize = 200;  // the shared message text buffer

// An entry that formats to more than 499 characters is never written past its buffer and
// never dropped: it keeps its first 499 - 12 characters and ends with this marker, so the cut
// is visible in the log. ReportFileError keeps its detail line whole and cuts the first line
// (the path) instead.
constexpr char kLogCutMarker[] = " [entry cut]";

// Message ids of the string table.
enum MessageId : int16_t {
  kMsgWrongDirectory = 400,
  kMsgBadFaxPath = 401,
  kMsgCasOpen = 402,
  kMsgCasSetServer = 403,
  kMsgCasAllocate = 404,
  kMsgCasSetEvent = 405,
  kMsgNoMemory = 406,
  kMsgProcessingUser = 407,
  kMsgCopy = 408,
  kMsgNewUserMissing = 409,
  kMsgDirNotCreated = 410,
  kMsgMailDir = 411,
  kMsgUsers = 412,
  kMsgNoFreeSpace = 413,
  kMsgOpenFailed = 414,
  kMsgReadFailed = 415,
  kMsgWriteFailed = 416,
  kMsgIoFailed = 417,
  kMsgNotFound = 418,
  kMsgLocked = 419,
  kMsgInUse = 420,
  kMsgNoHandles = 421,
};

// A failure reported by one of these messages is answered with its id: the public header names
// the same numbers for the hosts.
static_assert(kMsgWrongDirectory == ZVMIG_STATUS_WRONG_DIRECTORY);
static_assert(kMsgBadFaxPath == ZVMIG_STATUS_BAD_FAX_PATH);
static_assert(kMsgCasOpen == ZVMIG_STATUS_CAS_OPEN);
static_assert(kMsgCasSetServer == ZVMIG_STATUS_CAS_SET_SERVER);
static_assert(kMsgCasAllocate == ZVMIG_STATUS_CAS_ALLOCATE);
static_assert(kMsgCasSetEvent == ZVMIG_STATUS_CAS_SET_EVENT);
static_assert(kMsgNoMemory == ZVMIG_STATUS_NO_MEMORY);
static_assert(kMsgDirNotCreated == ZVMIG_STATUS_DIR_NOT_CREATED);
static_assert(kMsgNoFreeSpace == ZVMIG_STATUS_NO_FREE_SPACE);
static_assert(kMsgOpenFailed == ZVMIG_STATUS_OPEN_FAILED);
static_assert(kMsgReadFailed == ZVMIG_STATUS_READ_FAILED);
static_assert(kMsgWriteFailed == ZVMIG_STATUS_WRITE_FAILED);
static_assert(kMsgIoFailed == ZVMIG_STATUS_IO_FAILED);
static_assert(kMsgNotFound == ZVMIG_STATUS_NOT_FOUND);
static_assert(kMsgLocked == ZVMIG_STATUS_LOCKED);
static_assert(kMsgInUse == ZVMIG_STATUS_IN_USE);
static_assert(kMsgNoHandles == ZVMIG_STATUS_NO_HANDLES);

// While one is alive (an entry point makes one for its whole call), the entries share one open
// of the log, closed when the last session ends; each entry is still one whole write.
class LogSession {
 public:
  LogSession();
  ~LogSession();
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;
};

// LogPrint(format, values...): formats and writes one entry.
int LogPrintV(const char* format, const FmtArg* args, size_t count);
template <class... A>
int LogPrint(const char* format, const A&... values) {
  const FmtArg args[] = {FmtArg(values)..., FmtArg(0)};
  return LogPrintV(format, args, sizeof...(A));
}

// Writes text as one entry, unformatted ('%' stays as it is).
int LogText(const char* text);

// LogFailure(format, values...): LogPrint for an entry that says something was not done or not
// done right. The entry goes to the log as LogPrint writes it, and to the problem channel (see
// ZVMIG_PROBLEM_FD_ENV in the public header) as a failure, where the host counts it. Entries
// of ReportFileError and of LogMessage (every id but 407 and 408) are failures as well.
int LogFailureV(const char* format, const FmtArg* args, size_t count);
template <class... A>
int LogFailure(const char* format, const A&... values) {
  const FmtArg args[] = {FmtArg(values)..., FmtArg(0)};
  return LogFailureV(format, args, sizeof...(A));
}

// Tells the problem channel only (nothing goes to the log) that a user's migration passed over
// path, and why ("not a DOS name", "hidden", "no rule for the kind").
void NotePassedOver(const char* reason, const char* path);

// Tells the problem channel only how many entries a directory database conversion wrote and
// how many it left out.
void NoteEntryCounts(long kept, long leftOut);

// Tells the problem channel only that the load has taken event handle `handle` (its bit is
// marked in FAX.SEQ), whether or not its registration then succeeds, so that the host can
// give it back.
void NoteEventHandle(uint16_t handle);

// The text of message id, in the shared 200-byte buffer (overwritten by the next lookup).
const char* MessageText(unsigned id);

// Logs MessageText(id) as the format of LogPrint; returns id.
int16_t LogMessageV(int16_t id, const FmtArg* args, size_t count);
template <class... A>
int16_t LogMessage(int16_t id, const A&... values) {
  const FmtArg args[] = {FmtArg(values)..., FmtArg(0)};
  return LogMessageV(id, args, sizeof...(A));
}

// Formats MessageText(id) into a 500-byte buffer of its own and logs it with LogText; returns
// LogText's result.
int LogMessageTextV(int16_t id, const FmtArg* args, size_t count);
template <class... A>
int LogMessageText(int16_t id, const A&... values) {
  const FmtArg args[] = {FmtArg(values)..., FmtArg(0)};
  return LogMessageTextV(id, args, sizeof...(A));
}

// Describes the file operation that has just failed (op 'o' open, 'r' read, 'w' write, other)
// on path with the last-error code: logs two lines and returns the detail id (413, 418, 419,
// 420, 421, or 417). ENOSPC also clears the continue flag.
int16_t ReportFileError(char op, const char* path);

}  // namespace zvmig

#endif  // ZVMIG_COMMON_INSTALL_LOG_H_
