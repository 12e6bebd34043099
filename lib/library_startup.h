// Library start-up: what happens when the library is loaded. The ELF constructor of the shared
// library calls StartLibrary; tests call it for a fresh load.
#ifndef ZVMIG_LIB_LIBRARY_STARTUP_H_
#define ZVMIG_LIB_LIBRARY_STARTUP_H_

#include <cstdint>
#include <memory>

namespace zvmig {

// Builds the platform from ZVMIG_CONFIG, resets every process-wide value of the library to its
// value at load, reads INSTDEB of [DEBUG] in MORLCOMM.INI and sets the log path. Cannot fail;
// writes nothing to the log. Returns 1.
// A Windows directory so long that the log path would exceed 127 characters leaves the log
// path empty: every log call then answers -1 and writes nothing, rather than writing to a cut
// path that names some other file.
int StartLibrary(uintptr_t hInstance);

struct Platform;
// As StartLibrary, on the given platform in place of one built from ZVMIG_CONFIG: a fresh load
// on services kept elsewhere than on the host (the fuzz targets keep theirs in memory).
int StartLibraryOn(std::unique_ptr<Platform> platform, uintptr_t hInstance);

}  // namespace zvmig

#endif  // ZVMIG_LIB_LIBRARY_STARTUP_H_
