// What `zvmig migrate` finds on disk: the user directories of the old installation when no
// users file names them, a user's census as its child sends it to the parent, and, once a user's
// child is done, what it wrote into the user's destination (every regular file there written since
// the child started), which the summary and the report count. See migrate_run.h for how the parts
// of the command fit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/find_record.h"
#include "platform/platform.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/migrate_run.h"
#include "tools/zvmig/output_kinds.h"

namespace zvmig::cli::migrate {

namespace fsys = std::filesystem;

namespace {

// By the change time: a copy carries its source's modification time, but setting it changes
// the file, so the change time is that of the migration.
bool WrittenSince(const struct stat& st, const struct timespec& since) {
  if (st.st_ctim.tv_sec != since.tv_sec) return st.st_ctim.tv_sec > since.tv_sec;
  return st.st_ctim.tv_nsec >= since.tv_nsec;
}

// Counts one entry of the folder open as dirFd (whose name is name) into *r: a regular file
// written since the user started, or a folder below, counted whole before the entries after it.
// False when a folder below cannot be read: the count stops there. The listing's type spares
// the status of an entry that is neither (a link, say) and the open of a folder its look; an
// entry without a type in the listing, or one that is no longer what the listing said, is
// looked at as it is now.
bool CountEntry(int dirFd, const std::string& name, const char* entry, unsigned char type,
                UserResult* r);

// Counts the entries of the folder open as dirFd (whose name is name) into *r, in the order the
// folder lists them; the descriptor is closed. False when a folder below cannot be read.
bool CountBelow(int dirFd, const std::string& name, UserResult* r) {
  // The kernel's own records (struct linux_dirent64), read as readdir would read them.
  alignas(8) char buffer[8192];
  bool whole = true;
  while (whole) {
    const long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a listing that fails, ends the folder as readdir did
    for (long at = 0; at < n;) {
      const char* record = buffer + at;
      unsigned short length;
      std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
      const unsigned char type =
          static_cast<unsigned char>(record[offsetof(struct dirent64, d_type)]);
      const char* entry = record + offsetof(struct dirent64, d_name);
      at += length;
      if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
      if (!CountEntry(dirFd, name, entry, type, r)) {
        whole = false;
        break;
      }
    }
  }
  close(dirFd);
  return whole;
}

bool CountEntry(int dirFd, const std::string& name, const char* entry, unsigned char type,
                UserResult* r) {
  if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR) return true;
  if (type == DT_DIR) {
    const int sub = openat(dirFd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) return CountBelow(sub, entry, r);
  }
  struct stat st;
  if (fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;  // gone meanwhile
  if (S_ISDIR(st.st_mode)) {
    const int sub = openat(dirFd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return sub >= 0 && CountBelow(sub, entry, r);
  }
  if (!S_ISREG(st.st_mode) || !WrittenSince(st, r->start)) return true;
  ++r->files;
  r->bytes += static_cast<uint64_t>(st.st_size);
  const std::string kind = OutputKind(name, entry);
  if (kind == kDocumentKind) ++r->documents;
  ++r->kinds[kind];
  return true;
}

}  // namespace

void CountOutputs(UserResult* r) {
  r->files = r->bytes = r->documents = 0;
  r->kinds.clear();
  if (r->destHost.empty()) return;
  const int fd = open(r->destHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  CountBelow(fd, fsys::path(r->destHost).filename().string(), r);
}

// The census as its record carries it: for each file "ATTRIB LENGTH NAME" (decimal, one blank
// between), the name's bytes as they are, one entry after the other.
std::string EncodeCensus(const std::map<std::string, uint16_t>& census) {
  std::string text;
  for (const auto& [name, attrib] : census) {
    text += std::to_string(attrib) + ' ' + std::to_string(name.size()) + ' ' + name;
  }
  return text;
}

namespace {

// Reads a decimal number up to the blank at text[*at]; false when there is none.
bool ReadCensusNumber(const std::string& text, size_t* at, uint64_t limit, uint64_t* value) {
  size_t i = *at;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > limit) return false;
    ++i;
  }
  if (i == *at || i >= text.size() || text[i] != ' ') return false;
  *at = i + 1;
  *value = v;
  return true;
}

}  // namespace

// The census of a record into *census: false when the text is not what EncodeCensus writes.
bool DecodeCensus(const std::string& text, std::map<std::string, uint16_t>* census) {
  census->clear();
  size_t at = 0;
  while (at < text.size()) {
    uint64_t attrib = 0, length = 0;
    if (!ReadCensusNumber(text, &at, 0xFFFF, &attrib) ||
        !ReadCensusNumber(text, &at, text.size(), &length) || length > text.size() - at) {
      return false;
    }
    (*census)[text.substr(at, length)] = static_cast<uint16_t>(attrib);
    at += length;
  }
  return true;
}

// The user directories under USER of the old installation, in name order.
// Folders the search passes over (names a DOS client cannot see, hidden ones) go to *passed.
bool ListUsers(FileSystem* fs, const Options& o, std::vector<UserPair>* users,
               std::vector<PassedFolder>* passed, std::string* error) {
  std::string pattern = o.server + "/" + o.oldHome + "/USER/*.*";
  FindRecord rec;
  const unsigned attrib = kAttrReadOnly | kAttrSystem | kAttrDirectory | kAttrArchive;
  std::map<std::string, std::string> skipped;
  fs->SetSkippedNameObserver([&skipped](const std::string& hostPath, const char* reason) {
    std::error_code ec;
    if (fsys::is_directory(hostPath, ec)) {
      skipped[fsys::path(hostPath).filename().string()] = reason;
    }
  });
  struct StopWatching {
    FileSystem* fs;
    ~StopWatching() { fs->SetSkippedNameObserver(nullptr); }
  } stopWatching{fs};
  int rc = fs->FindFirst(pattern.c_str(), attrib, &rec);
  if (rc != 0) {
    std::string unc = UncForm(pattern);
    if (!unc.empty()) rc = fs->FindFirst(unc.c_str(), attrib, &rec);
  }
  if (rc != 0) {
    *error = "no user directories under " + o.server + "/" + o.oldHome + "/USER";
    return false;
  }
  std::set<std::string> names;
  do {
    std::string name = rec.name();
    if (!name.empty() && name[0] != '.' && (rec.attrib() & kAttrDirectory) != 0) {
      names.insert(name);
    }
  } while (fs->FindNext(&rec) == 0);
  for (const auto& n : names) users->push_back({n, n, 0});
  for (const auto& [name, reason] : skipped) passed->push_back({name, reason});
  if (users->empty()) {
    *error = "no user directories under " + o.server + "/" + o.oldHome + "/USER";
    return false;
  }
  return true;
}

}  // namespace zvmig::cli::migrate
