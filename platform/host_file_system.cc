// The host's DOS file operations, in the order they appear: sharing pauses and the find
// record's reserved bytes; handles and their groups; the HostFileSystem class (share-mode
// markers, Open, the buffered Write and Read, Seek, Length, Close and Commit, the path
// operations, attributes, find first and next). DOS names, dates, error codes and the
// attribute storage it builds on are the platform/dos_* files.
#include "platform/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/coding.h"
#include "platform/dos_attributes.h"
#include "platform/folder_names.h"
#include "platform/path_map.h"
#include "platform/platform.h"

namespace zvmig {

namespace {

// The pause before sharing retry number attempt (0-based): kShareRetryPauseMs, doubled per
// retry, plus up to a quarter more.
std::chrono::milliseconds SharingPause(int attempt) {
  static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u;
  seed = seed * 1103515245u + 12345u;
  int base = kShareRetryPauseMs << attempt;
  return std::chrono::milliseconds(base + static_cast<int>((seed >> 16) % (base / 4 + 1)));
}

struct Handle;

// The handles of this process open on one host file. Only handles in a group of more than one
// have anything to keep in step, so a file open once costs no bookkeeping per Read and Write.
using FileGroup = std::vector<Handle*>;

struct Handle {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool canRead = false;
  bool canWrite = false;
  bool append = false;
  bool text = false;
  int64_t pos = 0;  // position in the stored bytes
  // An append has left the position at the descriptor's offset (the end as that write found
  // it); pos is learnt from the host only when a call needs it (SettlePosition).
  bool posAtOffset = false;
  // Read buffer: the file's bytes [readStart, readStart + read.size()).
  std::vector<char> read;
  int64_t readStart = 0;
  // Collected writes, for the file's bytes from writeStart on.
  std::vector<char> write;
  int64_t writeStart = 0;
  int error = 0;  // a failure of a flush made for another handle's sake, not yet reported
  // The host folder of the file this handle created, until its name is committed.
  std::string createdIn;
  FileGroup* group = nullptr;  // every handle of this process on the same file, this one too
};

class HostFileSystem : public FileSystem {
 public:
  explicit HostFileSystem(const WorkstationConfig& cfg) : cfg_(cfg), map_(cfg_) {
    handles_.resize(kMaxHandles);
  }
  ~HostFileSystem() override {
    for (auto& h : handles_) {
      if (!h) continue;
      Flush(*h);
      ::close(h->fd);
    }
  }

  int Open(const char* path, int oflag, int shflag, int pmode) override;
  int Read(int fd, void* buffer, uint32_t count) override;
  int Write(int fd, const void* buffer, uint32_t count) override;
  int64_t Seek(int fd, int64_t offset, int origin) override;
  int64_t Length(int fd) override;
  int Close(int fd) override;
  int Commit(int fd) override;
  int CloseCommitted(int fd) override;
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override;
  int FindNext(FindRecord* rec) override;
  int Access(const char* path, int mode) override;
  int MakeDir(const char* path) override;
  int Remove(const char* path) override;
  int SetAttributes(const char* path, unsigned attrib) override;
  int GetAttributes(const char* path, unsigned* attrib) override;
  int LastError() override { return lastError_; }
  void SetLastError(int code) override { lastError_ = code; }
  int HostDescriptor(int fd) override;
  bool HostPath(const char* path, std::string* hostPath) override;
  void SetSkippedNameObserver(SkippedNameObserver observer) override {
    skipped_ = std::move(observer);
  }
  void WalkSpan(bool begins) override {
    WalkFolders& walk = map_.folders()->walk;
    if (begins) {
      walk.Begin();
    } else {
      walk.End();
    }
  }

