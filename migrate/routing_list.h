// Routing (.RCF) and list (.LCF) configuration conversion, and the whole-file reader that the
// list migration reuses.
#ifndef ZVMIG_MIGRATE_ROUTING_LIST_H_
#define ZVMIG_MIGRATE_ROUTING_LIST_H_

#include <cstdint>

namespace zvmig {

// Converts one routing (kind 1) or list (kind 0) file from src to dst and registers the
// converted file under a new event handle. 0, or the status of the step that failed.
int16_t ConvertRoutingListFile(const char* src, const char* dst, int kind);

// The file's contents in a block of its length + 1 bytes with a zero after the last byte, or
// null; *status is 0 or the status of the report that logged the failure; *length (when not
// null) receives the file's length. The caller frees a returned block with FreeWholeFile, also
// when *status is not 0.
uint8_t* LoadWholeFile(const char* path, int16_t* status, uint32_t* length);
void FreeWholeFile(uint8_t* block);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_ROUTING_LIST_H_
