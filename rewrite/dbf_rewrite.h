// dBASE client tables: copied record by record with every path that begins with the old
// prefix rewritten inside its field; in mode 1 (the walk's deferred schedule table) the fourth
// field, an event handle, is also renumbered through lcfMap.
#ifndef ZVMIG_REWRITE_DBF_REWRITE_H_
#define ZVMIG_REWRITE_DBF_REWRITE_H_

#include <cstddef>
#include <cstdint>

namespace zvmig {

// The longest path the client takes; a longer replacement is logged and the old path kept.
constexpr size_t kMaxTablePath = 80;

// The most record bytes a table rewrite holds in memory at once (at least one record).
constexpr size_t kTableBuffer = size_t{1} << 20;

// The table branch of RewriteClientFile: writes to the destination RewriteClientFile holds
// open. Records are read, rewritten and written up to kTableBuffer bytes at a time. 0 on
// success; the detail id of ReportFileError after a reported open, read or write failure; -1
// for a failure without a message id (no memory for the buffer, a header that cannot be read,
// a header length or record length no table can have).
int16_t RewriteDbfFile(const char* src, const char* dst, const char* oldPrefix,
                       const char* newPrefix);

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_DBF_REWRITE_H_
