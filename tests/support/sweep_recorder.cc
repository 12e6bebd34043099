/*
 * Numbers the file system calls of a scenario, decides which of them fail, and notes what happened
 * to which path. The faulty layer reports a call to Begin before judging it; Begin records it and
 * arms or disarms that layer for this one call. Open, Write, Remove and NoteCopy add events
 * stamped with the number of calls so far, which lets events and calls be matched.
 * InstallSweepLayers stacks the layers, and the tree functions work on host folders directly,
 * outside them.
 */
#include "tests/support/sweep_recorder.h"

#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zvmig::testing {

namespace fsys = std::filesystem;

// faultyView must point to the object that faulty owns, which the base class keeps alive. The
// callback captures this, so the layer has to stay at one address.
SweepFileSystem::SweepFileSystem(std::unique_ptr<FileSystem> faulty, FaultyFileSystem* faultyView,
                                 std::string logPath)
    : ForwardingFileSystem(std::move(faulty)),
      faultyView_(faultyView),
      logPath_(std::move(logPath)) {
  faultyView_->ObserveCalls(
      [this](FsOp op, const std::string& path, int oflag) { Begin(op, path, oflag); });
}

// Only stores the request, and Begin acts on it. Numbers go on from the calls already made: after
// five calls, the next is 6. A first of 0 fails nothing, and op counts for short reads and writes
// only.
void SweepFileSystem::FailCalls(int first, int last, Fault fault, FsOp op) {
  failFirst_ = first;
  failLast_ = last;
  failKind_ = fault;
  failOp_ = op;
}

bool SweepFileSystem::IsLog(const std::string& path) const {
  return !logPath_.empty() && path == logPath_;
}

void SweepFileSystem::Begin(FsOp op, const std::string& path, int oflag) {
  SweepCall c{op, path, oflag, IsLog(path)};
  calls_.push_back(c);
  // The size after the push is the call's number, so the first call is 1.
  const int n = static_cast<int>(calls_.size());
  // The faulty layer counts every call; arm it for exactly the calls asked for. A short read
  // or write only applies to its own kind of call.
  if (failFirst_ > 0 && n >= failFirst_ && n <= failLast_) {
    // With a short write asked for calls 4 to 6, a read at 5 goes through, while writes at 4 and 6
    // are armed.
    bool applies =
        (failKind_ != Fault::kShortRead && failKind_ != Fault::kShortWrite) || op == failOp_;
    if (applies) {
      if (failKind_ == Fault::kShortRead || failKind_ == Fault::kShortWrite) {
        faultyView_->Arm(FsFault(failKind_, 1, failOp_));
      } else {
        faultyView_->Arm(FsFault(failKind_, 1));
      }
      return;
    }
  }
  // Clears what an earlier call armed, so that the fault does not reach a call outside the range.
  faultyView_->Disarm();
}

int SweepFileSystem::Open(const char* path, int oflag, int shflag, int pmode) {
  // Forwarded first, so that Begin has counted this open and the event carries its number.
  int fd = ForwardingFileSystem::Open(path, oflag, shflag, pmode);
  // Every attempt to create: what follows on the path is no longer the copy's doing.
  if (oflag & kO_CREAT) {
    events_.push_back(
        {SweepEvent::kCreated, static_cast<int>(calls_.size()), path == nullptr ? "" : path});
  }
  return fd;
}

int SweepFileSystem::Write(int fd, const void* buffer, uint32_t count) {
  std::string p = PathOf(fd);
  int n = ForwardingFileSystem::Write(fd, buffer, count);
  // Only the bytes accepted count: a short write of 10 out of 40 adds 10 to the log text.
  if (IsLog(p) && n > 0) {
    std::string text(static_cast<const char*>(buffer), static_cast<size_t>(n));
    logText_ += text;
    ScanLogEntry(text);
  }
  return n;
}

int SweepFileSystem::Remove(const char* path) {
  int rc = ForwardingFileSystem::Remove(path);
  // Unlike a create, a failed removal leaves no event, since the file is still there.
  if (rc == 0) {
    events_.push_back(
        {SweepEvent::kRemoved, static_cast<int>(calls_.size()), path == nullptr ? "" : path});
  }
  return rc;
}

