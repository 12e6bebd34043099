// Routing (.RCF) and list (.LCF) configuration conversion.
#ifndef ZVMIG_MIGRATE_ROUTING_LIST_H_
#define ZVMIG_MIGRATE_ROUTING_LIST_H_

#include <cstdint>

namespace zvmig {

// Converts one routing (kind 1) or list (kind 0) file from src to dst and registers the
// converted file under a new event handle. 0, or the status of the step that failed.
int16_t ConvertRoutingListFile(const char* src, const char* dst, int kind);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_ROUTING_LIST_H_
