#include "tools/zvmig/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "base/coding.h"
#include "migrate/fax_seq_format.h"
#include "platform/cas.h"
#include "platform/platform.h"
#include "tools/zvmig/host_folders.h"

namespace zvmig::cli {

namespace {

std::string Normal(std::string s) {
  for (char& c : s) {
    c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

// path names something below dir (both workstation paths, compared without case, either
// separator).
bool TextWithin(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  const std::string p = Normal(path), d = Normal(dir);
  return p.size() > d.size() + 1 && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/';
}

bool HostWithin(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

void AddError(std::string* error, const std::string& what) {
  if (!error->empty()) *error += "; ";
  *error += what;
}

std::string Errno(int code) {
  std::string s = std::strerror(code);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Removes the folder `name` in the folder parentFd and everything in it, without following a
// link (a link is removed, never what it points to) and without leaving the file system the
// folder is on.
bool RemoveTree(int parentFd, const std::string& name, const std::string& shown, dev_t device,
                std::string* error) {
  int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    AddError(error, "cannot open " + shown + ": " + Errno(errno));
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    AddError(error, "cannot read " + shown + ": " + Errno(errno));
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  for (const std::string& n : names) {
    struct stat st;
    const std::string inner = shown + "/" + n;
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      AddError(error, "cannot look at " + inner + ": " + Errno(errno));
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) {
        AddError(error, inner + " is another file system; not removed");
        ok = false;
      } else if (!RemoveTree(fd, n, inner, device, error)) {
        ok = false;
      }
    } else if (::unlinkat(fd, n.c_str(), 0) != 0) {
      AddError(error, "cannot remove " + inner + ": " + Errno(errno));
      ok = false;
    }
  }
  ::closedir(dir);
  if (ok && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
    AddError(error, "cannot remove " + shown + ": " + Errno(errno));
    ok = false;
  }
  return ok;
}

// Removes the destination folder at host path `host`. A missing folder is fine; a link in its
// place is not followed and not removed.
bool RemoveDestination(const std::string& host, const std::string& shown, std::string* error) {
  size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash + 1 == host.size()) {
    AddError(error, "cannot remove " + shown + ": no folder");
    return false;
  }
  const std::string parent = slash == 0 ? "/" : host.substr(0, slash);
  const std::string name = host.substr(slash + 1);
  int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    if (errno == ENOENT) return true;
    AddError(error, "cannot open the folder of " + shown + ": " + Errno(errno));
    return false;
  }
  struct stat st;
  bool ok = true;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      AddError(error, "cannot look at " + shown + ": " + Errno(errno));
      ok = false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    AddError(error, shown + " is not a folder (" +
                        std::string(S_ISLNK(st.st_mode) ? "a link" : "a file") + "); not removed");
    ok = false;
  } else {
    ok = RemoveTree(parentFd, name, shown, st.st_dev, error);
  }
  ::close(parentFd);
  return ok;
}

// Opens FAX.SEQ the way an allocation does: read-write with reading and writing denied to
// everybody else. An allocation holds it for a moment only, so a file in use is tried again
// for a while.
int OpenSequenceFile(FileSystem* fs, const std::string& path, std::string* used) {
  const std::string forms[] = {path, UncForm(path)};
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (const std::string& form : forms) {
      if (form.empty()) continue;
      int fd = fs->Open(form.c_str(), kO_RDWR | kO_BINARY, kSH_DENYRW, 0);
      if (fd >= 0) {
        *used = form;
        return fd;
      }
      if (fs->LastError() == kEACCES) break;  // there, but held by somebody else
    }
    if (fs->LastError() != kEACCES) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Clears the bits of handles in FAX.SEQ; *cleared gets those whose bit was set.
bool ClearHandleBits(FileSystem* fs, const std::string& path, const std::set<uint16_t>& handles,
                     std::set<uint16_t>* cleared, std::string* error) {
  if (handles.empty()) return true;
  std::string used;
  int fd = OpenSequenceFile(fs, path, &used);
  if (fd < 0) {
    AddError(error, "cannot open " + path + ": " + Errno(fs->LastError()));
    return false;
  }
  uint8_t file[fax_seq::kFileSize];
  size_t got = 0;
  while (got < sizeof file) {
    int n = fs->Read(fd, file + got, static_cast<uint32_t>(sizeof file - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != sizeof file ||
      DecodeFixed16(file + fax_seq::kSignature1Offset) != fax_seq::kSignature1 ||
      DecodeFixed16(file + fax_seq::kSignature2Offset) != fax_seq::kSignature2) {
    fs->Close(fd);
    AddError(error, path + " is not an event-handle allocation file; no handle given back");
    return false;
  }
  uint8_t* bitmap = file + fax_seq::kBitmapOffset;
  std::set<uint16_t> done;
  for (uint16_t h : handles) {
    if (h < fax_seq::kFirstHandle || h > fax_seq::kLastHandle) continue;
    uint8_t& byte = bitmap[fax_seq::BitmapByteOf(h)];
    const uint8_t mask = static_cast<uint8_t>(1u << fax_seq::BitOf(h));
    if (byte & mask) {
      byte = static_cast<uint8_t>(byte & ~mask);
      done.insert(h);
    }
  }
  bool ok = true;
  if (!done.empty()) {
    const int64_t at = static_cast<int64_t>(fax_seq::kBitmapOffset);
    ok = fs->Seek(fd, at, kSEEK_SET) == at &&
         fs->Write(fd, bitmap, fax_seq::kBitmapSize) == static_cast<int>(fax_seq::kBitmapSize);
  }
  // Writes may be collected until the close, which then reports their failure. The cleared
  // bits are on stable storage before the journal records the undo.
  if ((done.empty() ? fs->Close(fd) : fs->CloseCommitted(fd)) != 0) ok = false;
  if (!ok) {
    AddError(error, "cannot write " + path + ": " + Errno(fs->LastError()));
    return false;
  }
  cleared->insert(done.begin(), done.end());
  return true;
}

// An old file name as the journal records it: relative to the old user's folder, without a
// way out of it.
bool PlainRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find(':') != std::string::npos) return false;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return name.find_first_of(std::string("\0", 1) + "\r\n") == std::string::npos;
}

}  // namespace

bool HostPathOf(FileSystem* fs, const std::string& path, std::string* host) {
  if (fs->HostPath(path.c_str(), host)) return true;
  const std::string unc = UncForm(path);
  return !unc.empty() && fs->HostPath(unc.c_str(), host);
}

bool RegistrationWithin(FileSystem* fs, const std::string& registered, const std::string& dir) {
  if (TextWithin(registered, dir) || TextWithin(registered, UncForm(dir))) return true;
  std::string a, b;
  return HostPathOf(fs, registered, &a) && HostPathOf(fs, dir, &b) && HostWithin(a, b);
}

bool UndoAttempt(Platform* platform, const UndoPlace& place, const Attempt& attempt,
                 std::vector<uint16_t>* given, std::string* error) {
  given->clear();
  error->clear();
  FileSystem* fs = platform->fs.get();
  const std::string dest =
      DestinationDir(place.server, place.oldHome, place.tmp, attempt.oldName, attempt.newName);

  // The handles to give back: the end line's, and every handle whose live registration names a
  // file in the folder (all an attempt cut short leaves to find them by; for an ended one they
  // are the same handles, or ones a run before the journal left behind, dangling once the
  // folder goes). A handle of the end line now registered for a file elsewhere was given back
  // before and taken by somebody else: it is kept.
  std::map<uint16_t, std::string> live;
  std::string why;
  bool ok = true;
  if (!ReadLiveRegistrations(platform->config.casRegistry, &live, &why)) {
    AddError(error, why);
    ok = false;
  }
  std::set<uint16_t> toClear;
  std::set<uint16_t> registered;
  for (uint16_t h : attempt.handles) {
    auto it = live.find(h);
    if (it != live.end() && !RegistrationWithin(fs, it->second, dest)) {
      AddError(error, "event handle " + std::to_string(h) + " is registered for " + it->second +
                          " now; kept");
      ok = false;
      continue;
    }
    toClear.insert(h);
    if (it != live.end()) registered.insert(h);
  }
  for (const auto& [h, path] : live) {
    if (RegistrationWithin(fs, path, dest)) {
      toClear.insert(h);
      registered.insert(h);
    }
  }

  // An attempt cut short may have taken handles it never registered: in use now, registered
  // nowhere, and not among those that were so when its run began.
  if (!attempt.ended && attempt.hasUnregistered) {
    std::vector<uint16_t> now;
    if (HandlesWithoutRegistration(platform, place, &now, &why)) {
      const std::set<uint16_t> before(attempt.unregistered.begin(), attempt.unregistered.end());
      for (uint16_t h : now) {
        if (!before.count(h)) toClear.insert(h);
      }
    } else {
      AddError(error, why);
      ok = false;
    }
  }

  // Registrations first: a handle is free in FAX.SEQ only once nothing names it.
  std::set<uint16_t> withdrawn;
  if (!registered.empty()) {
    Cas& cas = *platform->cas;
    int16_t handle = cas.Open(0, 255);
    if (handle < 0) {
      AddError(error, "cannot open the CAS library: status " + std::to_string(handle));
      ok = false;
    } else {
      for (uint16_t h : registered) {
        int16_t status = cas.ClearEventHandle(h, handle);
        if (status == 0) {
          withdrawn.insert(h);
        } else {
          AddError(error, "cannot withdraw the registration of event handle " + std::to_string(h) +
                              ": status " + std::to_string(status));
          ok = false;
        }
      }
      cas.Close(handle);
    }
  }
  // A handle whose registration stays is not freed.
  std::set<uint16_t> freeable;
  for (uint16_t h : toClear) {
    if (!registered.count(h) || withdrawn.count(h)) freeable.insert(h);
  }
  std::set<uint16_t> cleared;
  const std::string seq = place.server + "/" + place.tmp + "/CONTROL/FAX.SEQ";
  if (!ClearHandleBits(fs, seq, freeable, &cleared, error)) ok = false;
  std::set<uint16_t> back = cleared;
  back.insert(withdrawn.begin(), withdrawn.end());
  given->assign(back.begin(), back.end());

  // A folder that maps onto nothing may be a link leading out of the installation: its place
  // is found from the folder above it, and RemoveDestination refuses it there.
  std::string host;
  const size_t cut = dest.rfind('/');
  if (!HostPathOf(fs, dest, &host) && HostPathOf(fs, dest.substr(0, cut), &host)) {
    host += dest.substr(cut);
  }
  if (host.empty()) {
    AddError(error, "cannot find " + dest + " on this workstation; not removed");
    ok = false;
  } else if (!RemoveDestination(host, dest, error)) {
    ok = false;
  }

  const std::string oldDir = place.server + "/" + place.oldHome + "/USER/" + attempt.oldName;
  for (const auto& [name, attribute] : attempt.attributes) {
    const std::string path = oldDir + "/" + name;
    if (!PlainRelativeName(name)) {
      AddError(error, "attribute of " + path + " not restored: not a name in the user's folder");
      ok = false;
      continue;
    }
    int rc = fs->SetAttributes(path.c_str(), attribute);
    if (rc != 0) {
      const std::string unc = UncForm(path);
      if (!unc.empty()) rc = fs->SetAttributes(unc.c_str(), attribute);
    }
    if (rc != 0) {
      AddError(error, "cannot restore the attributes of " + path + ": " + Errno(rc));
      ok = false;
    }
  }
  return ok;
}

bool HandlesWithoutRegistration(Platform* platform, const UndoPlace& place,
                                std::vector<uint16_t>* handles, std::string* error) {
  handles->clear();
  std::map<uint16_t, std::string> live;
  if (!ReadLiveRegistrations(platform->config.casRegistry, &live, error)) return false;
  std::string host;
  const std::string seq = place.server + "/" + place.tmp + "/CONTROL/FAX.SEQ";
  if (!HostPathOf(platform->fs.get(), seq, &host)) {
    *error = "cannot find " + seq + " on this workstation";
    return false;
  }
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = "cannot open " + seq + ": " + Errno(errno);
    return false;
  }
  uint8_t file[fax_seq::kFileSize];
  ssize_t n = ::pread(fd, file, sizeof file, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof file)) {
    *error = seq + " is too short";
    return false;
  }
  const uint8_t* bitmap = file + fax_seq::kBitmapOffset;
  for (int h = fax_seq::kFirstHandle; h <= fax_seq::kLastHandle; ++h) {
    if ((bitmap[fax_seq::BitmapByteOf(h)] >> fax_seq::BitOf(h)) & 1) {
      if (!live.count(static_cast<uint16_t>(h))) handles->push_back(static_cast<uint16_t>(h));
    }
  }
  return true;
}

}  // namespace zvmig::cli
