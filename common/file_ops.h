// The path operations of the library (the seven it was written with, and an attribute query). Each
// tries the path as given and, when that fails and the path has a UNC form, once more in that form;
// nothing is logged here, the caller reports with the last-error code the last attempt left. The
// caller's path is never changed. Handle-based calls (read, write, seek, length, close, commit) go
// to the platform directly; the wrappers below only shorten them.
#ifndef ZVMIG_COMMON_FILE_OPS_H_
#define ZVMIG_COMMON_FILE_OPS_H_

#include <cstdint>
#include <string>

#include "common/fixed_string.h"
#include "platform/platform.h"

namespace zvmig {

// The open flags and modes the library's callers pass.
constexpr int kOpenReadOnly = 0x8000;   // read only, binary
constexpr int kOpenReadWrite = 0x8002;  // read-write, binary
constexpr int kOpenReadWriteCreate = 0x8102;
constexpr int kOpenWriteCreateTrunc = 0x8301;
constexpr int kOpenLogAppend = 0x010A;  // read-write, create, append, text

// A path longer than 127 characters is not tried at all: the operation fails with this
// last-error code (ENAMETOOLONG), which the caller's report words as "[36]".
constexpr int kENAMETOOLONG = 36;
// A file too large for the 32-bit lengths of the copy (EFBIG).
constexpr int kEFBIG = 27;

// The UNC form of a server path into *alt; false when there is none (no colon, or a drive
// letter as second character). SRV/SYS:FAX/A gives \\SRV\SYS\FAX\A.
bool AltPathForm(const char* path, std::string* alt);
// Room for the UNC form of any path a PathBuffer holds (two backslashes more).
using AltPathBuffer = FixedString<PathBuffer::kBufferSize + 2>;
// The same into a fixed buffer; false (alt empty) also when the form does not fit.
bool AltPathForm(const char* path, AltPathBuffer* alt);

int OpenShared(const char* path, int oflag, int shflag, int pmode);
int OpenPath(const char* path, int oflag, int pmode);
// 0 when found, otherwise the nonzero system error; rec holds what the last attempt left.
int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec);
// The platform's find-next on the same record, without a fallback.
int FindNext(FindRecord* rec);
int CheckAccess(const char* path, int mode);
int MakeDir(const char* path);
int RemoveFile(const char* path);
int SetAttributes(const char* path, unsigned attrib);
// The DOS attributes of path into *attrib: 0, or the nonzero system error (same retry).
int GetAttributes(const char* path, unsigned* attrib);

// Has the file system report the host names that find first/next pass over (not valid 8.3
// names, second spellings): while INSTDEB is not empty each one is logged as
// "------ not a DOS name, passed over: [HOST PATH]", so a debug run shows what a migration
// leaves behind. An entry that is neither a regular file nor a folder (a FIFO, a device) is
// logged whatever INSTDEB holds, as "Not a regular file, passed over: HOST PATH", once until
// ForgetSkippedNamesTold (a user's walk has more than one search that may meet it). Start-up
// calls this once the platform is in place.
void WatchSkippedNames();
void ForgetSkippedNamesTold();

// Logs every line the directory services give about a lookup that failed for a reason of its
// own (more than one entry, a value that is not a number, the server failing). Start-up calls
// this once the platform is in place.
void WatchDirectoryProblems();

inline int FileRead(int fd, void* buf, uint32_t n) {
  return Sys().fs->Read(fd, buf, n);
}
inline int FileWrite(int fd, const void* buf, uint32_t n) {
  return Sys().fs->Write(fd, buf, n);
}
inline int64_t FileSeek(int fd, int64_t off, int origin) {
  return Sys().fs->Seek(fd, off, origin);
}
inline int64_t FileLength(int fd) {
  return Sys().fs->Length(fd);
}
inline int FileClose(int fd) {
  return Sys().fs->Close(fd);
}
inline int FileCommit(int fd) {
  return Sys().fs->Commit(fd);
}
inline int FileCloseCommitted(int fd) {
  return Sys().fs->CloseCommitted(fd);
}
inline int LastError() {
  return Sys().fs->LastError();
}
inline void SetLastError(int code) {
  Sys().fs->SetLastError(code);
}

}  // namespace zvmig

#endif  // ZVMIG_COMMON_FILE_OPS_H_
