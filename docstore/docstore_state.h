// Process-wide values of this folder, reset by library start-up.
#ifndef ZVMIG_DOCSTORE_DOCSTORE_STATE_H_
#define ZVMIG_DOCSTORE_DOCSTORE_STATE_H_

namespace zvmig {

void ResetDocstoreState();

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_DOCSTORE_STATE_H_
