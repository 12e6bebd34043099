/*
 * Puts counting layers between a caller and the platform services, so that a chosen call can be
 * made to fail. A file system call passes through Count, by way of CountOnHandle when it has a
 * handle; a returned fault becomes an error result or a halved transfer, otherwise the call goes
 * on to target(). Open and the two close calls keep handlePaths_ current, which ties later calls
 * on a handle to its path. The NetWare and Windows layers instead number calls by subtracting a
 * base, taken when a fault is armed, from a running total.
 */
#include "tests/support/fault_injection.h"

#include <cstdio>
#include <cstdlib>

#include "common/testing/install_layer.h"

namespace zvmig::testing {

PathFilter PathIs(std::string path) {
  return [path = std::move(path)](const std::string& p) { return p == path; };
}

PathFilter PathContains(std::string text) {
  return
      [text = std::move(text)](const std::string& p) { return p.find(text) != std::string::npos; };
}

PathFilter PathStartsWith(std::string prefix) {
  // rfind with position 0 can match at index 0 alone, so this tests the prefix without searching
  // the rest of the path.
  return [prefix = std::move(prefix)](const std::string& p) { return p.rfind(prefix, 0) == 0; };
}

PathFilter PathEndsWith(std::string suffix) {
  return [suffix = std::move(suffix)](const std::string& p) {
    // The size test has to come first: for a path shorter than the suffix the unsigned subtraction
    // would wrap and compare would throw.
    return p.size() >= suffix.size() &&
           p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
}

PathFilter PathNot(PathFilter filter) {
  return [filter = std::move(filter)](const std::string& p) { return !filter(p); };
}

void FaultyFileSystem::Arm(const FsFault& fault) {
  bool shortRead = fault.fault == Fault::kShortRead;
  bool shortWrite = fault.fault == Fault::kShortWrite;
  // An op left empty compares unequal to kRead and kWrite, so a short fault armed for calls of any
  // kind aborts too.
  if ((shortRead && fault.op != FsOp::kRead) || (shortWrite && fault.op != FsOp::kWrite) ||
      fault.nth < 1) {
    std::fprintf(stderr,
                 "FaultyFileSystem::Arm: a short read needs kRead, a short write kWrite, "
                 "nth counts from 1\n");
    std::abort();
  }
  armed_ = fault;
  matched_ = 0;
  fired_ = 0;
}

std::optional<Fault> FaultyFileSystem::Count(FsOp op, const char* path, int oflag) {
  // These totals grow whether or not a fault is armed, and Arm leaves them alone; a sweep relies
  // on that when it takes their difference.
  ++calls_[static_cast<size_t>(op)];
  ++total_;
  // The path is spelled out as a string only for whoever looks at it: most calls are counted
  // and passed on, and a copy of every path would cost more than the call itself.
  std::string p;
  if (observer_) {
    p = path == nullptr ? "" : path;
    // Runs before armed_ is looked at. If the observer arms a fault here, matched_ starts again at
    // 0 and this very call can become number 1.
    observer_(op, p, oflag);
  }
  if (!armed_ || (armed_->op && *armed_->op != op)) return std::nullopt;
  if (armed_->path) {
    if (!observer_) p = path == nullptr ? "" : path;
    if (!armed_->path(p)) return std::nullopt;
  }
  // Reached only by calls that passed both the kind and the path test, so other calls do not use
  // up nth. With nth 2, the first match passes and the second fails; the third passes again unless
  // sticky is set.
  int n = ++matched_;
  if (n == armed_->nth || (armed_->sticky && n > armed_->nth)) {
    ++fired_;
    return armed_->fault;
  }
  return std::nullopt;
}

// The pointer goes into handlePaths_ and is good only until Opened makes that vector grow. Null
// stands for a negative, unknown or closed handle.
const FaultyFileSystem::HandleSlot* FaultyFileSystem::SlotOf(int fd) const {
  if (fd < 0 || static_cast<size_t>(fd) >= handlePaths_.size()) return nullptr;
  const HandleSlot& slot = handlePaths_[static_cast<size_t>(fd)];
  return slot.open ? &slot : nullptr;
}

void FaultyFileSystem::Opened(int fd, const char* path) {
  // Needs fd >= 0, which Open checks. The table is indexed by handle number: handle 7 on an empty
  // table makes 8 slots, of which 0 to 6 stay closed. A reused number overwrites the old path.
  if (static_cast<size_t>(fd) >= handlePaths_.size()) handlePaths_.resize(fd + 1u);
  HandleSlot& slot = handlePaths_[static_cast<size_t>(fd)];
  slot.open = true;
  slot.path.assign(path == nullptr ? "" : path);
}

void FaultyFileSystem::Closed(int fd) {
  if (fd >= 0 && static_cast<size_t>(fd) < handlePaths_.size()) {
    handlePaths_[static_cast<size_t>(fd)].open = false;
  }
}

std::optional<Fault> FaultyFileSystem::CountOnHandle(FsOp op, int fd) {
  const HandleSlot* slot = SlotOf(fd);
  return Count(op, slot == nullptr ? "" : slot->path.c_str());
}

std::string FaultyFileSystem::PathOf(int fd) const {
  const HandleSlot* slot = SlotOf(fd);
  return slot == nullptr ? "" : slot->path;
}

std::map<int, std::string> FaultyFileSystem::openHandles() const {
  std::map<int, std::string> open;
  for (size_t fd = 0; fd < handlePaths_.size(); ++fd) {
    if (handlePaths_[fd].open) open.emplace(static_cast<int>(fd), handlePaths_[fd].path);
  }
  return open;
}

int FaultyFileSystem::Errno(Fault fault) {
  // Serves kENOSPC and whatever else has no case below. The unqualified names are the platform's
  // error codes, not the members of the scoped enum Fault.
  int code = kENOSPC;
  switch (fault) {
    case Fault::kEACCES:
      code = kEACCES;
      break;
    case Fault::kEMFILE:
      code = kEMFILE;
      break;
    case Fault::kENOENT:
      code = kENOENT;
      break;
    default:
      break;
  }
  target()->SetLastError(code);
  return code;
}

int FaultyFileSystem::Open(const char* path, int oflag, int shflag, int pmode) {
  if (auto f = Count(FsOp::kOpen, path, oflag)) return Failed(*f);
  int fd = target()->Open(path, oflag, shflag, pmode);
  // Only a successful open is recorded, so a failed one leaves no entry in openHandles().
  if (fd >= 0) Opened(fd, path);
  return fd;
}

int FaultyFileSystem::Read(int fd, void* buffer, uint32_t count) {
  if (auto f = CountOnHandle(FsOp::kRead, fd)) {
    if (*f == Fault::kShortRead) return target()->Read(fd, buffer, count / 2);
    return Failed(*f);
  }
  return target()->Read(fd, buffer, count);
}

int FaultyFileSystem::Write(int fd, const void* buffer, uint32_t count) {
  if (auto f = CountOnHandle(FsOp::kWrite, fd)) {
    if (*f == Fault::kShortWrite) {
      // An odd count rounds down: 5 bytes become 2, and 1 becomes 0. The error is set after the
      // real write so that nothing the write does to the last error can replace it.
      int n = target()->Write(fd, buffer, count / 2);
      target()->SetLastError(kENOSPC);
      return n;
    }
    return Failed(*f);
  }
  return target()->Write(fd, buffer, count);
}

int64_t FaultyFileSystem::Seek(int fd, int64_t offset, int origin) {
  if (auto f = CountOnHandle(FsOp::kSeek, fd)) return Failed(*f);
  return target()->Seek(fd, offset, origin);
}

int64_t FaultyFileSystem::Length(int fd) {
  if (auto f = CountOnHandle(FsOp::kLength, fd)) return Failed(*f);
  return target()->Length(fd);
}

int FaultyFileSystem::Close(int fd) {
  // The call is counted before Closed, because CountOnHandle finds the path only while the slot is
  // open. The slot is then freed whatever the real close returns.
  auto f = CountOnHandle(FsOp::kClose, fd);
  Closed(fd);
  if (f) {
    target()->Close(fd);
    return Failed(*f);
  }
  return target()->Close(fd);
}

int FaultyFileSystem::CloseCommitted(int fd) {
  auto f = CountOnHandle(FsOp::kClose, fd);
  Closed(fd);
  if (f) {
    target()->Close(fd);
    // Comes after the real close, so the injected error is the one the caller finds as the last
    // error.
    return Failed(*f);
  }
  return target()->CloseCommitted(fd);
}

int FaultyFileSystem::FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) {
  // Stored before the call is judged, so a failing FindFirst also changes the path under which
  // later FindNext calls are counted.
  findPattern_ = pattern == nullptr ? "" : pattern;
  if (auto f = Count(FsOp::kFindFirst, pattern)) return Errno(*f);
  return target()->FindFirst(pattern, attrib, rec);
}

int FaultyFileSystem::FindNext(FindRecord* rec) {
  if (auto f = Count(FsOp::kFindNext, findPattern_.c_str())) return Errno(*f);
  return target()->FindNext(rec);
}

int FaultyFileSystem::Access(const char* path, int mode) {
  if (auto f = Count(FsOp::kAccess, path)) return Failed(*f);
  return target()->Access(path, mode);
}

int FaultyFileSystem::MakeDir(const char* path) {
  if (auto f = Count(FsOp::kMakeDir, path)) return Failed(*f);
  return target()->MakeDir(path);
}

int FaultyFileSystem::Remove(const char* path) {
  if (auto f = Count(FsOp::kRemove, path)) return Failed(*f);
  return target()->Remove(path);
}

int FaultyFileSystem::SetAttributes(const char* path, unsigned attrib) {
  if (auto f = Count(FsOp::kSetAttributes, path)) return Errno(*f);
  return target()->SetAttributes(path, attrib);
}

int FaultyFileSystem::GetAttributes(const char* path, unsigned* attrib) {
  if (auto f = Count(FsOp::kGetAttributes, path)) return Errno(*f);
  return target()->GetAttributes(path, attrib);
}

FaultyFileSystem* InstallFaultyFileSystem() {
  return InstallLayer<FaultyFileSystem>(Sys().fs);
}

void FaultyNetWare::Arm(CopyFault fault, int nth, bool sticky) {
  armed_ = true;
  fault_ = fault;
  nth_ = nth;
  sticky_ = sticky;
  // copies_ is never reset; the base makes numbering start at 1 again. After 3 copies, the next
  // one is 4 - 3 = 1.
  base_ = copies_;
  fired_ = 0;
}

uint16_t FaultyNetWare::FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset,
                                           uint32_t dstOffset, uint32_t count, uint32_t* copied) {
  // The hook runs before the copy is numbered, so a fault it arms can already hit this copy.
  if (before_) before_(srcFd, dstFd);
  int n = ++copies_ - base_;
  if (armed_ && (n == nth_ || (sticky_ && n > nth_))) {
    ++fired_;
    if (fault_ == CopyFault::kFail) {
      if (copied != nullptr) *copied = 0;
      return 0x8901;
    }
    // The completion code is dropped on purpose: the caller gets 0 even when the halved copy
    // itself fails.
    target()->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count / 2, copied);
    return 0;
  }
  return target()->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count, copied);
}

