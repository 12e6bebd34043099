#include "docstore/docstore_state.h"

namespace zvmig {

void ResetDocstoreState() {}

}  // namespace zvmig
