// What a run of migrate or migrate-user does around each user so that running it again is
// safe: the run lock, the journal's start and end lines, and the decision, per user, to
// migrate it, skip it (migrated already), redo it (undo its last attempt first) or refuse it.
#ifndef ZVMIG_TOOLS_ZVMIG_MIGRATION_RUNS_H_
#define ZVMIG_TOOLS_ZVMIG_MIGRATION_RUNS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/zvmig/journal.h"
#include "tools/zvmig/migration_options.h"
#include "tools/zvmig/run_lock.h"
#include "tools/zvmig/undo.h"
#include "zvmig/zvmig.h"

namespace zvmig::cli {

// True when the host folder holds a file anywhere below it.
bool FolderHoldsFiles(const std::string& hostDir);

// The regular files below the host folder and their bytes.
void DestinationTotals(const std::string& hostDir, uint64_t* files, uint64_t* bytes);

// The DOS attributes, as they are now, of the old user's files a migration with flag may
// change: the .LCF files whose attributes it resets and the event files (.EVT) it hides. Keys
// are paths below the old user's folder.
std::map<std::string, uint16_t> AttributesToKeep(FileSystem* fs, const std::string& oldUserDir,
                                                 uint16_t flag);
// Whether a migration with flag changes any of them (only the lists' migration does): without
// it there is nothing to keep, and AttributesToKeep looks at nothing.
inline bool ChangesOldAttributes(uint16_t flag) {
  return (flag & ZVMIG_MIGRATE_LISTS) != 0;
}

// The lock and the journal of one run.
class MigrationRun {
 public:
  // Takes the run lock of the new installation (o.tmp) and opens its journal. On failure
  // *error is the message and *exitCode 2 (the lock is held) or 1.
  bool Begin(Platform* platform, const MigrationOptions& o, std::string* error, int* exitCode);

  const std::map<std::string, UserHistory>& histories() const { return histories_; }

  bool Started(const std::string& oldName, const std::string& newName, uint16_t flag,
               const std::string& newHome, const std::map<std::string, uint16_t>& attributes,
               std::string* error);
  // The end line is held until the new files are on the disk (Journal::Append): it is in the
  // file after the next FlushAhead round that covers it, or after Sync.
  bool Ended(const std::string& oldName, const std::string& newName, uint16_t flag,
             const std::string& newHome, const nlohmann::json& status, uint64_t problems,
             const std::vector<uint16_t>& handles, uint64_t files, uint64_t bytes,
             std::string* error);
  // Writes the end lines held, after the new files, and makes every journal line so far
  // durable: called before the summary or the report counts a user as done.
  bool Sync(std::string* error) { return journal_.Sync(error); }
  // Undoes the attempt (UndoAttempt) and writes the undo line with the handles given back.
  bool Undo(Platform* platform, const MigrationOptions& o, const Attempt& attempt,
            std::string* error);

  // True when the redo of oldName must wait until no user of this run is running: its last
  // attempt was cut short, and its undo tells the handles that attempt took without
  // registering them by their being in use without registration.
  bool UndoNeedsQuiet(const std::string& oldName) const;

  // While the users run: the new installation's file system written back ahead of the syncs
  // (Journal::FlushAhead).
  void FlushAhead(bool on) { journal_.FlushAhead(on); }
  // In a forked child: drops the journal's descriptor (the run lock's stays, see the .cc).
  void CloseInChild();
  // The run lock's descriptor: a process that forks the run's children for it holds a copy.
  int LockDescriptor() const { return lock_.descriptor(); }

 private:
  RunLock lock_;
  Journal journal_;
  std::map<std::string, UserHistory> histories_;
  // The handles in use without registration when the run began, written into each start
  // line; not known (no FAX.SEQ yet, or it could not be read): left out.
  bool knowsUnregistered_ = false;
  std::vector<uint16_t> unregistered_;
};

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_MIGRATION_RUNS_H_
