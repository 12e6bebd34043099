// The parts of `zvmig migrate` shared by the files that hold it: the command's options, what
// one user's migration gave, and the run itself (class Migration). cmd_migrate.cc checks the
// options and the users and starts the run; migrate_census.cc lists the old installation's
// users and counts what a user's migration wrote; migrate_pool.cc runs one child process per
// user; migrate_report.cc draws the progress line and writes the summary and the JSON report.
#ifndef ZVMIG_TOOLS_ZVMIG_MIGRATE_RUN_H_
#define ZVMIG_TOOLS_ZVMIG_MIGRATE_RUN_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/zvmig/fork_server.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"
#include "tools/zvmig/migration_runs.h"
#include "tools/zvmig/problem_channel.h"

namespace zvmig::cli::migrate {

using Clock = std::chrono::steady_clock;

struct Options : MigrationOptions {
  std::string usersFile;
  int jobs = 1;
  std::string report;
  std::vector<std::string> redo;
  // A user's migration that runs longer than this many seconds is ended (0: no limit).
  unsigned userTimeout = 3600;
  bool dryRun = false;  // --dry-run: plan the run, write nothing (dry_run.h)
};

// What one user's migration gave.
struct UserResult {
  UserPair pair;
  bool started = false;
  bool finished = false;
  bool hasStatus = false;  // the child reported a status
  int16_t status = 0;
  std::string problem;  // the child died or could not load the library
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t documents = 0;
  std::map<std::string, uint64_t> kinds;
  double seconds = 0;
  std::string destHost;  // host folder of the user's destination
  std::string dest;      // the destination as the library names it
  struct timespec start {};
  ProblemTally tally;     // what the user's load reported on its channel
  bool cutShort = false;  // ended by the second signal
  bool skipped = false;   // migrated before, as the journal says
  std::string skippedSince;
  std::string occupied;   // not started: why its destination is not written into
  bool timedOut = false;  // ended after running longer than --user-timeout
  bool recorded = false;  // its record is written and its counts taken (Migration::Record)
};

// A folder under USER that is not migrated, and why.
struct PassedFolder {
  std::string name;
  std::string reason;
};

struct Running {
  size_t index;
  pid_t pid;
  int fd;
  RecordReader reader;
  nlohmann::json msg;  // the child's status record
  Clock::time_point started;
  int goFd = -1;            // lets the child go on once its start line is written (then closed)
  bool cleared = false;     // its start line is written and the child was let go
  bool refused = false;     // the journal took no start line: the user is not started
  std::string beforeStart;  // why the child was not let go, when it was not refused
  bool returned = false;    // the library returned its status: the child only tidies up now
};

// The user directories under USER of the old installation, in name order.
// Folders the search passes over (names a DOS client cannot see, hidden ones) go to *passed.
bool ListUsers(FileSystem* fs, const Options& o, std::vector<UserPair>* users,
               std::vector<PassedFolder>* passed, std::string* error);

// A user's census (the attributes the journal's start line keeps, by path below the old user's
// folder) as the child's record to the parent carries it, and back: DecodeCensus is false when
// the text is not what EncodeCensus writes. Any bytes may make up a name.
std::string EncodeCensus(const std::map<std::string, uint16_t>& census);
bool DecodeCensus(const std::string& text, std::map<std::string, uint16_t>* census);

// Counts the regular files below the user's destination written since it started.
void CountOutputs(UserResult* r);

// The name of SIGINT, SIGTERM or SIGHUP ("a signal" for any other).
const char* SignalName(int signo);

// What a child forked by the fork server runs for the run: the library's load, then the user
// the parent hands it (migrate_pool.cc). The references must outlive the server's fork (the
// server is a copy of the caller as it was then, and never returns to it).
ForkServer::Body ChildBody(FileSystem* fs, const std::vector<uint8_t>& ctx, const Options& o,
                           uint16_t flag);

class Migration {
 public:
  Migration(const Options& o, uint16_t flag, std::vector<UserPair> users,
            std::vector<PassedFolder> passedFolders, std::unique_ptr<Platform> platform,
            std::vector<uint8_t> ctx, MigrationRun* run, ForkServer* forks)
      : o_(o),
        run_(run),
        forks_(forks),
        redo_(MakeRedoSet(o.redo)),
        flag_(flag),
        platform_(std::move(platform)),
        ctx_(std::move(ctx)),
        passedFolders_(std::move(passedFolders)) {
    results_.reserve(users.size());  // once: a vector that doubles holds both sizes for a while
    for (auto& u : users) {
      UserResult r;
      r.pair = std::move(u);
      results_.push_back(std::move(r));
    }
    tty_ = isatty(STDOUT_FILENO) == 1;
  }

  int Run();

