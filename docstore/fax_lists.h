// Transmit and receive list migration into the new document store.
#ifndef ZVMIG_DOCSTORE_FAX_LISTS_H_
#define ZVMIG_DOCSTORE_FAX_LISTS_H_

#include <cstdint>

namespace zvmig {

// Migrates TRANSMIT.FXL and RECEIVE.FXL of the directory of src into the document store of the
// directory of dst (only the two paths' directories are used). 0, or -9 when the continue flag
// is clear after either list or before the counts are written.
int16_t MigrateFaxLists(const char* src, const char* dst);

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_FAX_LISTS_H_
