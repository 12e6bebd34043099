// The journal of a new installation's migration runs: CONTROL/ZVMIG.JNL, JSON Lines (one
// object a line, LF), written only by the host that holds the run lock.
//
//   {"event":"start","time":T,"old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",
//    "attributes":{"SALES.LCF":32},"unregistered":[8,9,10]}
//   {"event":"end","time":T,"old":..,"new":..,"flag":..,"newHome":..,"status":0,"problems":0,
//    "handles":[16,17],"files":28,"bytes":160766}
//   {"event":"undo","time":T,"old":..,"new":..,"handles":[16,17]}
//
// `attributes` holds the DOS attributes, before the user ran, of the old user's files the
// migration may change, by their path below the old user's folder ('/' between levels).
// `unregistered` (left out when FAX.SEQ was not there or could not be read) lists the event
// handles in use in FAX.SEQ without a live CAS registration when the run began: the undo of an
// attempt cut short takes a handle in use without registration that is not among them for one
// the attempt took and never registered.
// A start or undo line is appended with one write, so it is in the file, whole, once Append
// returns, and a run that dies (killed, crashed) leaves every such line it wrote. An end line
// says a user's new files are there, so it is held in memory until they are on the disk:
//   - an end line is written (with one write) only once a syncfs of every file system given
//     to SyncsFilesBelow (the new installation's) has returned without error that began after
//     the line was handed in, that is after its user's process had written its files.
//     Whenever the kernel writes the journal's page, the files that line speaks for are on
//     the disk already: a journal that says a user ended never outlives that user's files.
//     The FlushAhead thread writes the held lines after each of its rounds that covers them,
//     and Sync and an undo line (whose sync syncs the file systems first) write them too.
//     While a file system cannot be synced, the lines stay held: such a line is never written,
//     Sync fails, and the next run redoes those users.
//   - a run that is killed loses the end lines it still held (the users that ended in the last
//     round or two of FlushAhead, some 100 ms): their attempts are cut short, and the next run
//     undoes and redoes them, so nothing is lost but the work.
//   - a start or undo line of an old user whose end line is held waits until that end line is
//     written, so the lines of one user stand in the file in the order they were handed in.
//     Other users' lines may come between: an end line may follow start lines handed in after
//     it, which only adds its handles to those the attempts begun before it never took.
// Against a crash of the whole system the lines are made durable (fdatasync) in groups:
//   - an undo line at once, with everything before it, after the file systems were synced, so
//     that what the undo removed is on the disk first: what it undid must never be taken for
//     migrated again by a journal that lost it;
//   - end lines with the next undo line, with the first end line handed in a second or more
//     after the last sync, and at the latest by Sync, which the run calls before its summary
//     or report counts a user as done. An end line lost to a system crash leaves its attempt
//     cut short, and the next run redoes it: the cost of losing it is repeated work.
//   - a start line is written before its user's process writes anything, so every attempt
//     that may have changed something is in the file; it is made durable with the next group.
// A crash can cut only the last line short: reading ignores it and opening for append cuts it
// off, so the next line starts on a line of its own.
//
// A user is migrated when its latest line is an end with status 0 and 0 problems for the same
// old and new names, flag and new home.
#ifndef ZVMIG_TOOLS_ZVMIG_JOURNAL_H_
#define ZVMIG_TOOLS_ZVMIG_JOURNAL_H_

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/zvmig/undo.h"

namespace zvmig::cli {

// The journal's lines in text: whole lines parsed; a last line without its LF, and a line that
// is not a journal line (a cut line another writer ended), passed over.
bool ParseJournal(const std::string& text, std::vector<nlohmann::json>* lines, std::string* error);

// What the journal says of one old user: its latest attempt (latest start line and the end
// line that follows it) and its latest line.
struct UserHistory {
  bool hasAttempt = false;  // a start line not undone since
  Attempt attempt;
  std::string lastEvent;  // "start", "end" or "undo"
  int status = 0;         // of the end line, when lastEvent is "end"
  uint64_t problems = 0;
  std::string endTime;
};

// By old user name.
std::map<std::string, UserHistory> Histories(const std::vector<nlohmann::json>& lines);

// The latest attempt at oldName's migration (names compared without case), limited to attempts
// as newName and for newHome when they are not empty: its start line, the end line of the same
// new name after it, and whether an undo line of it came after them. What `undo` undoes.
struct FoundAttempt {
  bool any = false;     // there is such a start line
  bool undone = false;  // an undo line follows it
  Attempt attempt;
};
FoundAttempt LatestAttempt(const std::vector<nlohmann::json>& lines, const std::string& oldName,
                           const std::string& newName, const std::string& newHome);

// True when h says the user is migrated as (newName, flag, newHome).
bool IsMigrated(const UserHistory& h, const std::string& newName, uint16_t flag,
                const std::string& newHome);

// --redo: the old user names to redo, or every user.
struct RedoSet {
  bool all = false;
  std::set<std::string> users;
  bool Has(const std::string& oldName) const { return all || users.count(oldName) != 0; }
};

// Parses the --redo values ("all" or user names; compared upper-cased).
RedoSet MakeRedoSet(const std::vector<std::string>& values);

struct UserPlan {
  enum Kind {
    kMigrate,    // nothing of it in the journal or the destination
    kSkip,       // migrated already as asked
    kRedo,       // undo `attempt`, then migrate
    kOtherName,  // migrated already under another new name, not redone: refused
    kOccupied,   // its destination holds files the journal knows nothing of: not started
  };
  Kind kind = kMigrate;
  Attempt attempt;    // kRedo: what to undo
  std::string since;  // kSkip: when it ended; kOtherName: the other name
  std::string why;    // kRedo: why it is redone
};

// The decision for one user. destHasFiles: its destination folder holds a file.
UserPlan PlanUser(const std::map<std::string, UserHistory>& histories, const std::string& oldName,
                  const std::string& newName, uint16_t flag, const std::string& newHome,
                  const RedoSet& redo, bool destHasFiles);

// The system calls a sync is made of; a test puts its own in place to see their order.
struct JournalSyncCalls {
  int (*syncFileSystem)(int fd);  // syncfs
  int (*syncLines)(int fd);       // fdatasync
};

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens (creating) the journal at hostPath, reads its lines and cuts off a last line left
  // unfinished. Call while holding the run lock.
  bool Open(const std::string& hostPath, std::string* error);
  // The lines the file held when it was opened; the lines appended since are in the file only
  // (a run's own lines would otherwise grow with its users).
  const std::vector<nlohmann::json>& lines() const { return lines_; }
  // Lets go of the lines read at the opening, once what they say is taken.
  void ReleaseLines() { std::vector<nlohmann::json>().swap(lines_); }