 private:
  // -1 after setting the last error from a host errno.
  int Fail(int hostErrno) {
    lastError_ = DosErrno(hostErrno);
    return -1;
  }
  Handle* Get(int fd) {
    int i = fd - kFirstHandle;
    if (i < 0 || i >= kMaxHandles || !handles_[static_cast<size_t>(i)]) return nullptr;
    return handles_[static_cast<size_t>(i)].get();
  }
  bool MapPath(const char* path, MappedPath* mapped) {
    int rc = path == nullptr ? ENOENT : map_.Map(path, mapped);
    if (rc != 0) lastError_ = rc;
    return rc == 0;
  }
  // Writes the collected bytes; false (last error set, bytes dropped) on failure, or when an
  // earlier flush on another handle's behalf failed. With report false (a flush for another
  // handle's sake) a failure is kept in the handle and reported by its next call instead.
  bool Flush(Handle& h, bool report = true);
  // Before h reads, writes or hands out its descriptor, the other handles of this process on
  // the same file store what they collected, so every handle sees the file as DOS would.
  void SyncFile(const Handle& h) {
    if (h.group->size() < 2) return;
    for (Handle* other : *h.group) {
      if (other != &h) Flush(*other, false);
    }
  }
  // Stores bytes at the handle's position (collected or written through): the count stored,
  // fewer on failure (last error set), -1 when nothing could be stored.
  int64_t Store(Handle& h, const char* data, size_t len);
  // Every handle's read buffer of the file h refers to is stale after h writes to it.
  void DropReadBuffers(Handle& h) {
    h.read.clear();
    if (h.group->size() < 2) return;
    for (Handle* other : *h.group) other->read.clear();
  }
  // pos as the host's offset gives it after appends (one lseek, only when asked for).
  static void SettlePosition(Handle& h) {
    if (!h.posAtOffset) return;
    h.posAtOffset = false;
    off_t end = lseek(h.fd, 0, SEEK_CUR);
    if (end >= 0) h.pos = end;
  }
  // Next stored byte for a text-mode read (-1 at the end, -2 on failure), optionally consumed.
  int NextByte(Handle& h, bool consume);
  int ReadBinary(Handle& h, char* out, size_t count);

  WorkstationConfig cfg_;
  PathMap map_;
  std::vector<std::unique_ptr<Handle>> handles_;
  // Open handles by host file identity (device, inode); a group lives while it has handles.
  std::map<std::pair<dev_t, ino_t>, FileGroup> groups_;
  FindTable finds_;
  int lastError_ = 0;
  SkippedNameObserver skipped_;
};

bool LockMarker(int fd, off_t marker) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareMarkerBase + marker;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// 1 when another open file description holds the marker, 0 when none does, -1 on failure.
int MarkerHeld(int fd, off_t marker) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareMarkerBase + marker;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

int HostFileSystem::Open(const char* path, int oflag, int shflag, int pmode) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return -1;
  int access = oflag & 3;
  if (access == 3 || (shflag & ~0x70) != 0 || (shflag & 0x70) > kSH_DENYNO) return Fail(EINVAL);
  auto slot = std::find_if(handles_.begin(), handles_.end(), [](auto& h) { return !h; });
  if (slot == handles_.end()) return Fail(EMFILE);

  auto h = std::make_unique<Handle>();
  h->canRead = access != kO_WRONLY;
  h->canWrite = access != kO_RDONLY;
  h->append = (oflag & kO_APPEND) != 0;
  h->text = (oflag & kO_TEXT) != 0;
  bool truncate = (oflag & kO_TRUNC) != 0;
  bool denyRead = shflag == kSH_DENYRW || shflag == kSH_DENYRD;
  bool denyWrite = shflag == kSH_DENYRW || shflag == kSH_DENYWR;

  // Writers always get a descriptor that can also read: the share-mode markers are read locks.
  // O_NONBLOCK: opening a FIFO waits for its writer otherwise; what is not a regular file is
  // refused once it is open, and a regular file's descriptor goes back to blocking.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                    (h->canWrite || truncate ? O_RDWR : O_RDONLY) | (h->append ? O_APPEND : 0);
  const bool create = (oflag & kO_CREAT) != 0;
  const bool exclusive = create && (oflag & kO_EXCL) != 0;
  const mode_t mode = (pmode & kS_IWRITE) ? 0666 : 0444;
  bool created = false;  // a file this open made may be written through it even when read-only

