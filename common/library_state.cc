#include "common/library_state.h"

namespace zvmig {

LibraryState& State() {
  static LibraryState state;
  return state;
}

void ResetLibraryState() {
  State() = LibraryState();
}

}  // namespace zvmig
