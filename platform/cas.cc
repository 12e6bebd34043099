/*
 * Keeps a fixed table of fax library handles and records event registrations as text lines in a
 * registry file, which the functions at the end read back. A handle is an index into the table,
 * and calls on it check that it is open before anything else. Setting and clearing an event both
 * append a line, so the registry is a history: its present state comes from replaying the lines in
 * order.
 */
#include "platform/cas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win_format.h"

namespace zvmig {

namespace {

bool AppendToHostFile(const std::string& path, const std::string& line) {
  // Without blocking (a FIFO would wait for a reader); only a regular file keeps the record.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  ssize_t n;
  do {
    // A write interrupted before storing anything is repeated. A short write is not continued,
    // because a second write could land after another process's line.
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(line.size());
  // Some file systems report a failed write as late as the close, so that counts as a failure too.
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
  // The range check comes first, so a negative handle never reaches the cast and the index.
  return cas >= 0 && cas < kMaxOpenCas && slots_[static_cast<size_t>(cas)].open;
}

int16_t HostCas::Open(uint16_t, uint16_t) {
  if (failOpen_) return static_cast<int16_t>(*failOpen_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].open) {
      // Replacing the whole slot leaves no server name from an earlier user of the handle.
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
  // Must precede building the line, as appending a null pointer to a string is undefined.
  if (path == nullptr) return kCasBadArgument;
  std::string line = "SET " + std::to_string(eventHandle) + " " + path + "\n";
  // The first line break must be the closing one. For handle 18 and a path "A\nB" the first break
  // is at 8 but the last index is 10, so the path is refused.
  if (line.find_first_of("\r\n") != line.size() - 1) return kCasBadArgument;
  return AppendToRegistry(line);
}

int16_t HostCas::ClearEventHandle(uint16_t eventHandle, int16_t cas) {
  if (!IsOpen(cas)) return kCasBadHandle;
  // Shares its failure setting with SetEventHandle.
  if (failSetEvent_) return static_cast<int16_t>(*failSetEvent_);
  return AppendToRegistry("CLEAR " + std::to_string(eventHandle) + "\n");
}

int16_t HostCas::AppendToRegistry(const std::string& line) {
  if (registry_.empty()) return kCasRegistryFailed;
  bool ok = append_ ? append_(registry_, line) : AppendToHostFile(registry_, line);
  return ok ? 0 : kCasRegistryFailed;
}

const char* HostCas::NameEventFile(int16_t cas, uint16_t eventHandle) {
  if (!IsOpen(cas) || failNameEvent_) return nullptr;
  // One buffer serves all handles: the returned pointer holds until the next name is made, so a
  // caller that needs it longer must copy it.
  eventFileName_ = WinFormatText(eventFileFormat_.c_str(), eventHandle);
  return eventFileName_.c_str();
}

void HostCas::Close(int16_t cas) {
  if (IsOpen(cas)) slots_[static_cast<size_t>(cas)] = Slot{};
}

std::string HostCas::ServerOf(int16_t cas) const {
  return IsOpen(cas) ? slots_[static_cast<size_t>(cas)].server : "";
}

namespace {

bool ParseHandle(const std::string& text, uint16_t* handle) {
  // The digit check shuts out signs and blanks that stoul accepts, and five digits at most keep it
  // from throwing. 99999 still gets through here and is refused by the range check.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long n = std::stoul(text);
  if (n > 0xFFFF) return false;
  *handle = static_cast<uint16_t>(n);
  return true;
}

}  // namespace

std::map<uint16_t, std::vector<std::string>> RegistrationsSinceClear(
    const std::string& registryText) {
  std::map<uint16_t, std::vector<std::string>> sets;
  size_t at = 0;
  // Text after the last line feed is never looked at, which drops a half-written line.
  for (size_t lf; (lf = registryText.find('\n', at)) != std::string::npos; at = lf + 1) {
    const std::string line = registryText.substr(at, lf - at);
    uint16_t handle = 0;
    if (line.rfind("SET ", 0) == 0) {
      size_t space = line.find(' ', 4);
      if (space != std::string::npos && ParseHandle(line.substr(4, space - 4), &handle)) {
        // The path is everything after the second space, so it may contain spaces itself. SET 18
        // A, SET 18 B, CLEAR 18, SET 18 C leaves 18 with C alone.
        sets[handle].push_back(line.substr(space + 1));
      }
    } else if (line.rfind("CLEAR ", 0) == 0 && ParseHandle(line.substr(6), &handle)) {
      sets.erase(handle);
    }
  }
  return sets;
}

std::map<uint16_t, std::string> LiveRegistrations(const std::string& registryText) {
  std::map<uint16_t, std::string> live;
  for (auto& [handle, paths] : RegistrationsSinceClear(registryText)) {
    // A handle enters the map together with its first path and leaves it whole, so the list is not
    // empty here.
    live[handle] = std::move(paths.back());
  }
  return live;
}

bool ReadRegistryText(const std::string& hostPath, std::string* text, std::string* error) {
  text->clear();
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No registry yet means no registrations, which is a success with empty text.
    if (errno == ENOENT) return true;
    *error = "cannot open the CAS registry " + hostPath + ": " + std::strerror(errno);
    return false;
  }
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the CAS registry " + hostPath + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadLiveRegistrations(const std::string& hostPath, std::map<uint16_t, std::string>* live,
                           std::string* error) {
  // Cleared first, so a failed read leaves an empty map instead of old entries.
  live->clear();
  std::string text;
  if (!ReadRegistryText(hostPath, &text, error)) return false;
  *live = LiveRegistrations(text);
  return true;
}

std::unique_ptr<Cas> MakeCas(const WorkstationConfig& cfg) {
  return std::make_unique<HostCas>(cfg);
}

}  // namespace zvmig
