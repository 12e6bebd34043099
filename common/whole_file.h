// A whole file in one block from the workstation's allocator: the reader of the routing and
// list conversion and of the list migration.
#ifndef ZVMIG_COMMON_WHOLE_FILE_H_
#define ZVMIG_COMMON_WHOLE_FILE_H_

#include <cstdint>

namespace zvmig {

// The file's contents in a block of its length + 1 bytes with a zero after the last byte, or
// null; *status is 0 or the status of the report that logged the failure; *length (when not
// null) receives the file's length. The caller frees a returned block with FreeWholeFile, also
// when *status is not 0.
uint8_t* LoadWholeFile(const char* path, int16_t* status, uint32_t* length);
void FreeWholeFile(uint8_t* block);

}  // namespace zvmig

#endif  // ZVMIG_COMMON_WHOLE_FILE_H_
