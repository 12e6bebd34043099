// .EMA conversion: one text line per directory entry, each rewritten to name its user by the
// new identifier text, with the supervisor's entry completed or appended as the host's record
// asks (repFlag 1 or 2).
#ifndef ZVMIG_FAXDB_EMA_CONVERT_H_
#define ZVMIG_FAXDB_EMA_CONVERT_H_

#include <cstdint>

#include "common/fixed_string.h"

namespace zvmig {

// The configuration text buffer: 260 bytes.
using WsrmText = FixedString<260>;

// Writes the converted copy of the loaded source (length bytes, followed by a zero byte) to
// dst. srcPath is the upper-cased source path, from which the mail configuration path is
// formed. supUser and repFlag come from the current conversion record. Returns 0, -7 (wrong
// signature, dst not created), -1 (a header shorter than 16 bytes, or a supUser too long to
// compare with; dst not created), or the status of the failure report of the open or a
// write. A conversion that fails after dst was created removes dst again.
int16_t ConvertEmaFile(uint16_t cid, uint32_t oNdsID, uint32_t nNdsID, uint8_t* data,
                       uint16_t length, const char* dst, const char* srcPath);

// The configuration text of the installation's USER/1/WSRM.CFG (the home directory being the
// first directory of srcPath's volume) into *text; empty when the record cannot be read or no
// such path can be formed from srcPath (which is logged).
const char* ReadWsrmText(const char* srcPath, WsrmText* text);

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_EMA_CONVERT_H_
