// Test helpers for common/ and lib/: a file system that records every path it is asked about
// (the fault layer of tests/support/fault_injection.h fails calls; these tests need to see which
// path forms were tried), and NetWare services whose lookup throws.
#ifndef ZVMIG_COMMON_TESTING_SPY_FILE_SYSTEM_H_
#define ZVMIG_COMMON_TESTING_SPY_FILE_SYSTEM_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/install_layer.h"
#include "platform/forwarding_file_system.h"
#include "platform/forwarding_services.h"
#include "platform/platform.h"

namespace zvmig::testing {

class SpyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  // Installs a spy in front of the current platform's file system and returns it.
  static SpyFileSystem* Install() { return InstallLayer<SpyFileSystem>(Sys().fs); }

  // Every by-name attempt, as "Op path", in order.
  std::vector<std::string> attempts;
  // Every successful open, in order: the path and the number of Write calls on that handle.
  struct Opened {
    std::string path;
    int writes = 0;
  };
  std::vector<Opened> opened;

  int Open(const char* path, int oflag, int shflag, int pmode) override {
    Attempt("Open", path);
    int fd = ForwardingFileSystem::Open(path, oflag, shflag, pmode);
    if (fd >= 0) {
      openIndex_[fd] = opened.size();
      opened.push_back({path, 0});
    }
    return fd;
  }
  int Write(int fd, const void* buffer, uint32_t count) override {
    auto it = openIndex_.find(fd);
    if (it != openIndex_.end()) ++opened[it->second].writes;
    return ForwardingFileSystem::Write(fd, buffer, count);
  }
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override {
    Attempt("FindFirst", pattern);
    return ForwardingFileSystem::FindFirst(pattern, attrib, rec);
  }
  int Access(const char* path, int mode) override {
    Attempt("Access", path);
    return ForwardingFileSystem::Access(path, mode);
  }
  int MakeDir(const char* path) override {
    Attempt("MakeDir", path);
    return ForwardingFileSystem::MakeDir(path);
  }
  int Remove(const char* path) override {
    Attempt("Remove", path);
    return ForwardingFileSystem::Remove(path);
  }
  int SetAttributes(const char* path, unsigned attrib) override {
    Attempt("SetAttributes", path);
    return ForwardingFileSystem::SetAttributes(path, attrib);
  }

 private:
  void Attempt(const char* op, const char* path) {
    attempts.push_back(std::string(op) + " " + path);
  }

  std::map<int, size_t> openIndex_;  // handle -> its entry in opened
};

// NetWare services whose connection lookup throws on request, to drive the entry points'
// exception boundary; everything else is passed through.
class ThrowingLookupNetWare : public ForwardingNetWare {
 public:
  using ForwardingNetWare::ForwardingNetWare;
  static ThrowingLookupNetWare* Install() {
    return InstallLayer<ThrowingLookupNetWare>(Sys().netware);
  }

  std::function<void()> throwOnLookup;

  uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) override {
    if (throwOnLookup) throwOnLookup();
    return ForwardingNetWare::GetConnectionID(server, mode, conn);
  }
};

}  // namespace zvmig::testing

#endif  // ZVMIG_COMMON_TESTING_SPY_FILE_SYSTEM_H_
