// A file system that hands every call to another one. A layer that changes a few calls (one
// that records, one that fails chosen calls, one that maps a path differently) derives from it
// and overrides only those; every call it does not override reaches the target unchanged, so
// a method added to FileSystem needs one line here and none in the layers.
#ifndef ZVMIG_PLATFORM_FORWARDING_FILE_SYSTEM_H_
#define ZVMIG_PLATFORM_FORWARDING_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace zvmig {

class ForwardingFileSystem : public FileSystem {
 public:
  // target must not be null; the layer owns it.
  explicit ForwardingFileSystem(std::unique_ptr<FileSystem> target)
      : owned_(std::move(target)), target_(owned_.get()) {}
  // A view of a target someone else keeps, which must outlive the layer.
  explicit ForwardingFileSystem(FileSystem* target) : target_(target) {}

  FileSystem* target() const { return target_; }

  int Open(const char* path, int oflag, int shflag, int pmode) override {
    return target_->Open(path, oflag, shflag, pmode);
  }
  int Read(int fd, void* buffer, uint32_t count) override {
    return target_->Read(fd, buffer, count);
  }
  int Write(int fd, const void* buffer, uint32_t count) override {
    return target_->Write(fd, buffer, count);
  }
  int64_t Seek(int fd, int64_t offset, int origin) override {
    return target_->Seek(fd, offset, origin);
  }
  int64_t Length(int fd) override { return target_->Length(fd); }
  int Close(int fd) override { return target_->Close(fd); }
  int Commit(int fd) override { return target_->Commit(fd); }
  int CloseCommitted(int fd) override { return target_->CloseCommitted(fd); }
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override {
    return target_->FindFirst(pattern, attrib, rec);
  }
  int FindNext(FindRecord* rec) override { return target_->FindNext(rec); }
  int Access(const char* path, int mode) override { return target_->Access(path, mode); }
  int MakeDir(const char* path) override { return target_->MakeDir(path); }
  int Remove(const char* path) override { return target_->Remove(path); }
  int SetAttributes(const char* path, unsigned attrib) override {
    return target_->SetAttributes(path, attrib);
  }
  int GetAttributes(const char* path, unsigned* attrib) override {
    return target_->GetAttributes(path, attrib);
  }
  int LastError() override { return target_->LastError(); }
  void SetLastError(int code) override { target_->SetLastError(code); }
  int HostDescriptor(int fd) override { return target_->HostDescriptor(fd); }
  bool HostPath(const char* path, std::string* hostPath) override {
    return target_->HostPath(path, hostPath);
  }
  void SetSkippedNameObserver(SkippedNameObserver observer) override {
    target_->SetSkippedNameObserver(std::move(observer));
  }
  void WalkSpan(bool begins) override { target_->WalkSpan(begins); }

 private:
  std::unique_ptr<FileSystem> owned_;  // null for a view
  FileSystem* target_;
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_FORWARDING_FILE_SYSTEM_H_
