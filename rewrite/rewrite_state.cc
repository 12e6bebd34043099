#include "rewrite/rewrite_state.h"

namespace zvmig {

void ResetRewriteState() {}

}  // namespace zvmig
