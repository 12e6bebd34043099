// Test helpers for common/ and lib/: a file system that records every path it is asked about
// and can fail chosen attempts or writes by path (the shared fault injection counts calls; these
// tests need to see which path forms were tried), and NetWare services whose lookup throws.
#ifndef ZVMIG_COMMON_TESTING_SPY_FILE_SYSTEM_H_
#define ZVMIG_COMMON_TESTING_SPY_FILE_SYSTEM_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zvmig::testing {

class SpyFileSystem : public FileSystem {
 public:
  explicit SpyFileSystem(std::unique_ptr<FileSystem> inner) : inner_(std::move(inner)) {}

  // Installs a spy in front of the current platform's file system and returns it.
  static SpyFileSystem* Install() {
    auto spy = std::make_unique<SpyFileSystem>(std::move(Sys().fs));
    SpyFileSystem* raw = spy.get();
    Sys().fs = std::move(spy);
    return raw;
  }

  // Every by-name attempt, as "Op path", in order.
  std::vector<std::string> attempts;
  // Every successful open, in order: the path and the number of Write calls on that handle.
  struct Opened {
    std::string path;
    int writes = 0;
  };
  std::vector<Opened> opened;
  std::map<int, size_t> openIndex;      // handle -> its entry in opened
  std::map<int, std::string> openedAs;  // handle -> the path it was opened with
  // When set and answering nonzero for ("Op", path), that attempt fails with that code without
  // reaching the real file system.
  std::function<int(const std::string& op, const std::string& path)> fail;
  // When set and answering nonzero for a handle's path, writes on it fail with that code.
  std::function<int(const std::string& path)> failWrite;

  int Open(const char* path, int oflag, int shflag, int pmode) override {
    if (Injected("Open", path)) return -1;
    int fd = inner_->Open(path, oflag, shflag, pmode);
    if (fd >= 0) {
      openedAs[fd] = path;
      openIndex[fd] = opened.size();
      opened.push_back({path, 0});
    }
    return fd;
  }
  int Read(int fd, void* buffer, uint32_t count) override {
    return inner_->Read(fd, buffer, count);
  }
  int Write(int fd, const void* buffer, uint32_t count) override {
    if (openIndex.count(fd) != 0) ++opened[openIndex[fd]].writes;
    if (failWrite && openedAs.count(fd) != 0) {
      if (int code = failWrite(openedAs[fd])) {
        inner_->SetLastError(code);
        return -1;
      }
    }
    return inner_->Write(fd, buffer, count);
  }
  int64_t Seek(int fd, int64_t offset, int origin) override {
    return inner_->Seek(fd, offset, origin);
  }
  int64_t Length(int fd) override { return inner_->Length(fd); }
  int Close(int fd) override { return inner_->Close(fd); }
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override {
    if (Injected("FindFirst", pattern)) return inner_->LastError();
    return inner_->FindFirst(pattern, attrib, rec);
  }
  int FindNext(FindRecord* rec) override { return inner_->FindNext(rec); }
  int Access(const char* path, int mode) override {
    if (Injected("Access", path)) return -1;
    return inner_->Access(path, mode);
  }
  int MakeDir(const char* path) override {
    if (Injected("MakeDir", path)) return -1;
    return inner_->MakeDir(path);
  }
  int Remove(const char* path) override {
    if (Injected("Remove", path)) return -1;
    return inner_->Remove(path);
  }
  int SetAttributes(const char* path, unsigned attrib) override {
    if (Injected("SetAttributes", path)) return inner_->LastError();
    return inner_->SetAttributes(path, attrib);
  }
  int GetAttributes(const char* path, unsigned* attrib) override {
    return inner_->GetAttributes(path, attrib);
  }
  int LastError() override { return inner_->LastError(); }
  void SetLastError(int code) override { inner_->SetLastError(code); }
  int HostDescriptor(int fd) override { return inner_->HostDescriptor(fd); }
  bool HostPath(const char* path, std::string* hostPath) override {
    return inner_->HostPath(path, hostPath);
  }
  void SetSkippedNameObserver(std::function<void(const std::string&)> observer) override {
    inner_->SetSkippedNameObserver(std::move(observer));
  }

 private:
  bool Injected(const char* op, const char* path) {
    attempts.push_back(std::string(op) + " " + path);
    if (!fail) return false;
    int code = fail(op, path);
    if (code == 0) return false;
    inner_->SetLastError(code);
    return true;
  }

  std::unique_ptr<FileSystem> inner_;
};

// NetWare services whose connection lookup throws on request, to drive the entry points'
// exception boundary; everything else is passed through.
class ThrowingLookupNetWare : public NetWare {
 public:
  explicit ThrowingLookupNetWare(std::unique_ptr<NetWare> inner) : inner_(std::move(inner)) {}
  static ThrowingLookupNetWare* Install() {
    auto n = std::make_unique<ThrowingLookupNetWare>(std::move(Sys().netware));
    ThrowingLookupNetWare* raw = n.get();
    Sys().netware = std::move(n);
    return raw;
  }

  std::function<void()> throwOnLookup;

  uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) override {
    if (throwOnLookup) throwOnLookup();
    return inner_->GetConnectionID(server, mode, conn);
  }
  uint16_t ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                               uint8_t searchAttrib, int16_t* iterHandle,
                               uint8_t info[36]) override {
    return inner_->ScanFileInformation(conn, dirHandle, path, searchAttrib, iterHandle, info);
  }
  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override {
    return inner_->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count, copied);
  }
  uint16_t GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) override {
    return inner_->GetObjectID(conn, name, type, id);
  }

 private:
  std::unique_ptr<NetWare> inner_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_COMMON_TESTING_SPY_FILE_SYSTEM_H_
