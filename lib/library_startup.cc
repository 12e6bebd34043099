#include "lib/library_startup.h"

#include <string>

#include "common/file_ops.h"
#include "common/library_state.h"
#include "common/load_state.h"
#include "platform/platform.h"

namespace zvmig {

namespace {

constexpr char kLogFileName[] = "/FAXINST.LOG";

void ReadDebugSetting(LibraryState& st) {
  // A 20-byte buffer holds 19 characters: a longer INSTDEB is stored as its first 19.
  char value[decltype(st.instDeb)::kBufferSize] = {};
  Sys().windows->GetPrivateProfileString("DEBUG", "INSTDEB", "", value,
                                         static_cast<int>(sizeof value), "MORLCOMM.INI");
  value[sizeof value - 1] = '\0';
  st.instDeb.AssignPrefix(value);
}

// The Windows directory followed by "/FAXINST.LOG" (a forward slash whatever the directory
// uses). When that would exceed 127 characters the log path stays empty and every log call
// answers -1, as for a log that cannot be opened: a cut path would name some other file.
void SetLogPath(LibraryState& st) {
  std::string dir(1024, '\0');
  int n = Sys().windows->GetWindowsDirectory(dir.data(), static_cast<int>(dir.size()));
  if (n <= 0 || static_cast<size_t>(n) >= dir.size()) return;
  dir.resize(static_cast<size_t>(n));
  if (!st.logPath.Assign(dir + kLogFileName)) st.logPath.Clear();
}

}  // namespace

int StartLibrary(uintptr_t hInstance) {
  std::unique_ptr<Platform> platform;
  try {
    std::string error;
    platform = MakePlatformFromEnvironment(&error);
  } catch (...) {
  }
  return StartLibraryOn(std::move(platform), hInstance);
}

int StartLibraryOn(std::unique_ptr<Platform> platform, uintptr_t hInstance) {
  // Start-up cannot fail: whatever goes wrong leaves the library loaded with what it has.
  try {
    if (platform) InstallPlatform(std::move(platform));
    ResetLoadStates();
    LibraryState& st = State();
    ReadDebugSetting(st);
    SetLogPath(st);
    st.hInstance = hInstance;
    WatchSkippedNames();
    WatchDirectoryProblems();
  } catch (...) {
  }
  return 1;
}

}  // namespace zvmig