  // Appends line (given "time" here): a start or undo line with one write, an end line held
  // until the new files are on the disk (see above); syncs as the group rule above says.
  // False with *error when the journal takes no further line.
  bool Append(nlohmann::json line, std::string* error);

  // The file system of hostDir holds files the journal's end and undo lines speak for. False
  // with *error when the folder cannot be opened. Without any such folder an end line speaks
  // for nothing the journal could wait for, and is written as it is appended.
  bool SyncsFilesBelow(const std::string& hostDir, std::string* error);

  // Writes every end line held, after the files below SyncsFilesBelow's folders, and makes
  // every line appended so far durable. False with *error when the disk refuses: the held
  // lines are then never written, and the journal takes no further line.
  bool Sync(std::string* error);

  void SetSyncCalls(const JournalSyncCalls& calls) { calls_ = calls; }

  // While on, the file systems of SyncsFilesBelow's folders are written back in a thread of
  // its own (syncfs every 50 ms), so that the users' new files are mostly on the disk
  // already when a sync has to wait for them, and after each round that returned without
  // error the end lines handed in before it began are written. A round that fails writes
  // none, nor does any later round until a Sync has succeeded (what it met is left to Sync's
  // own syncfs to find); it does not make the journal refuse lines. The rounds sync through
  // descriptors of their own, opened with Sync's, so that an error one of them is told of is
  // still told to Sync's.
  void FlushAhead(bool on);

  // Drops the descriptors in a forked child (it takes no lock: another thread may have held
  // one at the fork).
  void CloseInChild();

 private:
  // An end line handed in and not yet written; ticket: its place in the order of hand-in.
  struct Held {
    uint64_t ticket;
    std::string text;
    std::string oldName;  // upper-cased
  };

  // The callers of these hold mutex_.
  bool SyncLocked(std::string* error);
  bool SyncFileSystemsLocked(std::string* error);
  bool WriteLocked(const std::string& text, std::string* error);
  // Writes the held lines up to ticket `covers`, in order.
  bool WriteHeldLocked(uint64_t covers, std::string* error);
  bool HoldsLineOfLocked(const std::string& upperOldName) const;
  std::string BrokenLocked() const;

  // FlushAhead's round: the file systems through the thread's descriptors, then the lines
  // they cover. False once a round has failed.
  bool FlushRound(const std::vector<int>& fds, int (*sync)(int));

  int fd_ = -1;
  std::mutex mutex_;  // the descriptor's writes and everything below up to lines_
  bool broken_ = false;
  std::string brokenWhy_;
  bool unsynced_ = false;           // a line was written since the last sync
  bool unsyncedClaim_ = false;      // an undo line among them, written before the last syncfs
  std::vector<Held> held_;          // by ticket
  uint64_t handedIn_ = 0;           // the last ticket given
  bool aheadFailed_ = false;        // a FlushAhead round met an error: it writes no line
  std::vector<int> fileSystemFds_;  // one folder of each file system of SyncsFilesBelow
  JournalSyncCalls calls_{::syncfs, ::fdatasync};
  double lastSync_ = 0;  // monotonic seconds of the last sync (or of the opening)
  std::string path_;
  std::vector<nlohmann::json> lines_;
  std::vector<int> aheadFds_;  // FlushAhead's own descriptors of fileSystemFds_' folders
  std::thread flusher_;        // FlushAhead's; joinable while on (SyncsFilesBelow is not called)
  std::mutex flushMutex_;
  std::condition_variable flushWake_;
  bool flushStop_ = false;
};

// The local time as the journal and the messages give it (2026-12-24T22:50:01+00:00).
std::string JournalTime();

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_JOURNAL_H_
