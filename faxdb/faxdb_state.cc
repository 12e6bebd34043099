#include "faxdb/faxdb_state.h"

namespace zvmig {

void ResetFaxdbState() {}

}  // namespace zvmig
