// Fault injection for failure-path tests: wrappers around the real platform services that
// count calls and make a chosen one fail, and a helper that puts them into Sys().
//
//   TestInstallation inst;
//   inst.Load();
//   FaultyPlatform faults = InstallFaults();
//   faults.fs->Arm({Fault::kENOSPC, 1, FsOp::kWrite});   // the next Write fails
//   faults.fs->Arm(FsFault(Fault::kEACCES, 1, FsOp::kOpen, true).On(PathContains("A.DBF")));
//   ... call the library ...
//   EXPECT_EQ(faults.fs->fired(), 1);
//
// A sweep runs the operation once to learn how many calls it makes (TotalCalls() before and
// after), then once per call number n with Arm({fault, n}) on a fresh installation.
#ifndef ZVMIG_TESTS_SUPPORT_FAULT_INJECTION_H_
#define ZVMIG_TESTS_SUPPORT_FAULT_INJECTION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/forwarding_file_system.h"
#include "platform/forwarding_services.h"
#include "platform/platform.h"

namespace zvmig::testing {

// The file system calls that are counted and can be made to fail.
enum class FsOp {
  kOpen,
  kRead,
  kWrite,
  kClose,
  kFindFirst,
  kFindNext,
  kAccess,
  kMakeDir,
  kRemove,
  kSetAttributes,
  kGetAttributes,
  kSeek,
  kLength,
};
constexpr size_t kFsOpCount = 13;

enum class Fault {
  kENOSPC,      // the call fails, last error ENOSPC
  kEACCES,      // ... EACCES
  kEMFILE,      // ... EMFILE
  kENOENT,      // ... ENOENT
  kShortRead,   // Read only: half the bytes asked for (rounded down) are read
  kShortWrite,  // Write only: half the bytes are written, last error ENOSPC
};

// Path filters for FsFault::path: a fault then only counts the calls on the paths they take.
using PathFilter = std::function<bool(const std::string& path)>;
PathFilter PathIs(std::string path);
PathFilter PathContains(std::string text);
PathFilter PathStartsWith(std::string prefix);
PathFilter PathEndsWith(std::string suffix);
PathFilter PathNot(PathFilter filter);

// Which calls fail, and how: the one filter every fault-injecting file system layer uses. A
// call is counted when it is of the kind asked for (any kind when none) and on a path the path
// filter takes (any path when none); the nth counted call fails, and with sticky every counted
// call after it too. The path of a call on a handle is the path the handle was opened with; that
// of FindNext, the pattern of the FindFirst before it.
struct FsFault {
  // {fault}, {fault, nth}, {fault, nth, op}, {fault, nth, op, sticky}.
  FsFault(Fault f, int n = 1, std::optional<FsOp> o = std::nullopt, bool s = false)
      : fault(f), nth(n), op(o), sticky(s) {}
  // The same fault, counting only calls on the paths filter takes.
  FsFault& On(PathFilter filter) {
    path = std::move(filter);
    return *this;
  }

  Fault fault;
  // Which call fails: 1 is the first call counted after Arm.
  int nth;
  // Only calls of this kind are counted; none: every kind is.
  std::optional<FsOp> op;
  // Keep failing every counted call from the nth on (a disk that stays full).
  bool sticky;
  // Only calls on these paths are counted; none: every path is.
  PathFilter path;
};

// A FileSystem layer over a real one that counts every call and fails the ones an armed FsFault
// picks. A failing call is not forwarded (a failing Close still closes the real handle, so
// nothing leaks, and then reports -1); it returns what the call returns on failure (-1, or the
// error code for FindFirst, FindNext, SetAttributes and GetAttributes) and leaves the fault's
// error as the last error.
class FaultyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  // Replaces any armed fault. Short faults need op kRead (kShortRead) or kWrite (kShortWrite);
  // other combinations abort the test program.
  void Arm(const FsFault& fault);
  void Disarm() { armed_.reset(); }
  // How many calls failed (or were shortened) since the last Arm.
  int fired() const { return fired_; }
  // How many calls the armed fault counted since the last Arm (failed or not).
  int matched() const { return matched_; }

  // Calls made since construction, of one kind and of every kind.
  int Calls(FsOp op) const { return calls_[static_cast<size_t>(op)]; }
  int TotalCalls() const { return total_; }

  // Called with every counted call before the armed fault judges it: its kind, its path as the
  // path filter sees it, and for Open its flags. The observer may Arm or Disarm for that call.
  using CallObserver = std::function<void(FsOp op, const std::string& path, int oflag)>;
  void ObserveCalls(CallObserver observer) { observer_ = std::move(observer); }
  // The path a handle was opened with ("" when it is not open), and the handles open now.
  std::string PathOf(int fd) const;
  std::map<int, std::string> openHandles() const;

  int Open(const char* path, int oflag, int shflag, int pmode) override;
  int Read(int fd, void* buffer, uint32_t count) override;
  int Write(int fd, const void* buffer, uint32_t count) override;
  int64_t Seek(int fd, int64_t offset, int origin) override;
  int64_t Length(int fd) override;
  int Close(int fd) override;
  // Counted as a Close.
  int CloseCommitted(int fd) override;
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override;
  int FindNext(FindRecord* rec) override;
  int Access(const char* path, int mode) override;
  int MakeDir(const char* path) override;
  int Remove(const char* path) override;
  int SetAttributes(const char* path, unsigned attrib) override;
  int GetAttributes(const char* path, unsigned* attrib) override;

