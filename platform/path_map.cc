#include "platform/path_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace zvmig {

namespace {

// A chain of symbolic links longer than this is taken for a loop.
constexpr int kMaxLinks = 40;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Components of a workstation path: either slash separates, empty components vanish.
std::deque<std::string> SplitWorkstation(std::string_view text) {
  std::deque<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Components of a host path (a symbolic link's target): only '/' separates there.
std::deque<std::string> SplitHost(std::string_view text) {
  std::deque<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Join(const std::string& root, const std::vector<std::string>& stack) {
  std::string path = root;
  for (const std::string& part : stack) {
    path += '/';
    path += part;
  }
  return path;
}

}  // namespace

// The names of host folders, so that a name that is not there as spelled is matched without
// case against a held listing instead of reading the folder again on every lookup (a folder
// that is being filled would otherwise be read once per file created in it).
//
// A held listing is exact, never merely recent: the kernel reports every change to a held
// folder (inotify), made by this process or any other, and the reports are applied before each
// answer. The watch is placed before the folder is read, so a change made while it is read is
// reported as well; for each name the last report (made, removed) tells the truth, and a name
// no report mentions is as the listing saw it. A rename in a folder, or of the folder itself,
// drops its listing; when reports were lost (the queue overflowed), everything held is
// dropped. Folders are held only on local file systems, where every change passes
// through this kernel; on a network file system another machine's changes would not be
// reported, so there every lookup lists the folder as before. Without inotify, or when a
// folder cannot be watched, the same holds.
class FolderNames {
 public:
  FolderNames() = default;
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;
  ~FolderNames() { Reset(); }

  // Of the names in folder dir (whose lstat is dirSt) equal to name without case, the one
  // smallest in byte order: 1 and *match, 0 when there is none, -1 when no listing can be held
  // (the caller reads the folder itself).
  int Lookup(const std::string& dir, const struct stat& dirSt, const std::string& name,
             std::string* match);

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(static_cast<uint64_t>(k.first) * 0x9E3779B97F4A7C15ULL ^
                                   static_cast<uint64_t>(k.second));
    }
  };
  struct Folder {
    int watch = -1;
    uint64_t lastUse = 0;
    size_t names = 0;
    // Upper-case name -> the folder's spellings of it (usually one).
    std::unordered_map<std::string, std::vector<std::string>> byUpper;
  };

  // At most this many folders and names are held; the least recently used folders go first.
  static constexpr size_t kMaxFolders = 64;
  static constexpr size_t kMaxNames = 250000;
  // A folder read this many times makes listings worth holding; at most kMaxAsked folders are
  // counted.
  static constexpr unsigned kReadsBeforeHolding = 64;
  static constexpr size_t kMaxAsked = 1024;

  bool Start();
  void Reset();
  void Drain();
  void Drop(const Key& key, bool removeWatch);
  Folder* Hold(const std::string& dir, const struct stat& dirSt);
  // Each true when the name was added or removed (false when it already was, or was not, there).
  static bool Add(Folder* f, const char* name);
  static bool Remove(Folder* f, const char* name);
  static bool LocalFileSystem(int fd);

  int inotify_ = -1;
  bool unavailable_ = false;  // inotify cannot be had in this process
  unsigned forks_ = 0;        // fork count when inotify_ was made
  uint64_t clock_ = 0;
  size_t names_ = 0;
  std::unordered_map<Key, Folder, KeyHash> folders_;
  std::unordered_map<int, Key> byWatch_;
  std::vector<dev_t> remote_;  // devices found to be network or unknown file systems
  std::unordered_map<Key, unsigned, KeyHash> asked_;  // reads per folder before holding any
};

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

namespace {

// The entry of folder dir that name denotes: the exact name when it exists, otherwise the
// name that is equal without case and smallest in byte order (the all-capitals spelling when
// there is one, which is also the one find reports), otherwise nothing (*found false).
// *st is the entry's lstat when found. folders, when given, may answer instead of a reading of
// the folder.
std::string MatchName(const std::string& dir, const std::string& name, bool* found, struct stat* st,
                      FolderNames* folders) {
  std::string exact = dir + "/" + name;
  if (lstat(exact.c_str(), st) == 0) {
    *found = true;
    return name;
  }
  *found = false;
  std::string best;
  struct stat dirSt;
  int held = folders != nullptr && lstat(dir.c_str(), &dirSt) == 0
                 ? folders->Lookup(dir, dirSt, name, &best)
                 : -1;
  if (held == 0) return name;
  if (held == 1) {
    *found = true;
  } else {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return name;
    while (struct dirent* e = readdir(d)) {
      if (EqualNoCase(e->d_name, name) && (!*found || best.compare(e->d_name) > 0)) {
        best = e->d_name;
        *found = true;
      }
    }
    closedir(d);
  }
  if (*found && lstat((dir + "/" + best).c_str(), st) != 0) *found = false;
  return *found ? best : name;
}

// Whether path exists exactly as spelled with no symbolic link anywhere on it, asked of the
// kernel in one call. Then a walk component by component would find exactly these names. False
// also when the kernel cannot tell (openat2 missing or refused): the caller walks.
bool ExistsWithoutLinks(const std::string& path) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return false;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) missing.store(true, std::memory_order_relaxed);
    return false;
  }
  ::close(static_cast<int>(fd));
  return true;
}

