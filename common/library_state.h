// What the whole library shares while it stays loaded: the continue flag, the log path, the
// debug setting, the first-call flags, the current host strings and the list-number map.
// Feature folders keep their own process-wide values in state structs of their own; all of
// them, this one too, are load states (common/load_state.h), which start-up resets together.
#ifndef ZVMIG_COMMON_LIBRARY_STATE_H_
#define ZVMIG_COMMON_LIBRARY_STATE_H_

#include <array>
#include <cstdint>

#include "common/fixed_string.h"

namespace zvmig {

// One pair of the list-number map: the event handle of a list file in the old installation
// and the one registered for its converted copy.
struct LcfPair {
  int16_t oldNumber;
  int16_t newNumber;
};
constexpr int kLcfMapCapacity = 1024;

struct LibraryState {
  FixedString<20> instDeb;   // INSTDEB of [DEBUG] in MORLCOMM.INI, at most 19 characters
  FixedString<128> logPath;  // Windows directory + "/FAXINST.LOG"; empty: no log
  uintptr_t hInstance = 0;
  bool continueFlag = true;  // cleared for good by a lack of space
  bool firstMigrateCall = true;
  bool firstConvertCall = true;
  bool firstLogWrite = true;
  uint16_t casValue = 0;
  // The current MigrationContext strings (addresses into the host's record, valid during one
  // ZVMIGRATEUSERSTUFF); empty texts before the first call.
  const char* host = "";
  const char* oldHome = "";
  const char* tmp = "";
  const char* newHome = "";
  uint16_t hostConn = 0;
  FixedString<20> newUserDir;  // "/" + dst; empty before the first ZVMIGRATEUSERSTUFF
  std::array<LcfPair, kLcfMapCapacity> lcfMap{};
  uint16_t lcfCount = 0;
};

// The one instance.
LibraryState& State();

}  // namespace zvmig

#endif  // ZVMIG_COMMON_LIBRARY_STATE_H_
