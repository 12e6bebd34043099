#include "migrate/event_handle.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/load_state.h"
#include "migrate/fax_seq_format.h"

namespace zvmig {

EventHandleState& EventHandles() {
  return LoadState<EventHandleState>();
}

namespace {

// Reads up to count bytes; the count read, or -1 when a read failed.
int ReadFull(int fd, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    int n = FileRead(fd, buffer + got, static_cast<uint32_t>(count - got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

// Closes fd without losing the last-error code of the failure about to be reported.
void CloseKeepingError(int fd) {
  int code = LastError();
  FileClose(fd);
  SetLastError(code);
}

// Creates the missing allocation file. True when the file now exists with its initial bytes:
// written here, or found already made by another creator, whose content then counts.
bool CreateSequenceFile(const char* path) {
  // Exclusive create: when two workstations both find the file missing, only one may write
  // the zeroed bitmap, or the second would wipe out handles the first has already taken.
  // The file is born read-only and made writable only once its initial bytes are in: an
  // allocation that comes while it is being made cannot open it for writing and fails as a
  // file in use, instead of reading a file that is still empty.
  int fd = OpenShared(path, kOpenReadWriteCreate | kO_EXCL, kSH_DENYNO, kS_IREAD);
  if (fd < 0) return LastError() == kEEXIST;

  uint8_t initial[fax_seq::kFileSize] = {};
  EncodeFixed16(initial + fax_seq::kSignature1Offset, fax_seq::kSignature1);
  EncodeFixed16(initial + fax_seq::kSignature2Offset, fax_seq::kSignature2);
  int written = FileWrite(fd, initial, fax_seq::kFileSize);
  // Writes may be collected until the close, which then reports their failure.
  bool closed = FileClose(fd) == 0;
  int attribStatus = SetAttributes(path, 0);
  if (written != static_cast<int>(fax_seq::kFileSize) || !closed) {
    RemoveFile(path);  // ours: this call created it
    return false;
  }
  if (attribStatus != 0) {
    SetLastError(attribStatus);
    ReportFileError('w', path);
    return false;
  }
  return true;
}

// How long an allocation waits for a file that another workstation is creating right now.
constexpr int kCreationWaits = 20;
constexpr std::chrono::milliseconds kCreationPause(25);

// The exclusive open of step 2. A file born a moment ago by another allocation is read-only
// until its initial bytes are in (CreateSequenceFile); that is a creation in progress, not a
// file in use, so it is waited for (half a second at most) instead of failing the allocation.
int OpenForAllocation(const char* path) {
  for (int wait = 0;; ++wait) {
    int fd = OpenShared(path, kOpenReadWrite, kSH_DENYRW, 0);
    if (fd >= 0 || wait == kCreationWaits || LastError() != kEACCES) return fd;
    unsigned attrib = 0;
    bool beingCreated = GetAttributes(path, &attrib) == 0 && (attrib & kAttrReadOnly);
    SetLastError(kEACCES);
    if (!beingCreated) return fd;
    std::this_thread::sleep_for(kCreationPause);
  }
}

}  // namespace

int16_t TakeEventHandle(const char* path) {
  if (CheckAccess(path, 0) != 0) {
    bool ready = false;
    EventHandleState& state = EventHandles();
    if (state.createOnce) {
      state.createOnce = false;
      ready = CreateSequenceFile(path);
    }
    if (!ready) {
      LogFailure(" Error, missing: %s", path);
      return -1;
    }
  }

  int fd = OpenForAllocation(path);
  if (fd < 0) {
    ReportFileError('o', path);
    return -1;
  }

  uint8_t file[fax_seq::kFileSize];
  // A file that is merely too short leaves no system error: report it as code 0, not with
  // whatever an earlier call left behind.
  SetLastError(0);
  if (ReadFull(fd, file, fax_seq::kFileSize) != static_cast<int>(fax_seq::kFileSize)) {
    CloseKeepingError(fd);
    ReportFileError('r', path);
    return -1;
  }

  if (DecodeFixed16(file + fax_seq::kSignature1Offset) != fax_seq::kSignature1 ||
      DecodeFixed16(file + fax_seq::kSignature2Offset) != fax_seq::kSignature2) {
    FileClose(fd);
    LogFailure(" Invalid signature %s", path);
    return -1;
  }

  const uint8_t* bitmap = file + fax_seq::kBitmapOffset;
  for (size_t i = fax_seq::kFirstAllocatableByte; i < fax_seq::kBitmapSize; ++i) {
    if (bitmap[i] == 0xFF) continue;
    int bit = 0;
    while (bitmap[i] & (1u << bit)) ++bit;
    uint8_t marked = static_cast<uint8_t>(bitmap[i] | (1u << bit));
    int64_t at = static_cast<int64_t>(fax_seq::kBitmapOffset + i);
    // The mark must reach the file before the handle is handed out: an unmarked handle would
    // be handed out again by the next allocation.
    // Writes may be collected until the close, which then reports their failure.
    SetLastError(0);
    if (FileSeek(fd, at, kSEEK_SET) != at || FileWrite(fd, &marked, 1) != 1) {
      CloseKeepingError(fd);
      ReportFileError('w', path);
      return -1;
    }
    if (FileClose(fd) != 0) {
      ReportFileError('w', path);
      return -1;
    }
    return static_cast<int16_t>(8 * i + bit);
  }

  FileClose(fd);
  LogFailure(" No free event handles");
  return -1;
}

}  // namespace zvmig