bool Canonical(const std::string& path, std::string* out) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  free(real);
  struct stat st;
  return stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Walks pending components down from root/stack. Every existing component is looked up
// without case and, when it is a symbolic link, replaced by its target, which must stay in
// root; ".." never climbs above root. Components past the first missing one are kept as
// written.
int Resolve(const std::string& root, std::vector<std::string> stack,
            std::deque<std::string> pending, std::string* out, FolderNames* folders) {
  size_t existing = stack.size();  // leading components of stack known to exist
  int links = 0;
  // Mostly every name is spelled as on the host and no link is met: then one question to the
  // kernel settles the whole path, or all of it but the last name (a file about to be made),
  // and only what is left is walked.
  bool plain = !pending.empty();
  for (const std::string& part : pending) {
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
      plain = false;
    }
  }
  if (plain) {
    std::string path = Join(root, stack);
    size_t parentEnd = path.size();
    for (const std::string& part : pending) {
      parentEnd = path.size();
      path += '/';
      path += part;
    }
    if (ExistsWithoutLinks(path)) {
      *out = std::move(path);
      return 0;
    }
    path.resize(parentEnd);
    if (pending.size() == 1 || ExistsWithoutLinks(path)) {
      while (pending.size() > 1) {
        stack.push_back(std::move(pending.front()));
        pending.pop_front();
      }
      existing = stack.size();
    }
  }
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return ENOENT;
      stack.pop_back();
      if (existing > stack.size()) existing = stack.size();
      continue;
    }
    if (existing < stack.size()) {
      stack.push_back(std::move(part));
      continue;
    }
    std::string dir = Join(root, stack);
    bool found = false;
    struct stat st;
    std::string name = MatchName(dir, part, &found, &st, folders);
    std::string full = dir + "/" + name;
    if (!found) {
      stack.push_back(std::move(part));
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      stack.push_back(std::move(name));
      existing = stack.size();
      continue;
    }
    if (++links > kMaxLinks) return ENOENT;
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink(full.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return ENOENT;
    std::string target(buffer.data(), static_cast<size_t>(n));
    if (target[0] == '/') {
      // An absolute target is taken only when it names the root or something below it.
      if (target.compare(0, root.size(), root) != 0 ||
          (target.size() > root.size() && target[root.size()] != '/')) {
        return ENOENT;
      }
      target.erase(0, root.size());
      stack.clear();
      existing = 0;
    }
    std::deque<std::string> parts = SplitHost(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  *out = Join(root, stack);
  return 0;
}

}  // namespace

PathMap::PathMap(const WorkstationConfig& cfg) : cfg_(cfg), folders_(new FolderNames) {}

PathMap::~PathMap() = default;

int PathMap::Map(std::string_view path, MappedPath* out) const {
  return MapForms(path, cfg_.acceptNetWareForm, cfg_.acceptUncForm, out);
}

int PathMap::MapAnyForm(std::string_view path, MappedPath* out) const {
  return MapForms(path, true, true, out);
}

int PathMap::MapOnServer(size_t serverIndex, std::string_view volumePath, MappedPath* out) const {
  if (!cfg_.loaded || serverIndex >= cfg_.servers.size()) return ENOENT;
  size_t colon = volumePath.find(':');
  if (colon == std::string_view::npos || colon == 0) return ENOENT;
  std::string_view volume = volumePath.substr(0, colon);
  for (char c : volume) {
    if (IsSeparator(c)) return ENOENT;
  }
  return MapServer(cfg_.servers[serverIndex].first, volume, volumePath.substr(colon + 1), out);
}

