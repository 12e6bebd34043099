// A stand-in for the CAS fax library: it records every call, answers the opens, server and
// event registrations as told, and names event files from a table.
#ifndef ZVMIG_COMMON_TESTING_FAKE_CAS_H_
#define ZVMIG_COMMON_TESTING_FAKE_CAS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zvmig::testing {

class FakeCas : public Cas {
 public:
  // Puts a fresh fake in Sys() in place of the CAS library; valid until the platform is
  // replaced (the next Load()).
  static FakeCas* Install() {
    auto cas = std::make_unique<FakeCas>();
    FakeCas* raw = cas.get();
    Sys().cas = std::move(cas);
    return raw;
  }

  int16_t openResult = 3;
  int16_t setServerResult = 0;
  int16_t setEventResult = 0;
  // Event handle -> the event file's name; a handle not in it has none.
  std::map<uint16_t, std::string> names;
  // "open V M", "server H NAME", "event N PATH H", "clear N H", "name H N", "close H", in order.
  std::vector<std::string> calls;

  int16_t Open(uint16_t casValue, uint16_t mode) override {
    calls.push_back("open " + std::to_string(casValue) + " " + std::to_string(mode));
    return openResult;
  }
  int16_t SetServer(int16_t cas, const char* server) override {
    calls.push_back("server " + std::to_string(cas) + " " + server);
    return setServerResult;
  }
  int16_t SetEventHandle(uint16_t eventHandle, const char* path, int16_t cas) override {
    calls.push_back("event " + std::to_string(eventHandle) + " " + path + " " +
                    std::to_string(cas));
    return setEventResult;
  }
  int16_t ClearEventHandle(uint16_t eventHandle, int16_t cas) override {
    calls.push_back("clear " + std::to_string(eventHandle) + " " + std::to_string(cas));
    return setEventResult;
  }
  const char* NameEventFile(int16_t cas, uint16_t eventHandle) override {
    calls.push_back("name " + std::to_string(cas) + " " + std::to_string(eventHandle));
    auto it = names.find(eventHandle);
    if (it == names.end()) return nullptr;
    last_ = it->second;
    return last_.c_str();
  }
  void Close(int16_t cas) override { calls.push_back("close " + std::to_string(cas)); }

  // Calls recorded so far that start with prefix.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  std::string last_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_COMMON_TESTING_FAKE_CAS_H_
