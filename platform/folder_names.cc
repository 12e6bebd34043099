// FolderNames (folder_names.h): the fork counter that tells a child from its parent, the
// inotify queue (Start, Reset, Drain), the held listings (Hold, Add, Remove, Drop, the local
// file system test) and the answer (Lookup).
#include "platform/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "base/ascii.h"

namespace zvmig {

namespace {

// Forks seen by this process. A child shares its parent's inotify queue; reading it would take
// reports the parent needs, so a child drops what it inherited and starts its own.
std::atomic<unsigned> gForks{0};
std::once_flag gForkHandler;

void CountFork() {
  gForks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool FolderNames::Start() {
  std::call_once(gForkHandler, [] { pthread_atfork(nullptr, nullptr, CountFork); });
  unsigned forks = gForks.load(std::memory_order_relaxed);
  if (inotify_ >= 0 && forks != forks_) {
    // Inherited from the parent: close our copy without reading and forget what it held.
    ::close(inotify_);
    inotify_ = -1;
    folders_.clear();
    byWatch_.clear();
    names_ = 0;
  }
  if (inotify_ >= 0) return true;
  if (unavailable_) return false;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) {
    unavailable_ = true;
    return false;
  }
  forks_ = forks;
  return true;
}

void FolderNames::Reset() {
  if (inotify_ >= 0) ::close(inotify_);  // removes every watch with it
  inotify_ = -1;
  folders_.clear();
  byWatch_.clear();
  names_ = 0;
}

void FolderNames::Drop(const Key& key, bool removeWatch) {
  auto it = folders_.find(key);
  if (it == folders_.end()) return;
  if (removeWatch) inotify_rm_watch(inotify_, it->second.watch);
  byWatch_.erase(it->second.watch);
  names_ -= it->second.names;
  folders_.erase(it);
}

bool FolderNames::Add(Folder* f, const char* name) {
  std::vector<std::string>& spellings = f->byUpper[AsciiUpperCopy(name)];
  if (std::find(spellings.begin(), spellings.end(), name) != spellings.end()) return false;
  spellings.emplace_back(name);
  ++f->names;
  return true;
}

bool FolderNames::Remove(Folder* f, const char* name) {
  auto it = f->byUpper.find(AsciiUpperCopy(name));
  if (it == f->byUpper.end()) return false;
  auto at = std::find(it->second.begin(), it->second.end(), name);
  if (at == it->second.end()) return false;
  it->second.erase(at);
  --f->names;
  if (it->second.empty()) f->byUpper.erase(it);
  return true;
}

void FolderNames::Drain() {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(inotify_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      Reset();  // reports can no longer be read: nothing held can be trusted
      return;
    }
    // A read hands over every queued report that fits; when room for the largest one was
    // left, the queue was empty and need not be asked again.
    const bool emptied =
        static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        Reset();
        return;
      }
      auto watched = byWatch_.find(ev->wd);
      if (watched == byWatch_.end()) continue;
      const Key key = watched->second;
      Folder& f = folders_.at(key);
      if (ev->mask & (IN_IGNORED | IN_UNMOUNT)) {
        Drop(key, false);
      } else if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO)) {
        // A rename is not applied name by name: an exchange of two names reports each side
        // as leaving and arriving, which cannot be told from a plain move. The folder is read
        // again when next needed.
        Drop(key, true);
      } else if (ev->len > 0 && (ev->mask & IN_CREATE)) {
        if (Add(&f, ev->name)) ++names_;
      } else if (ev->len > 0 && (ev->mask & IN_DELETE)) {
        if (Remove(&f, ev->name)) --names_;
      }
    }
    if (emptied) return;
  }
}

bool FolderNames::LocalFileSystem(int fd) {
  // File systems whose every change is made through this kernel, and so reported.
  constexpr unsigned long kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0xF2F52010,  // f2fs
      0x794C7630,  // overlay
  };
  struct statfs fsInfo;
  if (fstatfs(fd, &fsInfo) != 0) return false;
  const auto type = static_cast<unsigned long>(fsInfo.f_type);
  return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

FolderNames::Folder* FolderNames::Hold(const std::string& dir, const struct stat& dirSt) {
  if (std::find(remote_.begin(), remote_.end(), dirSt.st_dev) != remote_.end()) return nullptr;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != dirSt.st_dev || st.st_ino != dirSt.st_ino) {
    ::close(fd);  // the folder was replaced since it was looked at
    return nullptr;
  }
  if (!LocalFileSystem(fd)) {
    remote_.push_back(st.st_dev);
    ::close(fd);
    return nullptr;
  }
  // The watch goes on the very folder opened, through its descriptor, not on whatever the
  // path names by now; and it is placed before the folder is read.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int watch = inotify_add_watch(inotify_, self.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (watch < 0 || byWatch_.count(watch) != 0) {
    if (watch >= 0 && byWatch_.count(watch) == 0) inotify_rm_watch(inotify_, watch);
    ::close(fd);
    return nullptr;
  }
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    inotify_rm_watch(inotify_, watch);
    ::close(fd);
    return nullptr;
  }
  Folder folder;
  folder.watch = watch;
  errno = 0;
  bool ok = true;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Add(&folder, e->d_name);
    if (folder.names > kMaxNames) {
      ok = false;
      break;
    }
  }
  if (errno != 0) ok = false;
  closedir(d);
  if (!ok) {
    inotify_rm_watch(inotify_, watch);
    return nullptr;
  }
  // Room for it: the least recently used folders go.
  while (!folders_.empty() &&
         (folders_.size() >= kMaxFolders || names_ + folder.names > kMaxNames)) {
    auto oldest = std::min_element(folders_.begin(), folders_.end(), [](auto& a, auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    Drop(oldest->first, true);
  }
  const Key key{st.st_dev, st.st_ino};
  names_ += folder.names;
  byWatch_[watch] = key;
  return &(folders_[key] = std::move(folder));
}

int FolderNames::Lookup(const std::string& dir, const struct stat& dirSt, const std::string& name,
                        std::string* match) {
  if (!S_ISDIR(dirSt.st_mode)) return -1;
  // Holding listings costs an inotify instance, and tearing one down (at exit at the latest)
  // takes milliseconds: more than a short run saves. So listings are held only once some folder
  // has been read again and again; until then the caller reads the folder itself.
  const bool live = inotify_ >= 0 && gForks.load(std::memory_order_relaxed) == forks_;
  if (!live) {
    if (asked_.size() > kMaxAsked) asked_.clear();
    if (++asked_[Key{dirSt.st_dev, dirSt.st_ino}] < kReadsBeforeHolding) return -1;
  }
  if (!Start()) return -1;
  Drain();
  if (inotify_ < 0) return -1;  // reports were lost and inotify could not be read again
  Folder* f = nullptr;
  auto it = folders_.find(Key{dirSt.st_dev, dirSt.st_ino});
  if (it != folders_.end()) {
    f = &it->second;
  } else {
    f = Hold(dir, dirSt);
    if (f == nullptr) return -1;
  }
  f->lastUse = ++clock_;
  auto found = f->byUpper.find(AsciiUpperCopy(name));
  if (found == f->byUpper.end()) return 0;
  *match = *std::min_element(found->second.begin(), found->second.end());
  return 1;
}

}  // namespace zvmig
