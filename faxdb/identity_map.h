// Mapping the user identifiers of the old installation (login names in files below version 3,
// hexadecimal old mail directory identifiers from version 3 on) to the hexadecimal text of the
// users' mail directory identifiers in the new installation's directory services.
#ifndef ZVMIG_FAXDB_IDENTITY_MAP_H_
#define ZVMIG_FAXDB_IDENTITY_MAP_H_

#include <cstddef>
#include <cstdint>

#include "faxdb/faxdb_state.h"

namespace zvmig {

// Bindery object type of a user, as the name lookup takes it.
constexpr uint16_t kUserObjectType = 0x0100;

// Finds the fax server account's old (oMid) and new (nMid) mail directory identifiers, with
// faxID, nNdsID and faxName read from the host record rec; logs the set-up block. Returns 0 or
// the completion code of the lookup that failed (oMid and nMid keep what they had then).
uint16_t SetUpIdentityMap(uint16_t cid, uint32_t oNdsID, const uint8_t* rec);

// Writes the new identifier text for the entry identifier who of a file of the given version
// into *out and returns its length; 0 (out empty) means the entry is to be left out. Lookup
// failures are logged here.
size_t MapUserIdentifier(uint16_t cid, uint32_t oNdsID, uint32_t nNdsID, const char* who,
                         IdentifierText* out, int16_t version);

// The value of the leading hexadecimal digits of text (low 32 bits); 0 without one.
uint32_t ParseHexNumber(const char* text);

// value as lower-case hexadecimal without leading zeros ("0" for 0) into *out.
void FormatIdentifierText(uint32_t value, IdentifierText* out);

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_IDENTITY_MAP_H_
