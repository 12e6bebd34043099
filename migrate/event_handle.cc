#include "migrate/event_handle.h"

#include <cstring>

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

// What a creation writes: the two signature words and an empty bitmap.
void InitialContent(uint8_t (&file)[fax_seq::kFileSize]) {
  std::memset(file, 0, sizeof file);
  EncodeFixed16(file + fax_seq::kSignature1Offset, fax_seq::kSignature1);
  EncodeFixed16(file + fax_seq::kSignature2Offset, fax_seq::kSignature2);
}

// True when the count bytes are the start of the initial content (all of it when count is the
// whole file). A file shorter than that and so begun is a creation that did not finish: its
// creator died between making the file and storing its one write. No handle can have been
// taken from it, as taking one needs the whole file, so finishing it loses no mark.
bool IsInitialContent(const uint8_t* bytes, size_t count) {
  uint8_t initial[fax_seq::kFileSize];
  InitialContent(initial);
  return count <= fax_seq::kFileSize && std::memcmp(bytes, initial, count) == 0;
}

// Writes the initial content over fd's file and commits it. False (last error set) on failure.
bool StoreInitialContent(int fd) {
  uint8_t initial[fax_seq::kFileSize];
  InitialContent(initial);
  SetLastError(0);
  if (FileSeek(fd, 0, kSEEK_SET) != 0) return false;
  int written = FileWrite(fd, initial, fax_seq::kFileSize);
  if (written != static_cast<int>(fax_seq::kFileSize)) {
    if (written >= 0 && LastError() == 0) SetLastError(kENOSPC);
    return false;
  }
  return FileCommit(fd) == 0;
}

// Creates the missing allocation file. True when the file now exists: made here, or made (or
// being made) by another creator, which the allocation then takes as it finds it.
//
// How a creation stays safe when its creator dies at any moment, or stops for a while: the
// creator holds the file with reading and writing denied to everybody else from the exclusive
// create until its initial bytes are committed, and every allocation takes the same exclusive
// hold before it reads. A file shorter than its 4100 bytes that an allocation can hold is
// therefore no longer in anybody's hands; when what it holds is the start of the initial
// content, the allocation finishes the creation itself (TakeEventHandle). The creator in turn
// writes only into the empty file it made: between its create and its hold another allocation
// may have finished the file and taken handles from it, and those marks must stay.
bool CreateSequenceFile(const char* path) {
  int fd = OpenShared(path, kOpenReadWriteCreate | kO_EXCL, kSH_DENYRW, kS_IWRITE);
  // Made by another creator, or held by one that made it a moment ago.
  if (fd < 0) return LastError() == kEEXIST || CheckAccess(path, 0) == 0;

  uint8_t first;
  if (ReadFull(fd, &first, 1) != 0) {
    FileClose(fd);
    return true;
  }
  if (!StoreInitialContent(fd)) {
    // Removed while still held, so nobody can have taken a handle from it meanwhile.
    RemoveFile(path);
    CloseKeepingError(fd);
    return false;
  }
  // Committed: what the close could still report is stored already.
  FileClose(fd);
  return true;
}

// A file left read-only with nobody holding it, whose bytes are (the start of) the initial
// content: a creation that made the file read-only while it was being made and died before it
// made it writable again. Held while it is looked at; made writable when it is such a file.
// True when it was.
bool ReleaseReadOnlyCreation(const char* path) {
  unsigned attrib = 0;
  if (GetAttributes(path, &attrib) != 0 || !(attrib & kAttrReadOnly)) return false;
  int fd = OpenShared(path, kOpenReadOnly, kSH_DENYRW, 0);
  if (fd < 0) return false;  // held: its creator is still at work, or it is in use
  uint8_t file[fax_seq::kFileSize];
  int got = ReadFull(fd, file, fax_seq::kFileSize);
  bool released =
      got >= 0 && IsInitialContent(file, static_cast<size_t>(got)) && SetAttributes(path, 0) == 0;
  FileClose(fd);
  return released;
}

// The exclusive open of an allocation.
int OpenForAllocation(const char* path) {
  int fd = OpenShared(path, kOpenReadWrite, kSH_DENYRW, 0);
  if (fd >= 0 || LastError() != kEACCES) return fd;
  if (!ReleaseReadOnlyCreation(path)) {
    SetLastError(kEACCES);
    return -1;
  }
  return OpenShared(path, kOpenReadWrite, kSH_DENYRW, 0);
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
  int got = ReadFull(fd, file, fax_seq::kFileSize);
  if (got != static_cast<int>(fax_seq::kFileSize)) {
    // Held here, so an unfinished creation has nobody left to finish it (CreateSequenceFile).
    bool unfinished = got >= 0 && IsInitialContent(file, static_cast<size_t>(got));
    if (!unfinished) {
      CloseKeepingError(fd);
      ReportFileError('r', path);
      return -1;
    }
    if (!StoreInitialContent(fd)) {
      CloseKeepingError(fd);
      ReportFileError('w', path);
      return -1;
    }
    InitialContent(file);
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
    // The mark must be on stable storage before the handle is handed out: an unmarked handle
    // would be handed out again by the next allocation, also after the machine went down.
    // The file is let go before the commit: others read the mark at once, and only this
    // allocation waits for the storage.
    SetLastError(0);
    if (FileSeek(fd, at, kSEEK_SET) != at || FileWrite(fd, &marked, 1) != 1) {
      CloseKeepingError(fd);
      ReportFileError('w', path);
      return -1;
    }
    if (FileCloseCommitted(fd) != 0) {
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
