#include "faxdb/faxdb_state.h"

namespace zvmig {

FaxdbState& FaxState() {
  static FaxdbState state;
  return state;
}

void ResetFaxdbState() {
  FaxState() = FaxdbState();
}

}  // namespace zvmig
