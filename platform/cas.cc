#include "platform/cas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_format.h"

namespace zvmig {

namespace {

bool AppendToHostFile(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

HostCas::HostCas(const WorkstationConfig& cfg, RegistryAppender append)
    : registry_(cfg.casRegistry),
      eventFileFormat_(cfg.casEventFileFormat),
      failOpen_(cfg.casFailOpen),
      failSetServer_(cfg.casFailSetServer),
      failSetEvent_(cfg.casFailSetEvent),
      failNameEvent_(cfg.casFailNameEvent),
      append_(std::move(append)),
      slots_(kMaxOpenCas) {}

bool HostCas::IsOpen(int16_t cas) const {
  return cas >= 0 && cas < kMaxOpenCas && slots_[static_cast<size_t>(cas)].open;
}

int16_t HostCas::Open(uint16_t, uint16_t) {
  if (failOpen_) return static_cast<int16_t>(*failOpen_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].open) {
      slots_[i] = Slot{true, ""};
      return static_cast<int16_t>(i);
    }
  }
  return kCasNoFreeHandle;
}

int16_t HostCas::SetServer(int16_t cas, const char* server) {
  if (!IsOpen(cas)) return kCasBadHandle;
  if (failSetServer_) return static_cast<int16_t>(*failSetServer_);
  if (server == nullptr) return kCasBadArgument;
  slots_[static_cast<size_t>(cas)].server = server;
  return 0;
}

int16_t HostCas::SetEventHandle(uint16_t eventHandle, const char* path, int16_t cas) {
  if (!IsOpen(cas)) return kCasBadHandle;
  if (failSetEvent_) return static_cast<int16_t>(*failSetEvent_);
  if (path == nullptr) return kCasBadArgument;
  std::string line = "SET " + std::to_string(eventHandle) + " " + path + "\n";
  if (line.find_first_of("\r\n") != line.size() - 1) return kCasBadArgument;
  if (registry_.empty()) return kCasRegistryFailed;
  bool ok = append_ ? append_(registry_, line) : AppendToHostFile(registry_, line);
  return ok ? 0 : kCasRegistryFailed;
}

const char* HostCas::NameEventFile(int16_t cas, uint16_t eventHandle) {
  if (!IsOpen(cas) || failNameEvent_) return nullptr;
  eventFileName_ = WinFormatText(eventFileFormat_.c_str(), eventHandle);
  return eventFileName_.c_str();
}

void HostCas::Close(int16_t cas) {
  if (IsOpen(cas)) slots_[static_cast<size_t>(cas)] = Slot{};
}

std::string HostCas::ServerOf(int16_t cas) const {
  return IsOpen(cas) ? slots_[static_cast<size_t>(cas)].server : "";
}

std::unique_ptr<Cas> MakeCas(const WorkstationConfig& cfg) {
  return std::make_unique<HostCas>(cfg);
}

}  // namespace zvmig
