/*
 * Gives the directory conversion's code its one shared FaxdbState, obtained from LoadState.
 */
#include "faxdb/faxdb_state.h"

#include "common/load_state.h"

namespace zvmig {

FaxdbState& FaxState() {
  return LoadState<FaxdbState>();
}

}  // namespace zvmig
