// Process-wide values of client file rewriting, a load state (common/load_state.h). One rewrite
// runs at a time (the host calls one entry point at a time), so the destination handle and the mode
// live here rather than being passed around, and the table writer reads them.
#ifndef ZVMIG_REWRITE_REWRITE_STATE_H_
#define ZVMIG_REWRITE_REWRITE_STATE_H_

#include <cstdint>

namespace zvmig {

struct DbfTable;

struct RewriteState {
  // 1 while the walk's deferred schedule table is rewritten: the file pair is logged and the
  // number field renumbered through lcfMap. The field analysis may clear it.
  uint16_t mode = 0;
  // The destination, open for the whole of one RewriteClientFile call; -1 between calls.
  int dstHandle = -1;
  // The table being rewritten, between its open and its close.
  DbfTable* currentTable = nullptr;
  // Where the number field of the schedule table lies (offset behind the deletion flag) and
  // how wide it is; computed afresh by every field analysis and kept between calls.
  uint32_t numberOffset = 0;
  uint16_t numberWidth = 0;
  // Only the first table with records analysed after loading logs its field lengths.
  bool fieldLengthLogOnce = true;
};

// The one instance.
RewriteState& RewriteVars();

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_REWRITE_STATE_H_
