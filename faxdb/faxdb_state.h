// Process-wide values of this folder, reset by library start-up.
#ifndef ZVMIG_FAXDB_FAXDB_STATE_H_
#define ZVMIG_FAXDB_FAXDB_STATE_H_

namespace zvmig {

void ResetFaxdbState();

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_FAXDB_STATE_H_
