// The Windows kernel and user services of the workstation on the host (MakeWindowsServices):
// profile strings, the Windows directory, the string table, and movable and plain memory.
//
// Choices kept here:
// - GetPrivateProfileString reads only the first section of a given name, as Windows does,
//   keeps everything after '=' (a ';' inside a value is part of it) and lets the first of
//   repeated keys count. A null key lists the section's key names, a null section the file's
//   section names: each name zero-terminated, the list ended by a second zero, names repeated
//   without regard to case listed once; a list that does not fit is cut after size - 2
//   characters and closed by two zeros, and size - 2 is returned.
// - A profile named without a folder (no '/', '\' or ':') is the file of that name in the
//   Windows directory; every profile path is a workstation path mapped by the file system.
// - Memory handles are nonzero numbers, never two live blocks under one handle;
//   GlobalUnlock answers true while the block stays locked; GlobalFree of an unknown handle
//   returns that handle (failure), of a locked block frees it all the same. Blocks left at
//   the end are freed with the services.
#ifndef ZVMIG_PLATFORM_WINDOWS_SERVICES_H_
#define ZVMIG_PLATFORM_WINDOWS_SERVICES_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/profile.h"

namespace zvmig {

class HostWindowsServices : public WindowsServices {
 public:
  // fs maps the workstation paths of profile files; it must outlive these services (null:
  // every profile file is missing). read reads the host files fs maps them onto (empty: the
  // host's own files).
  HostWindowsServices(std::string windowsDir, FileSystem* fs, HostFileReader read = {});
  ~HostWindowsServices() override;

  int GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                              int size, const char* file) override;
  int GetWindowsDirectory(char* out, int size) override;
  int LoadString(unsigned id, char* out, int size) override;

  uint32_t GlobalAlloc(unsigned flags, uint32_t bytes) override;
  void* GlobalLock(uint32_t handle) override;
  bool GlobalUnlock(uint32_t handle) override;
  uint32_t GlobalFree(uint32_t handle) override;

  void* Allocate(size_t bytes) override;
  void Release(void* block) override;

  // The host path of a profile file named by a workstation path; false when it maps onto
  // nothing.
  bool ProfileHostPath(const char* file, std::string* hostPath) const;

 private:
  struct Block {
    void* memory;
    uint32_t bytes;
    unsigned locks;
  };

  std::string windowsDir_;
  FileSystem* fs_;
  HostFileReader read_;
  std::mutex mu_;
  std::map<uint32_t, Block> blocks_;
  uint32_t nextHandle_ = 0x10;
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_WINDOWS_SERVICES_H_