// SweepNetWare calls this before it forwards the copy, so the event carries the number of the last
// call before it and is noted even if the copy fails.
void SweepFileSystem::NoteCopy(int dstFd) {
  events_.push_back({SweepEvent::kCopiedInto, static_cast<int>(calls_.size()), PathOf(dstFd)});
}

// Looks at one write at a time, so a message must arrive whole to be found.
void SweepFileSystem::ScanLogEntry(const std::string& entry) {
  const int n = static_cast<int>(calls_.size());
  // "Failed to open file P\n", "Failed to read file P", "Failed to write file P",
  // "Failed I/O on file P": the path runs to the line's end.
  for (const char* head : {"Failed to open file ", "Failed to read file ", "Failed to write file ",
                           "Failed I/O on file "}) {
    for (size_t at = entry.find(head); at != std::string::npos; at = entry.find(head, at + 1)) {
      size_t from = at + std::string(head).size();
      // Without a newline end is npos, and substr then takes the rest of the entry.
      size_t end = entry.find('\n', from);
      events_.push_back({SweepEvent::kReported, n, entry.substr(from, end - from)});
    }
  }
  const std::string created = "Failed to create [";
  for (size_t at = entry.find(created); at != std::string::npos; at = entry.find(created, at + 1)) {
    size_t from = at + created.size();
    size_t end = entry.find(']', from);
    // Here the name must be closed by a bracket, or nothing is noted.
    if (end != std::string::npos) {
      events_.push_back({SweepEvent::kCreateFailedLogged, n, entry.substr(from, end - from)});
    }
  }
}

SweepPlatform InstallSweepLayers(const std::string& logPath) {
  SweepPlatform sp;
  // The faulty layers must be in place first, as the sweep layers wrap whatever Sys() holds. The
  // file system layer comes before the other two, which keep a pointer to it. The raw pointers in
  // the result are valid only while the platform owns the layers.
  sp.faults = InstallFaults();
  Platform& p = Sys();
  auto fs = std::make_unique<SweepFileSystem>(std::move(p.fs), sp.faults.fs, logPath);
  sp.fs = fs.get();
  p.fs = std::move(fs);
  p.netware = std::make_unique<SweepNetWare>(std::move(p.netware), sp.fs);
  auto windows = std::make_unique<SweepWindowsServices>(std::move(p.windows), sp.fs);
  sp.windows = windows.get();
  p.windows = std::move(windows);
  return sp;
}

namespace {

std::string ReadWhole(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string DosAttr(const fsys::path& p) {
  char value[64];
  ssize_t n = getxattr(p.c_str(), "user.DOSATTRIB", value, sizeof value);
  // The value is raw bytes, so its length comes from getxattr, not from a terminator.
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& hostRoot) {
  TreeSnapshot snap;
  for (const auto& e : fsys::recursive_directory_iterator(hostRoot)) {
    // Relative names let snapshots of two different roots be compared.
    std::string rel = fsys::relative(e.path(), hostRoot).string();
    TreeEntry t;
    t.isDir = e.is_directory();
    if (!t.isDir) t.bytes = ReadWhole(e.path());
    t.dosAttr = DosAttr(e.path());
    snap[rel] = std::move(t);
  }
  return snap;
}

void CopyTree(const std::string& from, const std::string& to) {
  fsys::create_directories(to);
  for (const auto& e : fsys::recursive_directory_iterator(from)) {
    fsys::path target = fsys::path(to) / fsys::relative(e.path(), from);
    // The iterator gives a folder before its contents, so the parent of each file exists by the
    // time it is copied.
    if (e.is_directory()) {
      fsys::create_directories(target);
    } else {
      fsys::copy_file(e.path(), target, fsys::copy_options::overwrite_existing);
    }
    char names[1024];
    ssize_t len = listxattr(e.path().c_str(), names, sizeof names);
    // The names come one after another, each ended by a NUL: for "user.a" and "user.b", len is 14
    // and i goes 0, 7, 14. A failed listing gives -1 and skips the loop.
    for (ssize_t i = 0; i < len;) {
      const char* name = names + i;
      char value[256];
      ssize_t n = getxattr(e.path().c_str(), name, value, sizeof value);
      if (n >= 0) setxattr(target.c_str(), name, value, static_cast<size_t>(n), 0);
      i += static_cast<ssize_t>(std::strlen(name)) + 1;
    }
  }
}

}  // namespace zvmig::testing
