// NetWare and Windows services that hand every call to other ones, for layers that change a few
// calls (see forwarding_file_system.h for the file system's).
#ifndef ZVMIG_PLATFORM_FORWARDING_SERVICES_H_
#define ZVMIG_PLATFORM_FORWARDING_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace zvmig {

// Keeps no state besides the target, which is set at construction and never replaced. The
// overrides use it without a null check, which is why the constructor's precondition matters.
// Unlike ForwardingFileSystem, there is no constructor for a target kept by someone else.
class ForwardingNetWare : public NetWare {
 public:
  // target must not be null; the layer owns it.
  explicit ForwardingNetWare(std::unique_ptr<NetWare> target) : target_(std::move(target)) {}

  // Ownership stays with the layer, so the pointer must not be deleted or used after the layer is
  // gone. Derived layers need it because target_ is private.
  NetWare* target() const { return target_.get(); }

  uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) override {
    return target_->GetConnectionID(server, mode, conn);
  }
  // The 36 is not enforced by the compiler: info is a plain pointer, and the caller must provide
  // the room.
  uint16_t ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                               uint8_t searchAttrib, int16_t* iterHandle,
                               uint8_t info[36]) override {
    return target_->ScanFileInformation(conn, dirHandle, path, searchAttrib, iterHandle, info);
  }
  // Descriptors are passed on as plain numbers, so they must mean the same to the target as to the
  // caller.
  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override {
    return target_->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count, copied);
  }
  uint16_t GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) override {
    return target_->GetObjectID(conn, name, type, id);
  }

 private:
  std::unique_ptr<NetWare> target_;
};

class ForwardingWindowsServices : public WindowsServices {
 public:
  // target must not be null; the layer owns it.
  explicit ForwardingWindowsServices(std::unique_ptr<WindowsServices> target)
      : target_(std::move(target)) {}

  // Borrowed, as in ForwardingNetWare.
  WindowsServices* target() const { return target_.get(); }

  int GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                              int size, const char* file) override {
    return target_->GetPrivateProfileString(section, key, def, out, size, file);
  }
  int GetWindowsDirectory(char* out, int size) override {
    return target_->GetWindowsDirectory(out, size);
  }
  int LoadString(unsigned id, char* out, int size) override {
    return target_->LoadString(id, out, size);
  }
  // The handle is returned as the target made it and later goes back unchanged to GlobalLock,
  // GlobalUnlock and GlobalFree. A layer that alters handles in one of these calls must therefore
  // override the others to match.
  uint32_t GlobalAlloc(unsigned flags, uint32_t bytes) override {
    return target_->GlobalAlloc(flags, bytes);
  }
  void* GlobalLock(uint32_t handle) override { return target_->GlobalLock(handle); }
  bool GlobalUnlock(uint32_t handle) override { return target_->GlobalUnlock(handle); }
  uint32_t GlobalFree(uint32_t handle) override { return target_->GlobalFree(handle); }
  // Blocks pair up with Release in the same way: an override that returns a different pointer here
  // needs a Release that turns it back.
  void* Allocate(size_t bytes) override { return target_->Allocate(bytes); }
  void Release(void* block) override { target_->Release(block); }

 private:
  std::unique_ptr<WindowsServices> target_;
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_FORWARDING_SERVICES_H_
