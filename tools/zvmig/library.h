// The migration library as the host sees it: loaded with dlopen after the arguments are read
// and ZVMIG_CONFIG is set (start-up reads the configuration at load), entry points found by
// name, and the meaning of a status for messages.
#ifndef ZVMIG_TOOLS_ZVMIG_LIBRARY_H_
#define ZVMIG_TOOLS_ZVMIG_LIBRARY_H_

#include <cstdint>
#include <string>

#include "zvmig/zvmig.h"

namespace zvmig::cli {

struct Library {
  void* handle = nullptr;
  decltype(&::WEP) wep = nullptr;
  decltype(&::ZVUPDATECLIENTFILE) updateClientFile = nullptr;
  decltype(&::ZVMIGRATEUSERSTUFF) migrateUserStuff = nullptr;
  decltype(&::ZVUPDATEFAXDRVCFG) zvUpdateFaxDrvCfg = nullptr;
  decltype(&::UPDATEFAXDRVCFG) updateFaxDrvCfg = nullptr;
  decltype(&::ZVCONVERTFAXDB) convertFaxDb = nullptr;

  ~Library();
};

// Loads libzvmig.so: $ZVMIG_LIBRARY when set, else ../lib/libzvmig.so beside the executable,
// else the loader's search path. False, with the reason in *error, when it cannot be loaded or
// lacks an entry point.
bool LoadLibrary(Library* lib, std::string* error);

// "no free space", "file not found", ...: the meaning of an entry point's status.
std::string StatusMeaning(int16_t status);

// Prints "zvmig: COMMAND: status N (meaning)" on standard error.
void ReportStatus(const std::string& command, int16_t status);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_LIBRARY_H_
