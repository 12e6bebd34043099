// Runs library start-up when the shared library is loaded, as the module's entry did.
#include "lib/library_startup.h"

namespace {

__attribute__((constructor)) void LoadLibraryModule() {
  // The instance handle only has to be nonzero and stable for the life of the load.
  static const char anchor = 0;
  zvmig::StartLibrary(reinterpret_cast<uintptr_t>(&anchor));
}

}  // namespace
