// Transmit and receive list migration into the new document store.
#ifndef ZVMIG_DOCSTORE_FAX_LISTS_H_
#define ZVMIG_DOCSTORE_FAX_LISTS_H_

#include <cstdint>

#include "docstore/fax_list_format.h"

namespace zvmig {

// Migrates TRANSMIT.FXL and RECEIVE.FXL of the directory of src into the document store of the
// directory of dst (only the two paths' directories are used). 0, or -9 when the continue flag
// is clear after either list or before the counts are written; -1 (logged) when either path
// has no directory or the list paths would exceed 127 characters.
[[nodiscard]] int16_t MigrateFaxLists(const char* src, const char* dst);

// Migrates one list (transmit 1 for TRANSMIT.FXL, 0 for RECEIVE.FXL) entry by entry into the
// store set up by MigrateFaxLists. Returns the list status: that of the last non-empty entry
// (0 migrated, 1 its records failed, -1 or a report's status when its document failed, -9
// when the continue flag was found clear), the counter file write's status when that entry
// was migrated, 0 for a list that is missing or cannot be opened, -1 for a short header.
int16_t MigrateFaxList(const char* listPath, int transmit);

// Asks the CAS library for the event file of the entry's event handle, takes the entry's two
// event values from it (transmit list) and sets it hidden, so the walk passes over it. The
// status of setting the attributes, or -1 when no usable event file name is given.
int16_t LookUpEventFile(int16_t cas, FaxListEntry* entry, const char* listPath, int transmit);

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_FAX_LISTS_H_