  int fd = -1;
  struct stat st;
  for (int attempt = 0;; ++attempt) {
    fd = -1;
    bool nonBlocking = true;  // this attempt's descriptor has O_NONBLOCK still to clear
    if (create && !created) {
      // What O_EXCL makes is a new regular file, never a FIFO: no need to open it without
      // blocking, nor to clear the flag afterwards.
      fd = ::open(mapped.host.c_str(), (flags & ~O_NONBLOCK) | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
        nonBlocking = false;
        map_.folders()->walk.NoteMade(mapped.host);  // there now, whatever becomes of this open
      } else if (errno != EEXIST || exclusive) {
        return Fail(errno);
      }
    }
    if (fd < 0) {
      fd = ::open(mapped.host.c_str(), flags);
      if (fd < 0) return Fail(errno);
    }
    int refuse = 0;
    int conflict = 0;
    unsigned attrib = 0;
    if (fstat(fd, &st) != 0) {
      refuse = errno;
    } else if (S_ISDIR(st.st_mode)) {
      refuse = EACCES;
    } else if (!S_ISREG(st.st_mode)) {
      // A FIFO, a device or a socket is no file to a DOS client, as find first and the file
      // information also say: never a read that waits or never ends, nor a write into one.
      refuse = ENOENT;
    } else if (nonBlocking && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      refuse = errno;
    } else if (!created && (h->canWrite || truncate) &&
               ((refuse = ReadDosAttributes(mapped.host, st, &attrib)) != 0 ||
                (attrib & kAttrReadOnly))) {
      // Read-only (the permission bits or the attribute) holds for every process, as a DOS
      // client sees it.
      if (refuse == 0) refuse = EACCES;
    } else if (!((!h->canRead || LockMarker(fd, kMarkerRead)) &&
                 (!h->canWrite || LockMarker(fd, kMarkerWrite)) &&
                 (!denyRead || LockMarker(fd, kMarkerDenyRead)) &&
                 (!denyWrite || LockMarker(fd, kMarkerDenyWrite)))) {
      // A write lock over the markers that another open file description holds, ours or
      // another program's, is someone using the file: a sharing conflict like any other.
      if (errno == EAGAIN || errno == EACCES) {
        conflict = 1;
      } else {
        refuse = errno;
      }
    }
    if (refuse != 0) {
      ::close(fd);
      return Fail(refuse);
    }
    auto check = [&](bool wanted, off_t marker) {
      if (!wanted || conflict != 0) return;
      conflict = MarkerHeld(fd, marker);
    };
    check(h->canRead, kMarkerDenyRead);
    check(h->canWrite, kMarkerDenyWrite);
    check(denyRead, kMarkerRead);
    check(denyWrite, kMarkerWrite);
    if (conflict == 0) break;
    int e = errno;
    ::close(fd);
    if (conflict < 0) return Fail(e);
    if (attempt == kShareRetries) return Fail(EACCES);
    // The pause doubles with each retry and varies a little from process to process, so
    // workstations meeting on one file do not keep retrying in step; a busy machine that
    // holds a lock a moment longer still gets its answer within the three retries.
    std::this_thread::sleep_for(SharingPause(attempt));
  }

