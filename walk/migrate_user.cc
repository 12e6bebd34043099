/*
 * Migrates one user's directory: forms the source and destination paths, runs the walks UserPasses
 * picks for the flag, then rewrites a schedule file if a walk deferred one. Walk and driver meet
 * in shared state: Dispatch leaves the two paths and pendingSchedule in WalkState. The rewrite
 * comes last because it needs lcfMap filled with all of this user's lists.
 */
#include "walk/migrate_user.h"

#include <string>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "platform/win_format.h"
#include "walk/walk.h"

namespace zvmig {

namespace {

int16_t LogTooLong(const std::string& wouldBe) {
  LogFailure("Path too long (more than 127 characters): %s", wouldBe.c_str());
  return -1;
}

}  // namespace

int16_t MigrateUser(const char* src, uint16_t flag) {
  LibraryState& st = State();
  WalkState& w = WalkVars();
  w.pendingSchedule = false;
  ForgetSkippedNamesTold();

  PathBuffer srcDir;
  std::string built = WinFormatText("%s/%s/USER/%s", st.host, st.oldHome, src);
  if (!srcDir.Assign(built)) return LogTooLong(built);

  PathBuffer dstDir;
  if (!DestPath(&dstDir, srcDir.c_str(), st.tmp)) return -1;
  int formed = SetUserDir(&dstDir, st.newUserDir.c_str());
  if (formed != 0) return static_cast<int16_t>(formed);
  if (!dstDir.Append('/')) return LogTooLong(std::string(dstDir.view()) + "/");

  // srcLength ends before a slash, dstLength after one: a pass adds "/" and its pattern, while the
  // walk appends entry names directly to the destination.
  const size_t srcLength = srcDir.size();
  const size_t dstLength = dstDir.size();
  // Each pass starts from the user's two directories with a pattern of its own.
  auto pass = [&](const char* pattern, int withDirs, uint16_t passFlag) -> int16_t {
    // The walk can leave an entry's name on both buffers.
    srcDir.Truncate(srcLength);
    dstDir.Truncate(dstLength);
    if (!srcDir.Append('/') || !srcDir.Append(pattern)) {
      // Drops a slash already appended, so the logged path has just one.
      srcDir.Truncate(srcLength);
      return LogTooLong(std::string(srcDir.view()) + "/" + pattern);
    }
    return WalkDir(&srcDir, &dstDir, withDirs, passFlag);
  };

  // Reset per user, not per pass, so entries from all passes accumulate.
  st.lcfCount = 0;
  WalkPass passes[3];
  const int passCount = UserPasses(flag, passes);
  int16_t result = 0;
  for (int i = 0; i < passCount; ++i) {
    int16_t status = pass(passes[i].pattern, passes[i].withDirs, passes[i].flag);
    // The last counting pass decides; with none, the result stays 0.
    if (passes[i].counts) result = status;
  }

  if (w.pendingSchedule) {
    if (w.lcfLogOnce && st.lcfCount > 0) {
      // Keeps the loop inside lcfMap if lcfCount exceeds its capacity.
      const size_t count = st.lcfCount < kLcfMapCapacity ? st.lcfCount : kLcfMapCapacity;
      LogPrint("lcfK: %d", static_cast<int>(count));
      for (size_t i = 0; i < count; ++i) {
        LogPrint("(%d, %d) ", st.lcfMap[i].oldNumber, st.lcfMap[i].newNumber);
      }
      w.lcfLogOnce = false;
    }
    Handlers().rewriteClientFile(w.pendingSrc.c_str(), w.pendingDst.c_str(), st.oldHome, st.newHome,
                                 1);
  }
  return result;
}

}  // namespace zvmig
