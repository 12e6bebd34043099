// Library start-up: what happens when the library is loaded. The ELF constructor of the shared
// library calls StartLibrary; tests call it for a fresh load.
#ifndef ZVMIG_LIB_LIBRARY_STARTUP_H_
#define ZVMIG_LIB_LIBRARY_STARTUP_H_

#include <cstdint>

namespace zvmig {

// Builds the platform from ZVMIG_CONFIG, resets every process-wide value of the library to its
// value at load, reads INSTDEB of [DEBUG] in MORLCOMM.INI and sets the log path. Cannot fail;
// writes nothing to the log. Returns 1.
int StartLibrary(uintptr_t hInstance);

}  // namespace zvmig

#endif  // ZVMIG_LIB_LIBRARY_STARTUP_H_