void FaultyWindowsServices::FailNth(int nth, bool sticky) {
  nth_ = nth;
  sticky_ = sticky;
  Rebase();
}

void FaultyWindowsServices::FailWhen(std::function<bool(int nth, size_t bytes)> refuse) {
  refuseWhen_ = std::move(refuse);
  Rebase();
}

void FaultyWindowsServices::Rebase() {
  // Shared by FailNth and FailWhen, so arming either one restarts the numbering for both, along
  // with fired_ and sizes_. FailAbove does not come through here.
  base_ = requests_;
  fired_ = 0;
  sizes_.clear();
}

bool FaultyWindowsServices::Refuse(size_t bytes) {
  int n = ++requests_ - base_;
  sizes_.push_back(bytes);
  // The tests run left to right and stop at the first that refuses, so refuseWhen_ is not asked
  // about a request the nth or size rule already fails. Numbers start at 1, which lets nth_ 0 mean
  // off.
  bool refuse = (nth_ > 0 && (n == nth_ || (sticky_ && n > nth_))) ||
                (failAbove_ && bytes > *failAbove_) || (refuseWhen_ && refuseWhen_(n, bytes));
  if (refuse) ++fired_;
  return refuse;
}

uint32_t FaultyWindowsServices::GlobalAlloc(unsigned flags, uint32_t bytes) {
  if (Refuse(bytes)) return 0;
  uint32_t handle = target()->GlobalAlloc(flags, bytes);
  if (handle != 0) handles_.insert(handle);
  return handle;
}

