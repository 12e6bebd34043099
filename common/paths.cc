#include "common/paths.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "platform/host_file_system.h"
#include "platform/netware.h"
#include "platform/win_format.h"
#include "zvmig/zvmig.h"

namespace zvmig {

namespace {

bool IsDrivePath(const char* path) {
  return path[0] != '\0' && path[1] == ':';
}

// Position right after the first separator when a colon follows it later, else null.
const char* AfterServerSeparator(const char* path) {
  const char* sep = std::strchr(path, '/');
  if (sep == nullptr) sep = std::strchr(path, '\\');
  if (sep == nullptr) return nullptr;
  if (std::strchr(sep + 1, ':') == nullptr) return nullptr;
  return sep + 1;
}

// The one log line for a path the helpers would have to build longer than a path may be.
int LogPathTooLong(const std::string& wouldBe) {
  return LogFailure("Path too long (more than 127 characters): %s", wouldBe.c_str());
}

// The host status of the file behind an open handle; *host its descriptor (-1 when there is
// none), which later looks at the same handle may ask without the file system.
bool SourceStat(int fd, struct stat* st, int* host) {
  *host = Sys().fs->HostDescriptor(fd);
  return *host >= 0 && fstat(*host, st) == 0;
}

// The same length and modification time: nobody wrote the file in between.
bool SameContent(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

void ToForwardSlashes(char* path) {
  if (path == nullptr) return;
  for (; *path != '\0'; ++path) {
    if (*path == '\\') *path = '/';
  }
}

const char* VolumePart(const char* path) {
  if (path == nullptr || IsDrivePath(path)) return path;
  const char* volume = AfterServerSeparator(path);
  return volume != nullptr ? volume : path;
}

char* VolumePart(char* path) {
  return const_cast<char*>(VolumePart(static_cast<const char*>(path)));
}

bool ServerPath(const char* server, const char* path, PathBuffer* out) {
  if (path == nullptr) return false;
  if (IsDrivePath(path) || AfterServerSeparator(path) != nullptr) return out->Assign(path);
  std::string built = std::string(server != nullptr ? server : "") + "/" + path;
  return out->Assign(built);
}

bool DestPath(PathBuffer* out, const char* srcPath, const char* base) {
  if (srcPath == nullptr || base == nullptr) return false;
  std::string upper = srcPath;
  AnsiUpper(upper);
  const char* volume = VolumePart(upper.c_str());
  std::string built;
  if (volume == upper.c_str()) {
    built = base;
  } else {
    built = std::string(State().host) + "/" + base;
  }
  if (const char* rest = std::strchr(volume, '/')) built += rest;
  if (!out->Assign(built)) {
    LogPathTooLong(built);
    return false;
  }
  return true;
}

bool ReplaceFileName(PathBuffer* path, std::string_view name) {
  const char* slash = std::strrchr(path->c_str(), '/');
  if (slash == nullptr) return false;
  size_t keep = static_cast<size_t>(slash - path->c_str()) + 1;
  if (keep + name.size() > PathBuffer::kMaxLength) return false;
  path->Truncate(keep);
  return path->Append(name);
}

int SetUserDir(PathBuffer* dir, const char* userDir) {
  const char* slash = std::strrchr(dir->c_str(), '/');
  if (slash == nullptr) return LogFailure("wrong dst dir: %s", dir->c_str());
  std::string built(dir->c_str(), static_cast<size_t>(slash - dir->c_str()));
  built += userDir != nullptr ? userDir : "";
  if (!dir->Assign(built)) return LogPathTooLong(built);
  return 0;
}

int16_t MakeDestDir(const char* dir, bool* made) {
  if (made != nullptr) *made = false;
  if (dir == nullptr) return LogMessage(kMsgDirNotCreated, kENOENT, "");
  PathBuffer qualified;
  if (!ServerPath(State().host, dir, &qualified)) {
    // Reported as the directory that could not be made, with the code of a name too long.
    std::string wouldBe = std::string(State().host) + "/" + dir;
    return LogMessage(kMsgDirNotCreated, kENAMETOOLONG, wouldBe.c_str());
  }
  if (MakeDir(qualified.c_str()) == 0) {
    if (made != nullptr) *made = true;
    return 0;
  }
  // An existing directory answers EACCES, as DOS does; that is what we wanted.
  if (LastError() == kEACCES) return 0;
  return LogMessage(kMsgDirNotCreated, LastError(), qualified.c_str());
}

int16_t ServerCopy(const char* src, const char* dst, uint8_t* buffer, char mode, size_t bufferSize,
                   uint32_t* headRead) {
  if (headRead != nullptr) *headRead = 0;
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;
  if (src == nullptr || dst == nullptr) {
    SetLastError(kENOENT);
    return ReportFileError('o', src == nullptr ? "" : src);
  }

  int in = OpenShared(src, kOpenReadOnly, kSH_DENYNO, 0);
  if (in < 0) return ReportFileError('o', src);
  int out = OpenPath(dst, kOpenWriteCreateTrunc, kS_IWRITE);
  if (out < 0) {
    int16_t status = ReportFileError('o', dst);
    FileClose(in);
    return status;
  }

  // From here on the destination is ours: a failure removes what is left of it.
  auto fail = [&](int16_t status) {
    if (in >= 0) FileClose(in);
    if (out >= 0) FileClose(out);
    RemoveFile(dst);
    return status;
  };

  // The source as it was opened, and its length from the same look: a copy that does not
  // match it is the source's failure. Without a host view the file system is asked.
  struct stat opened;
  int hostIn = -1;
  const bool haveOpened = SourceStat(in, &opened, &hostIn);
  int64_t length = haveOpened ? static_cast<int64_t>(opened.st_size) : FileLength(in);
  if (length < 0) return fail(ReportFileError('r', src));
  if (length > static_cast<int64_t>(UINT32_MAX)) {
    // Lengths are 32-bit; a larger file would be copied short and look like a full disk.
    SetLastError(kEFBIG);
    return fail(ReportFileError('r', src));
  }
  const uint32_t srcLength = static_cast<uint32_t>(length);
  if (mode == 'u' && buffer != nullptr && srcLength > bufferSize) {
    LogFailure("Source [%s] holds %lu bytes, more than the %lu bytes converted; not copied.", src,
               static_cast<unsigned long>(srcLength), static_cast<unsigned long>(bufferSize));
    return fail(-1);
  }

  uint32_t copied = 0;
  SetLastError(0);
  uint16_t rc = Sys().netware->FileServerFileCopy(in, out, 0, 0, srcLength, &copied);
  if (rc == kNwCopyReadFailed) {
    if (LastError() == 0) SetLastError(kEIO);
    return fail(ReportFileError('r', src));
  }
  if (rc != 0) {
    // A server that fails without a reason is taken, as it always was, for a full disk.
    if (LastError() == 0) SetLastError(kENOSPC);
    return fail(ReportFileError('w', dst));
  }

  if (mode == 'r' && buffer != nullptr) {
    // The document head; a short read leaves what it read, as the caller expects.
    FileSeek(in, 0, kSEEK_SET);
    uint32_t got = 0;
    while (got < kCopyHeadSize) {
      int n = FileRead(in, buffer + got, static_cast<uint32_t>(kCopyHeadSize - got));
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
    if (headRead != nullptr) *headRead = got;
  }

  // The copy keeps the source's modification time, as DOS copy and the archive tools do.
  struct timespec kept[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  struct stat srcStat;
  // The handle has only been read since (nothing of it to store): its descriptor is asked.
  const bool haveNow =
      haveOpened ? fstat(hostIn, &srcStat) == 0 : SourceStat(in, &srcStat, &hostIn);
  if (haveNow) kept[1] = srcStat.st_mtim;
  if (haveOpened && haveNow && !SameContent(opened, srcStat)) {
    // Changed while it was copied (by another workstation, say): not a full disk.
    SetLastError(kEIO);
    return fail(ReportFileError('r', src));
  }

  FileClose(in);
  in = -1;

  // Asked of the handle that wrote the copy: what the file holds now, whoever wrote it.
  const int64_t stored = FileLength(out);
  if (stored < 0) return fail(ReportFileError('w', dst));
  if (stored != static_cast<int64_t>(srcLength)) {
    // A copy reported whole that is not: the destination did not keep what it was given (a
    // server that lies, another program truncating it). No write was refused for space.
    SetLastError(kEIO);
    return fail(ReportFileError('w', dst));
  }
  if (mode == 'u' && buffer != nullptr) {
    FileSeek(out, 0, kSEEK_SET);
    int n = FileWrite(out, buffer, srcLength);
    if (n < 0 || static_cast<uint32_t>(n) < srcLength) return fail(ReportFileError('w', dst));
  }
  // The file system collects small writes; a full disk can first show when they are stored.
  // They are stored before the time is set, so that the time is the last change the file sees.
  int hostOut = Sys().fs->HostDescriptor(out);
  if (hostOut < 0) return fail(ReportFileError('w', dst));
  if (kept[1].tv_nsec != UTIME_OMIT) futimens(hostOut, kept);  // a time it cannot keep is no fault
  int closed = FileClose(out);
  out = -1;
  if (closed != 0) return fail(ReportFileError('w', dst));
  return 0;
}

int16_t CopyServerFile(const char* src, const char* dst) {
  return ServerCopy(src, dst, nullptr, 'x');
}

int16_t CopyServerFileWith(const char* src, const char* dst, const uint8_t* buffer,
                           size_t bufferSize) {
  // Mode 'u' only reads the buffer.
  return ServerCopy(src, dst, const_cast<uint8_t*>(buffer), 'u', bufferSize);
}

}  // namespace zvmig