 private:
  bool Start(size_t index);
  void Finish(size_t index, const nlohmann::json& msg, int waitStatus);
  void Progress(bool force);
  // A line of output. A user's line (now false) may wait in the stream's buffer until the
  // parent next waits for its children (Run flushes before it polls): lines that come together
  // go out in one write.
  void Say(const std::string& line, bool now = true);
  void OnInterrupt();
  // Milliseconds poll may wait: until the next redraw of the progress line or the next
  // user's time limit, whichever comes first (-1: no limit).
  int PollTimeout() const;
  // Ends (SIGKILL to its process group) every user that has run past --user-timeout; its
  // pipe then closes and it is finished as failed, with the reason.
  void EndOverdueUsers();
  std::string LogPath();
  // Takes what the summary and the report need of a user who is done: its record in the
  // report goes to the report's spool (--report), its kinds and files passed over into the
  // run's counts, and what only the record needed is let go, so that the run holds per user
  // little more than its names and numbers.
  void Record(size_t index);
  // The summary without the users' records (Record's), every user started recorded first.
  nlohmann::json Summary(double seconds);
  void PrintSummary(const nlohmann::json& s);
  // Writes the report: the summary with the users finished and the users' records, in the
  // users' order.
  bool WriteReport(nlohmann::json& summary, std::string* error);
  std::string UserLabel(const UserResult& r) const {
    return r.pair.newName != r.pair.oldName ? r.pair.oldName + " -> " + r.pair.newName
                                            : r.pair.oldName;
  }

  bool Prepare(UserResult& r);
  void OnCensus(Running& run, const std::string& text);
  // The journal took no start line for r (error): r is not started, and no further user is.
  void Refused(UserResult& r, const std::string& error);
  void EndedBeforeStart(const Running& run, int waitStatus);
  // The users whose library has not returned yet: they count against --jobs.
  size_t Migrating() const;
  // A user's status -9: the library met a full disk, so no further user is started.
  void StopAtFullDisk(const UserResult& r);

  // A child forked and loading the library before it has a user (see migrate_pool.cc).
  // Its pipes: recordsFd the child's records to the parent, inputFd the parent's user and "go"
  // to the child.
  using Spare = ForkServer::Child;
  // The fork server runs: it forks the children.
  bool Served() const { return forks_ != nullptr && forks_->running(); }
  // A child for the next user: the spare, or one forked there and then.
  Spare TakeChild();
  // Forks a child, through the fork server while it runs (waiting for a reply asked for
  // already), else in this process.
  Spare Spawn();
  // Asks the fork server for a child: false when it cannot be reached (it is stopped then, and
  // this process forks the children from then on).
  bool Ask();
  // A child through the fork server's reply: false when the server could not give one (it is
  // stopped then, and this process forks the children from then on).
  bool Received(Spare* child);
  // Keeps `wanted` spares forked, so that the forks and the next children's loads overlap the
  // users that run: by the fork server, asked for at once and taken as its replies come; in this
  // process, one, once every running child has been let go. Ends them when none is wanted (no
  // further user is started).
  void KeepSpares(size_t wanted);
  // Spares kept while users are left to start: one in this process (its fork holds the
  // parent up); through the fork server, twice the jobs, up to 16: its replies come a fork or
  // two behind, and more asked for at once cost it less each.
  size_t SparesWanted() const { return Served() ? std::min<size_t>(2 * o_.jobs, 16) : 1; }
  // Reaps the children that sent their status and closed their pipe (all: waits for each).
  void Reap(bool all);

  const Options& o_;
  MigrationRun* run_;
  ForkServer* forks_;  // null or stopped: this process forks the children
  RedoSet redo_;
  uint16_t flag_;
  std::unique_ptr<Platform> platform_;
  std::vector<uint8_t> ctx_;
  std::string libraryPath_;  // looked for once, loaded by every child
  std::vector<PassedFolder> passedFolders_;
  std::vector<UserResult> results_;
  std::vector<Running> running_;
  std::deque<Spare> spares_;    // forked and loaded, waiting for a user
  std::vector<pid_t> exiting_;  // done with their users, not reaped yet
  // The users' records in the report, in the order they were done, in an unnamed file beside
  // the report (nothing of it is left on disk when the run dies); where each user's record is.
  struct Spooled {
    uint64_t at = 0;
    uint64_t size = 0;
  };
  int spool_ = -1;
  std::string spoolError_;  // the spool could not be made or written
  uint64_t spoolEnd_ = 0;
  std::vector<Spooled> spooled_;
  std::string spoolPending_;  // the records not written to the spool yet (a bounded amount)
  bool FlushSpool();          // false with spoolError_ set
  std::map<std::string, uint64_t> kinds_;           // files per kind, of the users recorded
  std::map<std::string, uint64_t> passedByReason_;  // files passed over, by reason
  uint64_t passedOver_ = 0;
  bool tty_ = false;
  bool stop_ = false;
  std::string stopReason;
  int interrupted_ = 0;  // the first signal
  bool killed_ = false;  // the second signal ended the running users
  size_t done_ = 0;
  uint64_t files_ = 0, bytes_ = 0, problems_ = 0;
  Clock::time_point begin_ = Clock::now();
  std::chrono::system_clock::time_point startedAt_ = std::chrono::system_clock::now();
  Clock::time_point lastDraw_{};
  bool lineShown_ = false;
};

}  // namespace zvmig::cli::migrate

#endif  // ZVMIG_TOOLS_ZVMIG_MIGRATE_RUN_H_
