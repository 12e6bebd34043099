// The directory walk of a user's migration: every entry of the old tree goes to the first
// handler whose test on its path matches, chosen by the caller's flag.
#ifndef ZVMIG_WALK_WALK_H_
#define ZVMIG_WALK_WALK_H_

#include <cstdint>

#include "common/fixed_string.h"
#include "walk/walk_entry.h"
#include "walk/walk_rules.h"

namespace zvmig {

// What the walk remembers while the library stays loaded (listsMigrated, lcfLogOnce) and for
// the current user (the deferred schedule table).
struct WalkState {
  bool listsMigrated = false;  // the lists were handed over once; no more lists, no more 408
  bool lcfLogOnce = true;      // lcfMap not logged yet
  bool pendingSchedule = false;
  PathBuffer pendingSrc;
  PathBuffer pendingDst;
};

WalkState& WalkVars();

// The handlers the walk dispatches to, in one place. They default to the library's own; tests
// replace them to see which handler an entry reaches, and a fresh load puts them back.
struct WalkHandlers {
  int16_t (*convertRoutingListFile)(const char* src, const char* dst, int kind);
  int16_t (*convertMailConfig)(PathBuffer* src, PathBuffer* dst);
  int16_t (*rewriteClientFile)(const char* src, const char* dst, const char* oldPrefix,
                               const char* newPrefix, uint16_t mode);
  int16_t (*migrateFaxLists)(const char* src, const char* dst);
  int16_t (*copyServerFile)(const char* src, const char* dst);
};

WalkHandlers& Handlers();

// Walks srcSpec (a directory, "/" and a pattern) into dstDir (a directory ending with "/"):
// subdirectories and system files too when withDirs is 1. Entry names are written into both
// buffers in place of the pattern and after the directory; a name that would make either path
// longer than 127 characters is logged and its entry skipped. Returns the status of the last
// entry a handler took here (or of the last subdirectory walked), 0 when there was none, -9
// once the continue flag is clear.
[[nodiscard]] int16_t WalkDir(PathBuffer* srcSpec, PathBuffer* dstDir, int withDirs, uint16_t flag);

}  // namespace zvmig

#endif  // ZVMIG_WALK_WALK_H_
