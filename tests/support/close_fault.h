// A disk that is full when the collected writes of one file are stored at its close: the file
// system collects small writes and stores them when the file closes, so that is where a full
// disk shows for a record, a counter, a count or a page table.
#ifndef ZVMIG_TESTS_SUPPORT_CLOSE_FAULT_H_
#define ZVMIG_TESTS_SUPPORT_CLOSE_FAULT_H_

#include <memory>
#include <set>
#include <string>

#include "common/file_ops.h"
#include "platform/platform.h"
#include "tests/support/fault_injection.h"

namespace zvmig::testing {

// The close of a handle opened with a path ending in `name` fails with ENOSPC, after the real
// close (so nothing leaks); every other call goes through.
class CloseFailsOnFile : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  static CloseFailsOnFile* Install(const std::string& name) {
    auto fs = std::make_unique<CloseFailsOnFile>(std::move(Sys().fs));
    CloseFailsOnFile* raw = fs.get();
    raw->name_ = name;
    Sys().fs = std::move(fs);
    return raw;
  }
  int Open(const char* path, int oflag, int shflag, int pmode) override {
    int fd = FaultyFileSystem::Open(path, oflag, shflag, pmode);
    std::string p = path;
    if (fd >= 0 && p.size() >= name_.size() &&
        p.compare(p.size() - name_.size(), name_.size(), name_) == 0) {
      fds_.insert(fd);
    }
    return fd;
  }
  int Close(int fd) override {
    bool ours = fds_.erase(fd) != 0;
    int result = FaultyFileSystem::Close(fd);
    if (!ours) return result;
    ++failed_;
    SetLastError(kENOSPC);
    return -1;
  }
  // Closes that were made to fail.
  int failed() const { return failed_; }

 private:
  std::string name_;
  std::set<int> fds_;
  int failed_ = 0;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_CLOSE_FAULT_H_
