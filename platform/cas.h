// The CAS fax library on the host (MakeCas): a stand-in that hands out CAS handles, keeps the
// server set for each, records every event-handle registration in the registry file and names
// event files by a format from the workstation configuration ([cas]).
//
// - Open gives the lowest free handle from 0 up (kMaxOpenCas at once, kCasNoFreeHandle
//   beyond); casValue and the mode are accepted as they come. Close frees the handle; closing
//   one that is not open does nothing.
// - Every other call first checks that the handle is open (kCasBadHandle otherwise, or no name
//   for NameEventFile); then a failure setting of the configuration, if any, is answered.
// - SetEventHandle appends one line to the registry (a host file, created when missing):
//       SET <event handle in decimal> <path as passed>\n
//   in one write to a file opened for appending, so registrations of several processes never
//   mix within a line. A path holding a line break is refused (kCasBadArgument), so a line is
//   always one registration; no registry configured, or a write that fails or comes out
//   short, is kCasRegistryFailed (a short write on a full disk can leave a last line without
//   its line feed, which readers pass over).
// - ClearEventHandle withdraws a registration the same way, with the line
//       CLEAR <event handle in decimal>\n
//   A handle's live registration is its latest SET line not followed by a CLEAR of it.
// - NameEventFile formats the event handle with the configured format (Windows placeholder
//   rules, "%04X.EVT" gives "0012.EVT" for 18). The name is not checked here: the library
//   checks every name it is given.
#ifndef ZVMIG_PLATFORM_CAS_H_
#define ZVMIG_PLATFORM_CAS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zvmig {

constexpr int kMaxOpenCas = 64;
constexpr int16_t kCasBadHandle = -10;       // the handle is not an open one
constexpr int16_t kCasNoFreeHandle = -11;    // kMaxOpenCas handles are open
constexpr int16_t kCasBadArgument = -12;     // a null text, or a path with a line break
constexpr int16_t kCasRegistryFailed = -13;  // the registration could not be recorded

// How a registration reaches the registry: line appended whole to the host file at
// hostPath (created when missing); false when it could not be stored whole. Empty: the host's
// own file, as described above.
using RegistryAppender = std::function<bool(const std::string& hostPath, const std::string& line)>;

class HostCas : public Cas {
 public:
  explicit HostCas(const WorkstationConfig& cfg, RegistryAppender append = {});

  int16_t Open(uint16_t casValue, uint16_t mode) override;
  int16_t SetServer(int16_t cas, const char* server) override;
  int16_t SetEventHandle(uint16_t eventHandle, const char* path, int16_t cas) override;
  int16_t ClearEventHandle(uint16_t eventHandle, int16_t cas) override;
  const char* NameEventFile(int16_t cas, uint16_t eventHandle) override;
  void Close(int16_t cas) override;

  // The server set for an open handle ("" before SetServer); for tests.
  std::string ServerOf(int16_t cas) const;

 private:
  struct Slot {
    bool open = false;
    std::string server;
  };
  bool IsOpen(int16_t cas) const;
  int16_t AppendToRegistry(const std::string& line);

  std::string registry_;
  std::string eventFileFormat_;
  std::optional<int> failOpen_, failSetServer_, failSetEvent_;
  bool failNameEvent_;
  RegistryAppender append_;
  std::vector<Slot> slots_;
  std::string eventFileName_;
};

// Each handle's registrations since its last CLEAR, in the order of their SET lines: handle ->
// the paths registered for it (the last is its live registration; more than one means the
// handle was given to another file without being withdrawn first). Lines are read as
// LiveRegistrations reads them.
std::map<uint16_t, std::vector<std::string>> RegistrationsSinceClear(
    const std::string& registryText);

// The live registrations of registry text: event handle -> path of its latest SET line not
// followed by a CLEAR of it. Lines that are not whole (no line feed) or not SET/CLEAR lines of
// a handle in decimal are passed over.
std::map<uint16_t, std::string> LiveRegistrations(const std::string& registryText);

// The whole registry file at hostPath into *text ("" for a missing file). False with *error
// when the file exists and cannot be read.
bool ReadRegistryText(const std::string& hostPath, std::string* text, std::string* error);

// The same for the registry file at hostPath; a missing file has none. False with *error when
// the file exists and cannot be read.
bool ReadLiveRegistrations(const std::string& hostPath, std::map<uint16_t, std::string>* live,
                           std::string* error);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_CAS_H_
