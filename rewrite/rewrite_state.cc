/*
 * Gives callers the rewrite values held as a load state.
 */
#include "rewrite/rewrite_state.h"

#include "common/load_state.h"

namespace zvmig {

RewriteState& RewriteVars() {
  return LoadState<RewriteState>();
}

}  // namespace zvmig
