#include "rewrite/rewrite_state.h"

namespace zvmig {

RewriteState& RewriteVars() {
  static RewriteState state;
  return state;
}

void ResetRewriteState() {
  RewriteVars() = RewriteState();
}

}  // namespace zvmig