int PathMap::MapForms(std::string_view path, bool netware, bool unc, MappedPath* out) const {
  if (!cfg_.loaded || path.empty()) return ENOENT;

  // \\SERVER\VOLUME\dir
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    if (!unc) return ENOENT;
    std::deque<std::string> parts = SplitWorkstation(path.substr(2));
    if (parts.size() < 2) return ENOENT;
    std::string server = parts[0];
    std::string volume = parts[1];
    std::string rest;
    for (size_t i = 2; i < parts.size(); ++i) rest += "/" + parts[i];
    return MapServer(server, volume, rest, out);
  }

  // C:\dir
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    char letter = AsciiUpper(path[0]);
    for (const auto& [drive, folder] : cfg_.drives) {
      if (AsciiUpper(drive) != letter) continue;
      auto known = roots_.find(folder);
      if (known != roots_.end()) {
        out->root = known->second;
      } else if (Canonical(folder, &out->root)) {
        roots_.emplace(folder, out->root);
      } else {
        return ENOENT;
      }
      return Resolve(out->root, {}, SplitWorkstation(path.substr(2)), &out->host, folders_.get());
    }
    return ENOENT;
  }

  // SERVER/VOLUME:dir or VOLUME:dir
  size_t colon = path.find(':');
  if (colon != std::string_view::npos) {
    if (!netware || colon == 0) return ENOENT;
    std::string_view prefix = path.substr(0, colon);
    std::string_view server = cfg_.defaultServer;
    std::string_view volume = prefix;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (IsSeparator(prefix[i])) {
        server = prefix.substr(0, i);
        volume = prefix.substr(i + 1);
        break;
      }
    }
    if (server.empty() || volume.empty()) return ENOENT;
    for (char c : volume) {
      if (IsSeparator(c)) return ENOENT;
    }
    return MapServer(server, volume, path.substr(colon + 1), out);
  }

  // A single leading separator names the root of no drive we know.
  if (IsSeparator(path[0])) return ENOENT;

  // Relative to the working folder.
  std::vector<char> cwd(PATH_MAX + 1);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return ENOENT;
  // The kernel names the working folder by its real path, so what was made canonical for
  // this name once stays so.
  std::string key = std::string("\n") + cwd.data();
  auto known = roots_.find(key);
  if (known != roots_.end()) {
    out->root = known->second;
  } else if (Canonical(cwd.data(), &out->root)) {
    roots_.emplace(std::move(key), out->root);
  } else {
    return ENOENT;
  }
  return Resolve(out->root, {}, SplitWorkstation(path), &out->host, folders_.get());
}

int PathMap::MapServer(std::string_view server, std::string_view volume, std::string_view rest,
                       MappedPath* out) const {
  if (volume == "." || volume == "..") return ENOENT;
  for (const auto& [name, folder] : cfg_.servers) {
    if (!EqualNoCase(name, server)) continue;
    // A volume's canonical folder is looked up once; the configuration does not change.
    std::string key = folder + '\n' + std::string(volume);
    auto known = roots_.find(key);
    if (known != roots_.end()) {
      out->root = known->second;
    } else {
      bool found = false;
      struct stat st;
      std::string volumeName = MatchName(folder, std::string(volume), &found, &st, nullptr);
      if (!found || !Canonical(folder + "/" + volumeName, &out->root)) return ENOENT;
      roots_.emplace(std::move(key), out->root);
    }
    return Resolve(out->root, {}, SplitWorkstation(rest), &out->host, folders_.get());
  }
  return ENOENT;
}

int PathMap::ResolveIn(const std::string& root, const std::string& dir, std::string_view name,
                       std::string* host) {
  if (dir.compare(0, root.size(), root) != 0 ||
      (dir.size() > root.size() && dir[root.size()] != '/')) {
    return ENOENT;
  }
  std::deque<std::string> below = SplitHost(std::string_view(dir).substr(root.size()));
  std::vector<std::string> stack(below.begin(), below.end());
  return Resolve(root, std::move(stack), {std::string(name)}, host, nullptr);
}

}  // namespace zvmig
