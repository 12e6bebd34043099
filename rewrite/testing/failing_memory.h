// Workstation services whose memory requests can be made to fail, in front of the platform's
// real ones: for the "no memory" paths of the rewriting.
#ifndef ZVMIG_REWRITE_TESTING_FAILING_MEMORY_H_
#define ZVMIG_REWRITE_TESTING_FAILING_MEMORY_H_

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace zvmig::testing {

class FailingMemory : public WindowsServices {
 public:
  // Installs itself in front of Sys().windows; the next start-up replaces it.
  static FailingMemory* Install() {
    auto self = std::make_unique<FailingMemory>(std::move(Sys().windows));
    FailingMemory* raw = self.get();
    Sys().windows = std::move(self);
    return raw;
  }
  explicit FailingMemory(std::unique_ptr<WindowsServices> inner) : inner_(std::move(inner)) {}

  // Answers true for the request (1-based number, size) that must fail.
  std::function<bool(int number, size_t bytes)> fail;
  int requests = 0;
  int outstanding = 0;

  int GetPrivateProfileString(const char* s, const char* k, const char* d, char* o, int n,
                              const char* f) override {
    return inner_->GetPrivateProfileString(s, k, d, o, n, f);
  }
  int GetWindowsDirectory(char* out, int size) override {
    return inner_->GetWindowsDirectory(out, size);
  }
  int LoadString(unsigned id, char* out, int size) override {
    return inner_->LoadString(id, out, size);
  }
  uint32_t GlobalAlloc(unsigned flags, uint32_t bytes) override {
    return inner_->GlobalAlloc(flags, bytes);
  }
  void* GlobalLock(uint32_t h) override { return inner_->GlobalLock(h); }
  bool GlobalUnlock(uint32_t h) override { return inner_->GlobalUnlock(h); }
  uint32_t GlobalFree(uint32_t h) override { return inner_->GlobalFree(h); }
  void* Allocate(size_t bytes) override {
    ++requests;
    if (fail && fail(requests, bytes)) return nullptr;
    void* p = inner_->Allocate(bytes);
    if (p != nullptr) ++outstanding;
    return p;
  }
  void Release(void* block) override {
    if (block != nullptr) --outstanding;
    inner_->Release(block);
  }

 private:
  std::unique_ptr<WindowsServices> inner_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_REWRITE_TESTING_FAILING_MEMORY_H_
