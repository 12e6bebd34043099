// Process-wide values of the directory conversion, a load state (common/load_state.h): the host
// record of the call in progress and the fax server's own old and new mail directory identifiers,
// found once per load.
#ifndef ZVMIG_FAXDB_FAXDB_STATE_H_
#define ZVMIG_FAXDB_FAXDB_STATE_H_

#include <cstdint>

#include "common/fixed_string.h"

namespace zvmig {

// Identifier text: lower-case hexadecimal, at most 8 digits, in a 20-byte buffer.
using IdentifierText = FixedString<20>;

struct FaxdbState {
  // The conversion record of the ZVCONVERTFAXDB in progress (the host's, read only); null
  // before the first call.
  const uint8_t* currentRecord = nullptr;
  // The fax server account's old mail directory identifier; 0 until the set-up finds one.
  uint32_t oMid = 0;
  // Its new mail directory identifier as identifier text; empty when the set-up found none.
  IdentifierText nMid;
};

FaxdbState& FaxState();

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_FAXDB_STATE_H_