  // Only now that the sharing check has passed may the file lose its contents.
  if (truncate && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(e);
  }
  if (created && !(pmode & kS_IWRITE)) {
    // Born read-only: the attribute says so too, so that a Samba client sees it. A host file
    // system without user attributes still has the permission bits.
    const std::string text = DosAttribText(kAttrReadOnly);
    (void)fsetxattr(fd, kDosAttribXattr, text.data(), text.size(), 0);
  }
  h->fd = fd;
  if (created) h->createdIn = mapped.host.substr(0, mapped.host.find_last_of('/') + 1);
  h->dev = st.st_dev;
  h->ino = st.st_ino;
  FileGroup& group = groups_[{h->dev, h->ino}];
  group.push_back(h.get());
  h->group = &group;
  *slot = std::move(h);
  return kFirstHandle + static_cast<int>(slot - handles_.begin());
}

bool HostFileSystem::Flush(Handle& h, bool report) {
  if (report && h.error != 0) {
    lastError_ = h.error;
    h.error = 0;
    return false;
  }
  if (h.write.empty()) return true;
  DropReadBuffers(h);
  size_t done = 0;
  while (done < h.write.size()) {
    ssize_t n = pwrite(h.fd, h.write.data() + done, h.write.size() - done,
                       static_cast<off_t>(h.writeStart + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = DosErrno(n == 0 ? ENOSPC : errno);
      if (report) {
        lastError_ = e;
      } else {
        h.error = e;
      }
      h.write.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  h.write.clear();
  return true;
}

int64_t HostFileSystem::Store(Handle& h, const char* data, size_t len) {
  if (h.error != 0 && !Flush(h)) return -1;
  SyncFile(h);
  DropReadBuffers(h);
  if (h.append) {
    // One system call per Write: several processes appending never interleave inside one.
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(h.fd, data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail(n == 0 ? ENOSPC : errno);
        break;
      }
      done += static_cast<size_t>(n);
    }
    h.posAtOffset = true;
    return done == 0 && len > 0 ? -1 : static_cast<int64_t>(done);
  }
  if (!h.write.empty() && (h.writeStart + static_cast<int64_t>(h.write.size()) != h.pos ||
                           h.write.size() + len > kIoBufferSize)) {
    if (!Flush(h)) return -1;
  }
  if (len >= kIoBufferSize) {
    size_t done = 0;
    while (done < len) {
      ssize_t n = pwrite(h.fd, data + done, len - done, static_cast<off_t>(h.pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail(n == 0 ? ENOSPC : errno);
        break;
      }
      done += static_cast<size_t>(n);
      h.pos += n;
    }
    return done == 0 ? -1 : static_cast<int64_t>(done);
  }
  if (h.write.empty()) h.writeStart = h.pos;
  h.write.insert(h.write.end(), data, data + len);
  h.pos += static_cast<int64_t>(len);
  return static_cast<int64_t>(len);
}

int HostFileSystem::Write(int fd, const void* buffer, uint32_t count) {
  Handle* h = Get(fd);
  if (h == nullptr || !h->canWrite) return Fail(EBADF);
  size_t len = std::min<size_t>(count, INT_MAX / 2);
  if (len == 0) return 0;
  const char* bytes = static_cast<const char*>(buffer);
  if (!h->text) {
    int64_t n = Store(*h, bytes, len);
    return static_cast<int>(n);
  }
  std::string stored;
  stored.reserve(len + len / 8);
  for (size_t i = 0; i < len; ++i) {
    if (bytes[i] == '\n') stored += '\r';
    stored += bytes[i];
  }
  int64_t n = Store(*h, stored.data(), stored.size());
  if (n < 0 || static_cast<size_t>(n) == stored.size()) return static_cast<int>(n < 0 ? -1 : len);
  // A short write: count the caller's bytes stored whole.
  size_t callerBytes = 0;
  int64_t used = 0;
  while (callerBytes < len) {
    int64_t width = bytes[callerBytes] == '\n' ? 2 : 1;
    if (used + width > n) break;
    used += width;
    ++callerBytes;
  }
  return static_cast<int>(callerBytes);
}

int HostFileSystem::ReadBinary(Handle& h, char* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    int64_t readEnd = h.readStart + static_cast<int64_t>(h.read.size());
    if (!h.read.empty() && h.pos >= h.readStart && h.pos < readEnd) {
      size_t n = std::min<size_t>(count - got, static_cast<size_t>(readEnd - h.pos));
      std::memcpy(out + got, h.read.data() + (h.pos - h.readStart), n);
      got += n;
      h.pos += static_cast<int64_t>(n);
      continue;
    }
    size_t want = count - got;
    if (want >= kIoBufferSize) {
      ssize_t n = pread(h.fd, out + got, want, static_cast<off_t>(h.pos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return got > 0 ? static_cast<int>(got) : Fail(errno);
      if (n == 0) break;
      got += static_cast<size_t>(n);
      h.pos += n;
      continue;
    }
    h.read.resize(kIoBufferSize);
    ssize_t n;
    do {
      n = pread(h.fd, h.read.data(), kIoBufferSize, static_cast<off_t>(h.pos));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      h.read.clear();
      if (n < 0) return got > 0 ? static_cast<int>(got) : Fail(errno);
      break;
    }
    h.read.resize(static_cast<size_t>(n));
    h.readStart = h.pos;
  }
  return static_cast<int>(got);
}

int HostFileSystem::NextByte(Handle& h, bool consume) {
  char c;
  int64_t before = h.pos;
  int n = ReadBinary(h, &c, 1);
  if (n < 0) return -2;
  if (n == 0) return -1;
  if (!consume) h.pos = before;  // the byte stays in the read buffer
  return static_cast<unsigned char>(c);
}

int HostFileSystem::Read(int fd, void* buffer, uint32_t count) {
  Handle* h = Get(fd);
  if (h == nullptr || !h->canRead) return Fail(EBADF);
  if (!Flush(*h)) return -1;
  SyncFile(*h);
  SettlePosition(*h);
  size_t len = std::min<size_t>(count, INT_MAX);
  char* out = static_cast<char*>(buffer);
  if (!h->text) return ReadBinary(*h, out, len);
  size_t got = 0;
  while (got < len) {
    int c = NextByte(*h, true);
    if (c == -2) return got > 0 ? static_cast<int>(got) : -1;
    if (c == -1) break;
    if (c == '\r') {
      int d = NextByte(*h, false);
      if (d == '\n') {
        NextByte(*h, true);
        c = '\n';
      }
    }
    out[got++] = static_cast<char>(c);
  }
  return static_cast<int>(got);
}

int64_t HostFileSystem::Seek(int fd, int64_t offset, int origin) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(EBADF);
  if (!Flush(*h)) return -1;
  SettlePosition(*h);
  int64_t base;
  if (origin == kSEEK_SET) {
    base = 0;
  } else if (origin == kSEEK_CUR) {
    base = h->pos;
  } else if (origin == kSEEK_END) {
    SyncFile(*h);
    struct stat st;
    if (fstat(h->fd, &st) != 0) return Fail(errno);
    base = st.st_size;
  } else {
    return Fail(EINVAL);
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return Fail(EINVAL);
  h->pos = target;
  return target;
}

int64_t HostFileSystem::Length(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(EBADF);
  if (!Flush(*h)) return -1;
  SyncFile(*h);
  struct stat st;
  if (fstat(h->fd, &st) != 0) return Fail(errno);
  return st.st_size;
}

int HostFileSystem::Close(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(EBADF);
  bool ok = Flush(*h);
  if (::close(h->fd) != 0 && ok) {
    Fail(errno);
    ok = false;
  }
  FileGroup& group = *h->group;
  group.erase(std::find(group.begin(), group.end(), h));
  if (group.empty()) groups_.erase({h->dev, h->ino});
  handles_[static_cast<size_t>(fd - kFirstHandle)].reset();
  return ok ? 0 : -1;
}

int HostFileSystem::Commit(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(EBADF);
  if (!Flush(*h)) return -1;
  if (::fsync(h->fd) != 0) return Fail(errno);
  if (!h->createdIn.empty()) {
    // A new file's name lives in its folder, which is stored on its own.
    int dir = ::open(h->createdIn.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail(errno);
    int rc = ::fsync(dir);
    int e = errno;
    ::close(dir);
    // EINVAL: a file system that has nothing to store for a folder.
    if (rc != 0 && e != EINVAL) return Fail(e);
    h->createdIn.clear();
  }
  return 0;
}

int HostFileSystem::CloseCommitted(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(EBADF);
  bool ok = Flush(*h);
  // Others may open the file from here on; they read what it holds from the host's cache.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareMarkerBase;
  fl.l_len = kMarkerDenyWrite + 1;
  fcntl(h->fd, F_OFD_SETLK, &fl);
  if (ok && Commit(fd) != 0) ok = false;
  int error = lastError_;
  if (Close(fd) != 0) ok = false;
  if (!ok && lastError_ == 0) lastError_ = error;
  return ok ? 0 : -1;
}

int HostFileSystem::HostDescriptor(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(EBADF);
  // Whoever uses the descriptor sees what the handle wrote, and the handle does not keep
  // bytes read before the descriptor's user changed them. The descriptor's own offset is not
  // the handle's position (reads and writes give theirs), so it is left where it is; only an
  // append's position, kept there, is learnt first.
  if (!Flush(*h)) return -1;
  SyncFile(*h);
  h->read.clear();
  SettlePosition(*h);
  return h->fd;
}

bool HostFileSystem::HostPath(const char* path, std::string* hostPath) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return false;
  *hostPath = mapped.host;
  return true;
}

int HostFileSystem::Access(const char* path, int mode) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return -1;
  struct stat st;
  if (stat(mapped.host.c_str(), &st) != 0) return Fail(errno);
  if ((mode & 2) && !S_ISDIR(st.st_mode)) {
    unsigned attrib = 0;
    int rc = ReadDosAttributes(mapped.host, &attrib);
    if (rc != 0) return Fail(rc);
    if (attrib & kAttrReadOnly) return Fail(EACCES);
  }
  return 0;
}

int HostFileSystem::MakeDir(const char* path) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return -1;
  if (mkdir(mapped.host.c_str(), 0777) != 0) return Fail(errno == EEXIST ? EACCES : errno);
  map_.folders()->walk.NoteMade(mapped.host);
  return 0;
}

int HostFileSystem::Remove(const char* path) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return -1;
  struct stat st;
  if (lstat(mapped.host.c_str(), &st) != 0) return Fail(errno);
  if (S_ISDIR(st.st_mode)) return Fail(EACCES);
  if (!S_ISLNK(st.st_mode)) {
    unsigned attrib = 0;
    int rc = ReadDosAttributes(mapped.host, &attrib);
    if (rc != 0) return Fail(rc);
    if (attrib & kAttrReadOnly) return Fail(EACCES);
  }
  if (unlink(mapped.host.c_str()) != 0) return Fail(errno);
  map_.folders()->walk.NoteRemoved(mapped.host);
  return 0;
}

int HostFileSystem::SetAttributes(const char* path, unsigned attrib) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return lastError_;
  int rc = WriteDosAttributes(mapped.host, attrib);
  if (rc != 0) lastError_ = rc;
  return rc;
}

int HostFileSystem::GetAttributes(const char* path, unsigned* attrib) {
  MappedPath mapped;
  if (!MapPath(path, &mapped)) return lastError_;
  int rc = ReadDosAttributes(mapped.host, attrib);
  if (rc != 0) lastError_ = rc;
  return rc;
}

int HostFileSystem::FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) {
  if (pattern == nullptr || rec == nullptr) return lastError_ = ENOENT;
  std::string dirPart;
  std::string_view namePattern;
  MappedPath dir;
  if (!SplitFindPattern(pattern, &dirPart, &namePattern) || !MapPath(dirPart.c_str(), &dir)) {
    return lastError_ = ENOENT;
  }
  DIR* d = opendir(dir.host.c_str());
  if (d == nullptr) return lastError_ = ENOENT;
  std::vector<FolderEntry> entries;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      entries.emplace_back();
      entries.back().name = e->d_name;
    }
  }
  closedir(d);
  // The host path each entry was looked at under (a link's target inside the root).
  std::vector<std::string> hostPaths(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    FolderEntry& entry = entries[i];
    std::string& hostPath = hostPaths[i];
    hostPath = dir.host + "/" + entry.name;
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only when it stays inside the root; otherwise it is not there.
      if (PathMap::ResolveIn(dir.root, dir.host, entry.name, &hostPath) != 0 ||
          stat(hostPath.c_str(), &st) != 0) {
        continue;
      }
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      entry.notRegular = true;  // never found, but told of
      continue;
    }
    if (ReadDosAttributes(hostPath, st, &entry.attrib) != 0) continue;
    entry.present = true;
    entry.time = DosTime(st.st_mtime);
    entry.date = DosDate(st.st_mtime);
    entry.size = static_cast<uint64_t>(st.st_size);
  }
  SkippedEntryCall skipped;
  if (skipped_) {
    skipped = [&](size_t i, FindSkip why) {
      if (why == FindSkip::kHidden) {
        skipped_(hostPaths[i], "hidden");
      } else if (why == FindSkip::kNotRegular) {
        skipped_(dir.host + "/" + entries[i].name, "not a regular file");
      } else {
        skipped_(dir.host + "/" + entries[i].name, "not a DOS name");
      }
    };
  }
  int rc = finds_.First(ChooseFound(entries, namePattern, attrib, skipped), rec);
  if (rc != 0) lastError_ = rc;
  return rc;
}

int HostFileSystem::FindNext(FindRecord* rec) {
  int rc = finds_.Next(rec);
  if (rc != 0) lastError_ = rc;
  return rc;
}

}  // namespace

std::unique_ptr<FileSystem> MakeHostFileSystem(const WorkstationConfig& cfg) {
  return std::make_unique<HostFileSystem>(cfg);
}

}  // namespace zvmig
