// Process-wide values of this folder, reset by library start-up.
#ifndef ZVMIG_REWRITE_REWRITE_STATE_H_
#define ZVMIG_REWRITE_REWRITE_STATE_H_

namespace zvmig {

void ResetRewriteState();

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_REWRITE_STATE_H_
