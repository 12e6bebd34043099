/*
 * Makes the shared LibraryState on first use, enrolled for ResetLoadStates.
 */
#include "common/library_state.h"

#include "common/load_state.h"

namespace zvmig {

LibraryState& State() {
  return LoadState<LibraryState>();
}

}  // namespace zvmig
