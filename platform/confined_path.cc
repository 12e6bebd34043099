// The confined resolver (confined_path.h): the host path splitting, the case-blind name match
// (MatchName), the one-call check of a path spelled as on the host (ExistsWithoutLinks), the
// canonical root (Canonical) and the walk below the root (Resolve).
#include "platform/confined_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "platform/folder_names.h"

namespace zvmig {

namespace {

// A chain of symbolic links longer than this is taken for a loop.
constexpr int kMaxLinks = 40;

std::string Join(const std::string& root, const std::vector<std::string>& stack) {
  std::string path = root;
  for (const std::string& part : stack) {
    path += '/';
    path += part;
  }
  return path;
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

// The folder path opened for reading its entries, with no symbolic link anywhere on it: the
// descriptor, or -1 when it is not such a folder or the kernel cannot tell.
int OpenFolderWithoutLinks(const std::string& path) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

// Whether the open folder fd (at dir) holds an entry equal to name without case: 1 yes, 0
// no, -1 when it cannot be read. Takes fd over and closes it. folders answers instead of a
// reading when it holds the folder.
int AnyEqualNoCase(int fd, const std::string& dir, const std::string& name, FolderNames* folders) {
  struct stat dirSt;
  const bool haveDirSt = fstat(fd, &dirSt) == 0;
  if (folders != nullptr && haveDirSt) {
    std::string match;
    int held = folders->Lookup(dir, dirSt, name, &match);
    if (held >= 0) {
      ::close(fd);
      return held;
    }
  }
  // The entries are read straight from the kernel: a folder stream would ask for the
  // descriptor's status and flags again before the first reading. Inside a walk the names are
  // kept, and held once the whole folder was read without a match.
  std::unordered_map<std::string, unsigned>* keep =
      folders != nullptr && haveDirSt ? folders->walk.StartReading(dir, dirSt) : nullptr;
  alignas(8) char buffer[32768];
  int any = 0;
  while (any == 0) {
    long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) any = -1;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* entry = buffer + at + 19;
      if (EqualNoCase(entry, name)) {
        any = 1;
        break;
      }
      if (keep != nullptr && std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
        ++(*keep)[AsciiUpperCopy(entry)];
      }
      at += length;
    }
  }
  ::close(fd);
  if (keep != nullptr) folders->walk.Finish(dir, any == 0);
  return any;
}

// The folder part and the upper-case name of a host path (no slash: no folder).
bool SplitLast(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  *dir = path.substr(0, slash);
  *name = AsciiUpperCopy(path.substr(slash + 1));
  return true;
}

}  // namespace

void WalkFolders::End() {
  if (depth_ == 0 || --depth_ != 0) return;
  byDir_.clear();
  names_ = 0;
}

int WalkFolders::Answer(const std::string& dir, const std::string& name) {
  if (depth_ == 0) return -1;
  auto it = byDir_.find(dir);
  if (it == byDir_.end()) return -1;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != it->second.dev ||
      st.st_ino != it->second.ino) {
    names_ -= it->second.upper.size();
    byDir_.erase(it);
    return -1;
  }
  return it->second.upper.count(AsciiUpperCopy(name)) != 0 ? 1 : 0;
}

WalkFolders::Held* WalkFolders::HeldFolderOf(const std::string& hostPath, std::string* name) {
  if (depth_ == 0 || byDir_.empty()) return nullptr;
  std::string dir;
  if (!SplitLast(hostPath, &dir, name)) return nullptr;
  auto it = byDir_.find(dir);
  return it != byDir_.end() ? &it->second : nullptr;
}

void WalkFolders::NoteMade(const std::string& hostPath) {
  std::string name;
  Held* held = HeldFolderOf(hostPath, &name);
  if (held != nullptr && ++held->upper[name] == 1) ++names_;
}

void WalkFolders::NoteRemoved(const std::string& hostPath) {
  std::string name;
  Held* held = HeldFolderOf(hostPath, &name);
  if (held == nullptr) return;
  auto entry = held->upper.find(name);
  if (entry == held->upper.end()) return;
  if (--entry->second == 0) {
    held->upper.erase(entry);
    --names_;
  }
}

std::unordered_map<std::string, unsigned>* WalkFolders::StartReading(const std::string& dir,
                                                                     const struct stat& dirSt) {
  if (depth_ == 0 || names_ >= kMaxNames) return nullptr;
  auto old = byDir_.find(dir);
  if (old != byDir_.end()) names_ -= old->second.upper.size();
  Held& held = byDir_[dir];
  held = Held{dirSt.st_dev, dirSt.st_ino, {}};
  return &held.upper;
}

void WalkFolders::Finish(const std::string& dir, bool whole) {
  auto it = byDir_.find(dir);
  if (it == byDir_.end()) return;
  if (whole) {
    names_ += it->second.upper.size();
  } else {
    byDir_.erase(it);  // a match, or a folder that could not be read whole
  }
}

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

bool Canonical(const std::string& path, std::string* out) {
  // The kernel names the folder it opened in one answer, where realpath asks after every
  // component in turn. Where that answer is not to be had (no /proc, a folder removed
  // meanwhile), realpath decides as before.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP)) {
    return false;  // no folder there to be had, by either way of asking
  }
  if (fd >= 0) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = readlink(link, target.data(), target.size() - 1);
    ::close(fd);
    constexpr std::string_view kDeleted = " (deleted)";
    if (n > 0 && target[0] == '/' && static_cast<size_t>(n) < target.size() - 1) {
      std::string_view named(target.data(), static_cast<size_t>(n));
      if (named.size() < kDeleted.size() ||
          named.substr(named.size() - kDeleted.size()) != kDeleted) {
        out->assign(named);
        return true;
      }
    }
  }
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  free(real);
  struct stat st;
  return stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
    // Mostly the last name is one about to be made: its folder exists as spelled, and no
    // entry there is equal to it without case. Then the path is the one spelled, and the
    // folder was opened once to learn both.
    const bool missing = errno == ENOENT;
    path.resize(parentEnd);
    // A folder the walk holds answers at once: no link on the way (the kernel would have
    // said so before it missed the name), and the folder still the one read.
    if (missing && folders != nullptr && folders->walk.Answer(path, pending.back()) == 0) {
      path += '/';
      path += pending.back();
      *out = std::move(path);
      return 0;
    }
    const int dirFd = missing ? OpenFolderWithoutLinks(path) : -1;
    if (dirFd >= 0 && AnyEqualNoCase(dirFd, path, pending.back(), folders) == 0) {
      path += '/';
      path += pending.back();
      *out = std::move(path);
      return 0;
    }
    if (pending.size() == 1 || dirFd >= 0 || ExistsWithoutLinks(path)) {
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

}  // namespace zvmig
