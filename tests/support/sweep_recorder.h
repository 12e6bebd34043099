// What the fault sweep watches while a scenario runs: a file system layer above the faulty one
// that records every call (kind, path, open flags) with the number the faulty layer counts it
// under, keeps track of the handles still open, notes what was created, copied into and
// removed, and sees every log entry as it is written; a NetWare layer that names the
// destination of every server-side copy; and a Windows layer that counts the memory blocks
// still held. Snapshots of a whole installation tree (bytes and DOS attributes) tell what a run
// changed.
#ifndef ZVMIG_TESTS_SUPPORT_SWEEP_RECORDER_H_
#define ZVMIG_TESTS_SUPPORT_SWEEP_RECORDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/forwarding_file_system.h"
#include "platform/forwarding_services.h"
#include "tests/support/fault_injection.h"

namespace zvmig::testing {

// One counted file system call, numbered from 1 in the order the faulty layer counts them.
struct SweepCall {
  FsOp op;
  std::string path;  // the workstation path, or the path the handle was opened with
  int oflag = 0;     // Open only
  bool isLog = false;
};

// Something that happened to a path, in call order.
struct SweepEvent {
  enum Kind { kCreated, kCopiedInto, kRemoved, kReported, kCreateFailedLogged };
  Kind kind;
  int call;          // number of the file system call it happened at (or after)
  std::string path;  // workstation path (kReported, kCreateFailedLogged: as the log names it)
};

class SweepFileSystem : public ForwardingFileSystem {
 public:
  // faulty is the faulty layer (faultyView its own type), which counts the calls and tells this
  // layer of each; logPath is the workstation path of FAXINST.LOG.
  SweepFileSystem(std::unique_ptr<FileSystem> faulty, FaultyFileSystem* faultyView,
                  std::string logPath);

  // Fails the calls numbered first .. last (counted from construction) with fault, then lets
  // everything through again.
  void FailCalls(int first, int last, Fault fault, FsOp op);

  const std::vector<SweepCall>& calls() const { return calls_; }
  const std::vector<SweepEvent>& events() const { return events_; }
  // Log entries written during the run, whole, in order (as the library passed them).
  const std::string& logText() const { return logText_; }
  // Handles opened and not closed, with their paths.
  std::map<int, std::string> openHandles() const { return faultyView_->openHandles(); }
  // Path behind a handle ("" when unknown).
  std::string PathOf(int fd) const { return faultyView_->PathOf(fd); }
  // Notes that the next events happen after all calls so far (NetWare copies).
  void NoteCopy(int dstFd);

  int Open(const char* path, int oflag, int shflag, int pmode) override;
  int Write(int fd, const void* buffer, uint32_t count) override;
  int Remove(const char* path) override;

 private:
  // Numbers the call the faulty layer is about to judge; arms or disarms it for that call.
  void Begin(FsOp op, const std::string& path, int oflag);
  bool IsLog(const std::string& path) const;
  void ScanLogEntry(const std::string& entry);

  FaultyFileSystem* faultyView_;
  std::string logPath_;
  std::vector<SweepCall> calls_;
  std::vector<SweepEvent> events_;
  std::string logText_;
  int failFirst_ = 0, failLast_ = 0;
  Fault failKind_ = Fault::kENOSPC;
  FsOp failOp_ = FsOp::kOpen;
};

// Server-side copies: counted, failable through the faulty layer underneath, and each one's
// destination noted with the file system layer.
class SweepNetWare : public ForwardingNetWare {
 public:
  SweepNetWare(std::unique_ptr<NetWare> faulty, SweepFileSystem* fs)
      : ForwardingNetWare(std::move(faulty)), fs_(fs) {}
  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override {
    fs_->NoteCopy(dstFd);
    return ForwardingNetWare::FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count, copied);
  }

 private:
  SweepFileSystem* fs_;
};

// One memory request: its size and the file system call it followed (0: none yet).
struct SweepRequest {
  size_t bytes;
  int afterCall;
};

// Memory requests: the blocks still held (plain and movable) after a run must be none; every
// request is noted with the file system call it came after.
class SweepWindowsServices : public ForwardingWindowsServices {
 public:
  SweepWindowsServices(std::unique_ptr<WindowsServices> faulty, const SweepFileSystem* fs)
      : ForwardingWindowsServices(std::move(faulty)), fs_(fs) {}
  size_t blocksHeld() const { return plain_.size() + movable_.size(); }
  const std::vector<SweepRequest>& requests() const { return requests_; }

  uint32_t GlobalAlloc(unsigned flags, uint32_t bytes) override {
    Note(bytes);
    uint32_t h = target()->GlobalAlloc(flags, bytes);
    if (h != 0) movable_.insert(h);
    return h;
  }
  uint32_t GlobalFree(uint32_t handle) override {
    movable_.erase(handle);
    return target()->GlobalFree(handle);
  }
  void* Allocate(size_t bytes) override {
    Note(bytes);
    void* p = target()->Allocate(bytes);
    if (p != nullptr) plain_.insert(p);
    return p;
  }
  void Release(void* block) override {
    plain_.erase(block);
    target()->Release(block);
  }

 private:
  void Note(size_t bytes) { requests_.push_back({bytes, static_cast<int>(fs_->calls().size())}); }

  const SweepFileSystem* fs_;
  std::vector<SweepRequest> requests_;
  std::set<void*> plain_;
  std::set<uint32_t> movable_;
};

struct SweepPlatform {
  FaultyPlatform faults;
  SweepFileSystem* fs = nullptr;
  SweepWindowsServices* windows = nullptr;
};

// InstallFaults(), then the sweep layers above the faulty ones. logPath: workstation path of
// the installation log (the library's own log path).
SweepPlatform InstallSweepLayers(const std::string& logPath);

// Every file and folder below a host folder, by relative path.
struct TreeEntry {
  bool isDir = false;
  std::string bytes;    // whole contents of a file
  std::string dosAttr;  // user.DOSATTRIB, "" when unset
};
using TreeSnapshot = std::map<std::string, TreeEntry>;
TreeSnapshot SnapshotTree(const std::string& hostRoot);

// Copies a host folder tree (files, folders, extended attributes).
void CopyTree(const std::string& from, const std::string& to);

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_SWEEP_RECORDER_H_