 private:
  // Counts a call of kind op on path; the fault to apply to it, if any.
  std::optional<Fault> Count(FsOp op, const char* path, int oflag = 0);
  std::optional<Fault> CountOnHandle(FsOp op, int fd);
  // The path each open handle was opened with, by handle number. A slot keeps its string when
  // its handle closes, so that a run opening file after file does not allocate for each one.
  struct HandleSlot {
    bool open = false;
    std::string path;
  };
  const HandleSlot* SlotOf(int fd) const;
  void Opened(int fd, const char* path);
  void Closed(int fd);
  // Sets the fault's error as the last error and returns it.
  int Errno(Fault fault);
  // The same, returning -1.
  int Failed(Fault fault) {
    Errno(fault);
    return -1;
  }

  std::array<int, kFsOpCount> calls_{};
  int total_ = 0;
  std::optional<FsFault> armed_;
  int matched_ = 0;
  int fired_ = 0;
  std::vector<HandleSlot> handlePaths_;
  std::string findPattern_;
  CallObserver observer_;
};

// Puts a FaultyFileSystem in front of Sys()'s file system (nothing else of the platform
// changes) and returns it; valid until the platform is replaced (the next Load()).
FaultyFileSystem* InstallFaultyFileSystem();

// NetWare services that forward to real ones; the nth server-side copy after Arm fails.
class FaultyNetWare : public ForwardingNetWare {
 public:
  enum class CopyFault {
    kFail,         // nonzero completion code, nothing copied
    kShortSilent,  // half the bytes copied, yet completion code 0 (a server that lies)
  };
  using ForwardingNetWare::ForwardingNetWare;

  void Arm(CopyFault fault, int nth = 1, bool sticky = false);
  void Disarm() { armed_ = false; }
  // Called with the two handles before every copy (armed or not), e.g. to change the source
  // after the caller measured it. An empty function stops the calls.
  void BeforeEachCopy(std::function<void(int srcFd, int dstFd)> hook) { before_ = std::move(hook); }
  int fired() const { return fired_; }
  int copies() const { return copies_; }

  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override;

 private:
  bool armed_ = false;
  CopyFault fault_ = CopyFault::kFail;
  int nth_ = 1;
  bool sticky_ = false;
  int base_ = 0;
  int copies_ = 0;
  int fired_ = 0;
  std::function<void(int, int)> before_;
};

// Windows services that forward to real ones; memory requests (Allocate and GlobalAlloc,
// counted together) can be made to fail: the nth after FailNth, every one above a size, or
// those a predicate picks; and locks of movable blocks can be made to fail. It keeps count of
// what was handed out and not given back, so a test can see that nothing leaked.
class FaultyWindowsServices : public ForwardingWindowsServices {
 public:
  using ForwardingWindowsServices::ForwardingWindowsServices;

  void FailNth(int nth, bool sticky = false);
  // Every request of more than bytes fails (until Disarm).
  void FailAbove(size_t bytes) { failAbove_ = bytes; }
  // Every request from now on fails when refuse answers true for it: its number (1 is the first
  // after this call) and its size. Until Disarm.
  void FailWhen(std::function<bool(int nth, size_t bytes)> refuse);
  // The next `succeed` GlobalLock calls work; every one after them answers nullptr (until
  // Disarm). Lock failures are not counted in fired().
  void FailLocksAfter(int succeed) { locksLeft_ = succeed; }
  void Disarm() {
    nth_ = 0;
    failAbove_.reset();
    refuseWhen_ = nullptr;
    locksLeft_ = -1;
  }
  // Requests that failed since the last FailNth or FailWhen.
  int fired() const { return fired_; }
  // Requests made since construction.
  int requests() const { return requests_; }
  // The sizes of the requests made since the last FailNth or FailWhen (construction: all).
  const std::vector<size_t>& sizes() const { return sizes_; }
  // Allocate blocks and GlobalAlloc handles handed out and not yet given back.
  int outstanding() const { return blocks_ + static_cast<int>(handles_.size()); }

  uint32_t GlobalAlloc(unsigned flags, uint32_t bytes) override;
  void* GlobalLock(uint32_t handle) override;
  uint32_t GlobalFree(uint32_t handle) override;
  void* Allocate(size_t bytes) override;
  void Release(void* block) override;

 private:
  // Counts a memory request; true when it is to fail.
  bool Refuse(size_t bytes);
  // Starts a new count of requests for an armed fault.
  void Rebase();

  int nth_ = 0;  // 0: no nth-request fault armed
  bool sticky_ = false;
  int base_ = 0;
  std::optional<size_t> failAbove_;
  std::function<bool(int, size_t)> refuseWhen_;
  int locksLeft_ = -1;  // -1: locks do not fail
  int requests_ = 0;
  int fired_ = 0;
  std::vector<size_t> sizes_;
  int blocks_ = 0;
  std::set<uint32_t> handles_;
};

struct FaultyPlatform {
  FaultyFileSystem* fs = nullptr;
  FaultyNetWare* netware = nullptr;
  FaultyWindowsServices* windows = nullptr;
};

// Wraps only the Windows services of Sys(), for tests of memory failures alone. The pointer
// stays valid until the platform is replaced (the next Load()).
FaultyWindowsServices* InstallFaultyWindows();

// Wraps the file system, NetWare and Windows services of Sys() (keeping its configuration and
// its other services): the NetWare services are built anew on the faulty file system, so a
// server-side copy reaches the handles the faulty file system handed out. The Windows services
// keep reading profiles through the real file system underneath (profile reads are not
// counted). The pointers stay valid until the platform is replaced (the next Load()).
FaultyPlatform InstallFaults();

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_FAULT_INJECTION_H_
