#include "tests/support/fault_injection.h"

#include <cstdio>
#include <cstdlib>

namespace zvmig::testing {

void FaultyFileSystem::Arm(const FsFault& fault) {
  bool shortRead = fault.fault == Fault::kShortRead;
  bool shortWrite = fault.fault == Fault::kShortWrite;
  if ((shortRead && fault.op != FsOp::kRead) || (shortWrite && fault.op != FsOp::kWrite) ||
      fault.nth < 1) {
    std::fprintf(stderr,
                 "FaultyFileSystem::Arm: a short read needs kRead, a short write kWrite, "
                 "nth counts from 1\n");
    std::abort();
  }
  armed_ = fault;
  armedBase_ = fault.op ? Calls(*fault.op) : total_;
  fired_ = 0;
}

std::optional<Fault> FaultyFileSystem::Count(FsOp op) {
  ++calls_[static_cast<size_t>(op)];
  ++total_;
  if (!armed_ || (armed_->op && *armed_->op != op)) return std::nullopt;
  int n = (armed_->op ? Calls(op) : total_) - armedBase_;
  if (n == armed_->nth || (armed_->sticky && n > armed_->nth)) {
    ++fired_;
    return armed_->fault;
  }
  return std::nullopt;
}

int FaultyFileSystem::Errno(Fault fault) {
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
  real_->SetLastError(code);
  return code;
}

int FaultyFileSystem::Open(const char* path, int oflag, int shflag, int pmode) {
  if (auto f = Count(FsOp::kOpen)) return Failed(*f);
  return real_->Open(path, oflag, shflag, pmode);
}

int FaultyFileSystem::Read(int fd, void* buffer, uint32_t count) {
  if (auto f = Count(FsOp::kRead)) {
    if (*f == Fault::kShortRead) return real_->Read(fd, buffer, count / 2);
    return Failed(*f);
  }
  return real_->Read(fd, buffer, count);
}

int FaultyFileSystem::Write(int fd, const void* buffer, uint32_t count) {
  if (auto f = Count(FsOp::kWrite)) {
    if (*f == Fault::kShortWrite) {
      int n = real_->Write(fd, buffer, count / 2);
      real_->SetLastError(kENOSPC);
      return n;
    }
    return Failed(*f);
  }
  return real_->Write(fd, buffer, count);
}

int64_t FaultyFileSystem::Seek(int fd, int64_t offset, int origin) {
  if (auto f = Count(FsOp::kSeek)) return Failed(*f);
  return real_->Seek(fd, offset, origin);
}

int64_t FaultyFileSystem::Length(int fd) {
  if (auto f = Count(FsOp::kLength)) return Failed(*f);
  return real_->Length(fd);
}

int FaultyFileSystem::Close(int fd) {
  if (auto f = Count(FsOp::kClose)) {
    real_->Close(fd);
    return Failed(*f);
  }
  return real_->Close(fd);
}

int FaultyFileSystem::FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) {
  if (auto f = Count(FsOp::kFindFirst)) return Errno(*f);
  return real_->FindFirst(pattern, attrib, rec);
}

int FaultyFileSystem::FindNext(FindRecord* rec) {
  if (auto f = Count(FsOp::kFindNext)) return Errno(*f);
  return real_->FindNext(rec);
}

int FaultyFileSystem::Access(const char* path, int mode) {
  if (auto f = Count(FsOp::kAccess)) return Failed(*f);
  return real_->Access(path, mode);
}

int FaultyFileSystem::MakeDir(const char* path) {
  if (auto f = Count(FsOp::kMakeDir)) return Failed(*f);
  return real_->MakeDir(path);
}

int FaultyFileSystem::Remove(const char* path) {
  if (auto f = Count(FsOp::kRemove)) return Failed(*f);
  return real_->Remove(path);
}

int FaultyFileSystem::SetAttributes(const char* path, unsigned attrib) {
  if (auto f = Count(FsOp::kSetAttributes)) return Errno(*f);
  return real_->SetAttributes(path, attrib);
}

int FaultyFileSystem::GetAttributes(const char* path, unsigned* attrib) {
  if (auto f = Count(FsOp::kGetAttributes)) return Errno(*f);
  return real_->GetAttributes(path, attrib);
}

void FaultyNetWare::Arm(CopyFault fault, int nth, bool sticky) {
  armed_ = true;
  fault_ = fault;
  nth_ = nth;
  sticky_ = sticky;
  base_ = copies_;
  fired_ = 0;
}

uint16_t FaultyNetWare::FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset,
                                           uint32_t dstOffset, uint32_t count, uint32_t* copied) {
  int n = ++copies_ - base_;
  if (armed_ && (n == nth_ || (sticky_ && n > nth_))) {
    ++fired_;
    if (fault_ == CopyFault::kFail) {
      if (copied != nullptr) *copied = 0;
      return 0x8901;
    }
    real_->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count / 2, copied);
    return 0;
  }
  return real_->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count, copied);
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
  base_ = requests_;
  fired_ = 0;
  sizes_.clear();
}

bool FaultyWindowsServices::Refuse(size_t bytes) {
  int n = ++requests_ - base_;
  sizes_.push_back(bytes);
  bool refuse = (nth_ > 0 && (n == nth_ || (sticky_ && n > nth_))) ||
                (failAbove_ && bytes > *failAbove_) || (refuseWhen_ && refuseWhen_(n, bytes));
  if (refuse) ++fired_;
  return refuse;
}

uint32_t FaultyWindowsServices::GlobalAlloc(unsigned flags, uint32_t bytes) {
  if (Refuse(bytes)) return 0;
  uint32_t handle = real_->GlobalAlloc(flags, bytes);
  if (handle != 0) handles_.insert(handle);
  return handle;
}

void* FaultyWindowsServices::GlobalLock(uint32_t handle) {
  if (locksLeft_ == 0) return nullptr;
  if (locksLeft_ > 0) --locksLeft_;
  return real_->GlobalLock(handle);
}

uint32_t FaultyWindowsServices::GlobalFree(uint32_t handle) {
  uint32_t result = real_->GlobalFree(handle);
  if (result == 0) handles_.erase(handle);
  return result;
}

void* FaultyWindowsServices::Allocate(size_t bytes) {
  if (Refuse(bytes)) return nullptr;
  void* block = real_->Allocate(bytes);
  if (block != nullptr) ++blocks_;
  return block;
}

void FaultyWindowsServices::Release(void* block) {
  if (block != nullptr) --blocks_;
  real_->Release(block);
}

FaultyWindowsServices* InstallFaultyWindows() {
  Platform& p = Sys();
  auto windows = std::make_unique<FaultyWindowsServices>(std::move(p.windows));
  FaultyWindowsServices* raw = windows.get();
  p.windows = std::move(windows);
  return raw;
}

FaultyPlatform InstallFaults() {
  Platform& p = Sys();
  FaultyPlatform faults;
  auto fs = std::make_unique<FaultyFileSystem>(std::move(p.fs));
  faults.fs = fs.get();
  p.fs = std::move(fs);
  auto netware = std::make_unique<FaultyNetWare>(MakeNetWare(p.config, p.fs.get()));
  faults.netware = netware.get();
  p.netware = std::move(netware);
  auto windows = std::make_unique<FaultyWindowsServices>(std::move(p.windows));
  faults.windows = windows.get();
  p.windows = std::move(windows);
  return faults;
}

}  // namespace zvmig::testing