void* FaultyWindowsServices::GlobalLock(uint32_t handle) {
  // A negative count skips both tests and locks freely. FailLocksAfter(2) lets two calls take it
  // to 0, where it stays and the third call gets nullptr.
  if (locksLeft_ == 0) return nullptr;
  if (locksLeft_ > 0) --locksLeft_;
  return target()->GlobalLock(handle);
}

uint32_t FaultyWindowsServices::GlobalFree(uint32_t handle) {
  uint32_t result = target()->GlobalFree(handle);
  // A result of 0 means the block was freed; on any other result the handle still counts as
  // outstanding.
  if (result == 0) handles_.erase(handle);
  return result;
}

void* FaultyWindowsServices::Allocate(size_t bytes) {
  if (Refuse(bytes)) return nullptr;
  void* block = target()->Allocate(bytes);
  if (block != nullptr) ++blocks_;
  return block;
}

void FaultyWindowsServices::Release(void* block) {
  // Null is forwarded but not counted, matching Allocate, which does not count a null result.
  if (block != nullptr) --blocks_;
  target()->Release(block);
}

FaultyWindowsServices* InstallFaultyWindows() {
  return InstallLayer<FaultyWindowsServices>(Sys().windows);
}

FaultyPlatform InstallFaults() {
  Platform& p = Sys();
  FaultyPlatform faults;
  faults.fs = InstallLayer<FaultyFileSystem>(p.fs);
  // The services as installed (host or other) stay underneath; only the copy is faulted.
  auto netware = std::make_unique<FaultyNetWare>(std::move(p.netware));
  // The plain pointer is taken before the move, which leaves the local unique_ptr empty. From then
  // on the platform owns the wrapper, and the wrapper owns the former services.
  faults.netware = netware.get();
  p.netware = std::move(netware);
  faults.windows = InstallLayer<FaultyWindowsServices>(p.windows);
  return faults;
}

}  // namespace zvmig::testing
