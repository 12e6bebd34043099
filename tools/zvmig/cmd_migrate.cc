// zvmig migrate: every user of the old installation, each migrated by ZVMIGRATEUSERSTUFF in a
// fresh load of the library. The library keeps once-per-load state (the lists are migrated
// only for the first user of a load, the log header is written once, ...), so every user runs
// in a child process of its own that loads the library after the fork; the parent never loads
// it. --jobs J keeps J children running; the event-handle file's exclusive open keeps their
// allocations apart.
//
// Each child has a pipe of its own to the parent. The child names it to the library as the
// problem channel (ZVMIG_PROBLEM_FD_ENV) before it loads it, so every failure entry and every
// file passed over that its load meets arrives on that pipe, and only there: entries of users
// that run at once interleave in FAXINST.LOG but never on a pipe, since a child migrates one
// user with one load. The child's own status record ends the stream. What a user produced
// (files, bytes, documents) the parent reads from the user's destination tree once the child
// is done: every regular file there written since the child started.
//
// SIGINT, SIGTERM and SIGHUP start no further user; the running ones finish (a second signal
// ends them) and the summary and the report say who finished, who was cut short and who was
// not started. The children run in a process group of their own, so a terminal's Ctrl-C
// reaches the parent only. A closed standard output is ignored (SIGPIPE is).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/find_record.h"
#include "platform/platform.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"
#include "tools/zvmig/migration_runs.h"
#include "tools/zvmig/problem_channel.h"
#include "zvmig/zvmig.h"

namespace zvmig::cli {
namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsageError = 2;
constexpr int16_t kStatusStopped = ZVMIG_STATUS_STOPPED;
// newUserDir holds "/" and the new name in 20 bytes.
constexpr size_t kMaxNewUserName = 18;
// Every path the library builds from the context lives in a 128-byte buffer.
constexpr size_t kMaxLibraryPath = 127;
constexpr int kMaxJobs = 256;

struct Options : MigrationOptions {
  std::string usersFile;
  int jobs = 1;
  std::string report;
  std::vector<std::string> redo;
  // A user's migration that runs longer than this many seconds is ended (0: no limit).
  unsigned userTimeout = 3600;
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
};

// A folder under USER that is not migrated, and why.
struct PassedFolder {
  std::string name;
  std::string reason;
};

// The signal that interrupted the run (0 none) and how many came; written by the handler.
volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gSignalCount = 0;
int gWakeFd = -1;  // the handler wakes poll through this pipe

void OnSignal(int signo) {
  if (gSignal == 0) gSignal = signo;
  gSignalCount = gSignalCount + 1;
  int saved = errno;
  if (gWakeFd >= 0) {
    char c = 1;
    ssize_t ignored = write(gWakeFd, &c, 1);
    (void)ignored;
  }
  errno = saved;
}

const char* SignalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

std::string IsoTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string text = buf;
  // +hhmm as +hh:mm
  if (text.size() > 4) text.insert(text.size() - 2, ":");
  return text;
}

int TerminalWidth() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

struct Running {
  size_t index;
  pid_t pid;
  int fd;
  RecordReader reader;
  nlohmann::json msg;  // the child's status record
  Clock::time_point started;
};

bool IsDocumentName(const std::string& name) {
  // The store names a document's file by its number: eight digits and .DCX.
  if (name.size() != 12) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return name.compare(8, 4, ".DCX") == 0;
}

std::string KindOf(const fsys::path& p) {
  std::string name = p.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name == "WSRM.CFG" || name == "ASRM.CFG") return "mail configuration";
  if (name == "FOLDER.MAP") return "FOLDER.MAP";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return "other";
  return name.substr(dot + 1);
}

// By the change time: a copy carries its source's modification time, but setting it changes
// the file, so the change time is that of the migration.
bool WrittenSince(const struct stat& st, const struct timespec& since) {
  if (st.st_ctim.tv_sec != since.tv_sec) return st.st_ctim.tv_sec > since.tv_sec;
  return st.st_ctim.tv_nsec >= since.tv_nsec;
}

// Counts the regular files below dir written since `since` (see the top of the file).
void CountOutputs(UserResult* r) {
  r->files = r->bytes = r->documents = 0;
  r->kinds.clear();
  std::error_code ec;
  if (r->destHost.empty() || !fsys::is_directory(r->destHost, ec)) return;
  for (auto it = fsys::recursive_directory_iterator(r->destHost, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!WrittenSince(st, r->start)) continue;
    ++r->files;
    r->bytes += static_cast<uint64_t>(st.st_size);
    std::string name = it->path().filename().string();
    std::string parent = it->path().parent_path().filename().string();
    std::transform(parent.begin(), parent.end(), parent.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (parent == "FAX" && IsDocumentName(name)) {
      ++r->documents;
      ++r->kinds["document"];
    } else {
      ++r->kinds[KindOf(it->path())];
    }
  }
}

// The user directories under USER of the old installation, in name order.
// Folders the search passes over (names a DOS client cannot see, hidden ones) go to *passed.
bool ListUsers(FileSystem* fs, const Options& o, std::vector<UserPair>* users,
               std::vector<PassedFolder>* passed, std::string* error) {
  std::string pattern = o.server + "/" + o.oldHome + "/USER/*.*";
  FindRecord rec;
  const unsigned attrib = kAttrReadOnly | kAttrSystem | kAttrDirectory | kAttrArchive;
  std::map<std::string, std::string> skipped;
  fs->SetSkippedNameObserver([&skipped](const std::string& hostPath, const char* reason) {
    std::error_code ec;
    if (fsys::is_directory(hostPath, ec)) {
      skipped[fsys::path(hostPath).filename().string()] = reason;
    }
  });
  struct StopWatching {
    FileSystem* fs;
    ~StopWatching() { fs->SetSkippedNameObserver(nullptr); }
  } stopWatching{fs};
  int rc = fs->FindFirst(pattern.c_str(), attrib, &rec);
  if (rc != 0) {
    std::string unc = UncForm(pattern);
    if (!unc.empty()) rc = fs->FindFirst(unc.c_str(), attrib, &rec);
  }
  if (rc != 0) {
    *error = "no user directories under " + o.server + "/" + o.oldHome + "/USER";
    return false;
  }
  std::set<std::string> names;
  do {
    std::string name = rec.name();
    if (!name.empty() && name[0] != '.' && (rec.attrib() & kAttrDirectory) != 0) {
      names.insert(name);
    }
  } while (fs->FindNext(&rec) == 0);
  for (const auto& n : names) users->push_back({n, n, 0});
  for (const auto& [name, reason] : skipped) passed->push_back({name, reason});
  if (users->empty()) {
    *error = "no user directories under " + o.server + "/" + o.oldHome + "/USER";
    return false;
  }
  return true;
}

std::string HumanBytes(uint64_t b) {
  char buf[32];
  if (b < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(b));
  } else if (b < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(b) / 1024);
  } else if (b < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(b) / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(b) / (1024.0 * 1024 * 1024));
  }
  return buf;
}

std::string Elapsed(double seconds) {
  char buf[32];
  int s = static_cast<int>(seconds);
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The child: a fresh load of the library with the pipe as its problem channel, one user, and
// the status record last.
[[noreturn]] void RunChild(int fd, const std::vector<uint8_t>& ctx, const Options& o, uint16_t flag,
                           const UserPair& u, MigrationRun* run, pid_t parent) {
  run->CloseInChild();
  // A user's migration does not outlive the run (a child outliving its parent would go on
  // writing after the run lock is free again): when the parent dies, so does the child. A
  // parent that died before the request took effect is seen here.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  // Out of the terminal's process group: Ctrl-C is the parent's to handle.
  setpgid(0, 0);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  setenv(ZVMIG_PROBLEM_FD_ENV, std::to_string(fd).c_str(), 1);
  nlohmann::json msg;
  {
    Library lib;
    std::string error;
    if (!LoadLibrary(&lib, &error)) {
      msg["error"] = error;
    } else {
      int16_t status =
          lib.migrateUserStuff(o.cas, ctx.data(), u.oldName.c_str(), u.newName.c_str(), flag);
      msg["status"] = status;
      lib.wep(0);
    }
  }
  WriteAll(fd, EncodeRecord("status", msg.dump()));
  close(fd);
  _exit(0);
}

class Migration {
 public:
  Migration(const Options& o, uint16_t flag, std::vector<UserPair> users,
            std::vector<PassedFolder> passedFolders, std::unique_ptr<Platform> platform,
            std::vector<uint8_t> ctx, MigrationRun* run)
      : o_(o),
        run_(run),
        redo_(MakeRedoSet(o.redo)),
        flag_(flag),
        platform_(std::move(platform)),
        ctx_(std::move(ctx)),
        passedFolders_(std::move(passedFolders)) {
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
  void Say(const std::string& line);
  void OnInterrupt();
  // Milliseconds poll may wait: until the next redraw of the progress line or the next
  // user's time limit, whichever comes first (-1: no limit).
  int PollTimeout() const;
  // Ends (SIGKILL to its process group) every user that has run past --user-timeout; its
  // pipe then closes and it is finished as failed, with the reason.
  void EndOverdueUsers();
  std::string LogPath();
  nlohmann::json Summary(double seconds);
  void PrintSummary(const nlohmann::json& s);
  std::string UserLabel(const UserResult& r) const {
    return r.pair.newName != r.pair.oldName ? r.pair.oldName + " -> " + r.pair.newName
                                            : r.pair.oldName;
  }

  bool Prepare(UserResult& r);

  const Options& o_;
  MigrationRun* run_;
  RedoSet redo_;
  uint16_t flag_;
  std::unique_ptr<Platform> platform_;
  std::vector<uint8_t> ctx_;
  std::vector<PassedFolder> passedFolders_;
  std::vector<UserResult> results_;
  std::vector<Running> running_;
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

void Migration::Say(const std::string& line) {
  if (tty_ && lineShown_) std::cout << "\r\033[K";
  std::cout << line << "\n" << std::flush;
  lineShown_ = false;
  if (tty_) Progress(true);
}

void Migration::Progress(bool force) {
  if (!tty_) return;
  auto now = Clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  double secs = std::chrono::duration<double>(now - begin_).count();
  std::string line = "users " + std::to_string(done_) + "/" + std::to_string(results_.size());
  if (problems_ > 0) line += "  problems " + std::to_string(problems_);
  line += "  files " + std::to_string(files_) + "  " + HumanBytes(bytes_) + "  " + Elapsed(secs);
  if (done_ > 0 && secs > 0) {
    char rate[48];
    std::snprintf(rate, sizeof rate, "  %.1f users/min", 60.0 * static_cast<double>(done_) / secs);
    line += rate;
    if (done_ < results_.size() && !stop_) {
      double left =
          secs / static_cast<double>(done_) * static_cast<double>(results_.size() - done_);
      line += "  left ~" + Elapsed(left);
    }
  }
  if (!running_.empty()) {
    line += "  now:";
    for (const auto& r : running_) line += " " + results_[r.index].pair.oldName;
  }
  // A line as wide as the terminal would wrap, and \r would no longer redraw it in place.
  size_t width = static_cast<size_t>(TerminalWidth());
  if (width > 1 && line.size() > width - 1) {
    line = width > 4 ? line.substr(0, width - 4) + "..." : line.substr(0, width - 1);
  }
  std::cout << "\r\033[K" << line << std::flush;
  lineShown_ = true;
}

bool Migration::Start(size_t index) {
  UserResult& r = results_[index];
  std::string dest = DestinationDir(o_.server, o_.oldHome, o_.tmp, r.pair.oldName, r.pair.newName);
  r.dest = dest;
  if (!Prepare(r)) return false;
  std::string error;
  if (!MakeDestination(platform_->fs.get(), dest, &error)) {
    r.started = r.finished = true;
    r.problem = error;
    ++done_;
    Say("zvmig: migrate: " + UserLabel(r) + ": " + error);
    return false;
  }
  if (!platform_->fs->HostPath(dest.c_str(), &r.destHost)) r.destHost.clear();
  clock_gettime(CLOCK_REALTIME_COARSE, &r.start);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  std::cout.flush();
  std::cerr.flush();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork: " + std::string(strerror(errno)));
  }
  if (pid == 0) {
    close(fds[0]);
    if (gWakeFd >= 0) close(gWakeFd);
    gWakeFd = -1;
    RunChild(fds[1], ctx_, o_, flag_, r.pair, run_, parent);
  }
  setpgid(pid, pid);  // also here, so that a kill right after the fork reaches it
  close(fds[1]);
  r.started = true;
  running_.push_back({index, pid, fds[0], {}, nullptr, Clock::now()});
  if (!tty_) std::cout << "started " << UserLabel(r) << "\n" << std::flush;
  return true;
}

// What the journal says of the user before it starts: skipped when migrated already, refused
// when its destination holds files nobody recorded, its last attempt undone when it is redone.
// Then its start line. False when the user is not started.
bool Migration::Prepare(UserResult& r) {
  std::string destHost;
  if (!platform_->fs->HostPath(r.dest.c_str(), &destHost)) destHost.clear();
  UserPlan plan = PlanUser(run_->histories(), r.pair.oldName, r.pair.newName, flag_, o_.newHome,
                           redo_, FolderHoldsFiles(destHost));
  std::string error;
  switch (plan.kind) {
    case UserPlan::kSkip:
      r.skipped = true;
      r.skippedSince = plan.since;
      ++done_;
      Say(r.pair.oldName + " -> " + r.pair.newName + ": migrated on " + plan.since + "; skipped");
      return false;
    case UserPlan::kOccupied:
    case UserPlan::kOtherName:  // refused before the run began; here for completeness
      r.occupied = plan.kind == UserPlan::kOccupied
                       ? r.dest + " holds files that no migration run recorded; use --redo " +
                             r.pair.oldName + " to replace it"
                       : "migrated already as " + plan.since;
      ++done_;
      Say("zvmig: migrate: " + UserLabel(r) + ": not started: " + r.occupied);
      return false;
    case UserPlan::kRedo:
      Say(UserLabel(r) + ": redone (" + plan.why + "): its last attempt is undone first");
      if (!run_->Undo(platform_.get(), o_, plan.attempt, &error)) {
        r.started = r.finished = true;
        r.problem = "its last attempt could not be undone: " + error;
        ++done_;
        Say("zvmig: migrate: " + UserLabel(r) + ": " + r.problem);
        return false;
      }
      break;
    case UserPlan::kMigrate:
      break;
  }
  std::string oldUser = o_.server + "/" + o_.oldHome + "/USER/" + r.pair.oldName;
  if (!run_->Started(r.pair.oldName, r.pair.newName, flag_, o_.newHome,
                     AttributesToKeep(platform_->fs.get(), oldUser, flag_), &error)) {
    ++done_;
    stop_ = true;
    if (stopReason.empty()) stopReason = error + "; no further user was started";
    return false;
  }
  return true;
}

void Migration::OnInterrupt() {
  if (gSignal == 0) return;
  if (interrupted_ == 0) {
    interrupted_ = gSignal;
    stop_ = true;
    std::string names;
    for (const auto& run : running_) names += " " + results_[run.index].pair.oldName;
    Say("interrupted by " + std::string(SignalName(interrupted_)) + ": no further user is started" +
        (running_.empty() ? std::string()
                          : "; waiting for" + names + " (a second signal ends them)"));
  }
  if (gSignalCount >= 2 && !killed_) {
    killed_ = true;
    for (const auto& run : running_) {
      results_[run.index].cutShort = true;
      kill(run.pid, SIGKILL);
    }
  }
}

int Migration::PollTimeout() const {
  long long wait = tty_ ? 200 : -1;
  if (o_.userTimeout == 0) return static_cast<int>(wait);
  const auto now = Clock::now();
  for (const auto& run : running_) {
    if (results_[run.index].timedOut) continue;
    auto deadline = run.started + std::chrono::seconds(o_.userTimeout);
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (ms < 0) ms = 0;
    if (wait < 0 || ms < wait) wait = ms;
  }
  return static_cast<int>(std::min<long long>(wait, 60 * 60 * 1000));
}

void Migration::EndOverdueUsers() {
  if (o_.userTimeout == 0) return;
  const auto now = Clock::now();
  for (const auto& run : running_) {
    UserResult& r = results_[run.index];
    if (r.timedOut || now - run.started < std::chrono::seconds(o_.userTimeout)) continue;
    r.timedOut = true;
    kill(-run.pid, SIGKILL);  // the child leads its own process group
    kill(run.pid, SIGKILL);
    Say("zvmig: migrate: " + UserLabel(r) + ": still running after " +
        std::to_string(o_.userTimeout) + " s, ended");
  }
}

void Migration::Finish(size_t index, const nlohmann::json& msg, int waitStatus) {
  UserResult& r = results_[index];
  r.finished = true;
  ++done_;
  if (msg.is_object() && msg.contains("status")) {
    r.hasStatus = true;
    r.status = msg["status"].get<int16_t>();
  } else if (msg.is_object() && msg.contains("error")) {
    r.problem = msg["error"].get<std::string>();
    // A library that cannot be loaded will not load for the next user either.
    if (!stop_) {
      stop_ = true;
      stopReason = "the library could not be loaded: " + r.problem;
    }
  } else if (r.timedOut) {
    r.problem = "ended after running longer than the time limit of " +
                std::to_string(o_.userTimeout) + " s (--user-timeout)";
  } else if (r.cutShort) {
    r.problem = "cut short by the second signal";
  } else if (WIFSIGNALED(waitStatus)) {
    r.problem = "the migration process died of signal " + std::to_string(WTERMSIG(waitStatus));
  } else {
    r.problem = "the migration process ended without a status";
  }
  CountOutputs(&r);
  files_ += r.files;
  bytes_ += r.bytes;
  {
    std::string error;
    uint64_t problems = r.tally.failures.size();
    if (!run_->Ended(r.pair.oldName, r.pair.newName, flag_, o_.newHome,
                     r.hasStatus ? nlohmann::json(r.status) : nlohmann::json(nullptr), problems,
                     r.tally.handles, r.files, r.bytes, &error)) {
      if (!stop_) {
        stop_ = true;
        stopReason = error + "; no further user was started";
      }
    }
  }
  if (r.hasStatus && r.status == kStatusStopped && !stop_) {
    stop_ = true;
    stopReason = "user " + r.pair.oldName +
                 " stopped with status -9: the library met a full disk, so no further user "
                 "was started";
  }
  std::ostringstream line;
  if (!tty_) {
    line << "[" << done_ << "/" << results_.size() << "] " << UserLabel(r);
    if (r.hasStatus) {
      line << ": status " << r.status;
      if (r.status != 0) line << " (" << StatusMeaning(r.status) << ")";
    } else {
      line << ": " << r.problem;
    }
    line << ", " << r.files << " files, " << r.bytes << " bytes";
    if (!r.tally.failures.empty()) line << ", " << r.tally.failures.size() << " problems";
    if (r.tally.PassedOverCount() > 0) line << ", " << r.tally.PassedOverCount() << " passed over";
    char secs[32];
    std::snprintf(secs, sizeof secs, ", %.2f s", r.seconds);
    line << secs;
    Say(line.str());
  } else if (!r.hasStatus || r.status != 0 || !r.tally.failures.empty()) {
    line << UserLabel(r) << ": ";
    if (r.hasStatus) {
      line << "status " << r.status;
      if (r.status != 0) line << " (" << StatusMeaning(r.status) << ")";
    } else {
      line << r.problem;
    }
    if (!r.tally.failures.empty()) line << ", " << r.tally.failures.size() << " problems";
    Say(line.str());
  }
}

std::string Migration::LogPath() {
  char dir[256] = {};
  int n = platform_->windows->GetWindowsDirectory(dir, sizeof dir);
  if (n <= 0 || n >= static_cast<int>(sizeof dir)) return "";
  std::string logPath = std::string(dir) + "/FAXINST.LOG";
  std::string host;
  if (platform_->fs->HostPath(logPath.c_str(), &host)) return host;
  return logPath;
}

int Migration::Run() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  }
  gWakeFd = wake[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!tty_) {
    std::cout << "migrating " << results_.size() << " user" << (results_.size() == 1 ? "" : "s")
              << " with " << o_.jobs << " job" << (o_.jobs == 1 ? "" : "s") << "\n";
  }

  size_t next = 0;
  while (true) {
    OnInterrupt();
    size_t limit = static_cast<size_t>(o_.jobs);
    while (!stop_ && next < results_.size() && running_.size() < limit) {
      Start(next++);
      OnInterrupt();
    }
    if (running_.empty()) {
      if (stop_ || next >= results_.size()) break;
      continue;
    }
    Progress(false);
    std::vector<pollfd> pfds;
    for (const auto& r : running_) pfds.push_back({r.fd, POLLIN, 0});
    pfds.push_back({wake[0], POLLIN, 0});
    int rc = poll(pfds.data(), pfds.size(), PollTimeout());
    if (rc < 0 && errno != EINTR) throw std::runtime_error("poll: " + std::string(strerror(errno)));
    EndOverdueUsers();
    if (rc < 0) continue;
    if (pfds.back().revents & POLLIN) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    pfds.pop_back();
    for (size_t i = pfds.size(); i-- > 0;) {
      if ((pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Running& run = running_[i];
      char buf[4096];
      ssize_t n = read(run.fd, buf, sizeof buf);
      if (n > 0) {
        run.reader.Feed(buf, static_cast<size_t>(n));
        ProblemRecord record;
        while (run.reader.Next(&record)) {
          UserResult& r = results_[run.index];
          if (record.kind == "status") {
            run.msg = nlohmann::json::parse(record.text, nullptr, false);
          } else if (r.tally.Add(record) && record.kind == "failure") {
            ++problems_;
          }
        }
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      close(run.fd);
      int ws = 0;
      while (waitpid(run.pid, &ws, 0) < 0 && errno == EINTR) {
      }
      UserResult& r = results_[run.index];
      r.seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
      if (run.reader.Broken() && !r.cutShort) {
        r.tally.failures.push_back("the problem records of this user could not be read");
        ++problems_;
      }
      nlohmann::json msg = std::move(run.msg);
      size_t index = run.index;
      running_.erase(running_.begin() + static_cast<long>(i));
      Finish(index, msg, ws);
    }
  }
  if (tty_ && lineShown_) {
    Progress(true);
    std::cout << "\n";
  }

  double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
  nlohmann::json summary = Summary(seconds);
  PrintSummary(summary);
  int result = 0;
  if (!o_.report.empty()) {
    std::ofstream out(o_.report, std::ios::trunc);
    out << summary.dump(2) << "\n";
    out.flush();
    if (!out) {
      std::cerr << "zvmig: migrate: cannot write the report " << o_.report << "\n";
      result = 1;
    }
  }

  bool allGood = true;
  for (const auto& r : results_) {
    if (!r.started) continue;
    if (r.hasStatus && r.status != 0) {
      std::cerr << "zvmig: migrate: " << UserLabel(r) << ": status " << r.status << " ("
                << StatusMeaning(r.status) << ")\n";
      allGood = false;
    } else if (!r.hasStatus) {
      std::cerr << "zvmig: migrate: " << UserLabel(r) << ": " << r.problem << "\n";
      allGood = false;
    }
    if (!r.tally.failures.empty()) {
      std::cerr << "zvmig: migrate: " << UserLabel(r) << ": " << r.tally.failures.size()
                << " problem" << (r.tally.failures.size() == 1 ? "" : "s")
                << " logged, first: " << FirstLine(r.tally.failures.front()) << "\n";
      allGood = false;
    }
  }
  for (const auto& r : results_) {
    if (!r.occupied.empty()) allGood = false;
  }
  for (const auto& f : passedFolders_) {
    std::cerr << "zvmig: migrate: folder " << f.name << " under USER not migrated: " << f.reason
              << "\n";
    allGood = false;
  }
  if (!stopReason.empty()) std::cerr << "zvmig: migrate: " << stopReason << "\n";
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
  gWakeFd = -1;
  close(wake[0]);
  close(wake[1]);
  if (interrupted_ != 0) return 128 + interrupted_;
  if (result != 0) return result;
  return allGood ? 0 : 1;
}

nlohmann::json Migration::Summary(double seconds) {
  nlohmann::json s;
  nlohmann::json users = nlohmann::json::array();
  nlohmann::json failed = nlohmann::json::array();
  nlohmann::json notStarted = nlohmann::json::array();
  nlohmann::json cutShort = nlohmann::json::array();
  nlohmann::json finished = nlohmann::json::array();
  std::map<std::string, uint64_t> kinds;
  uint64_t migrated = 0, files = 0, bytes = 0, documents = 0, problems = 0, passed = 0;
  uint64_t withProblems = 0;
  nlohmann::json skipped = nlohmann::json::array();
  nlohmann::json occupied = nlohmann::json::array();
  for (const auto& r : results_) {
    if (r.skipped) {
      skipped.push_back(
          {{"old", r.pair.oldName}, {"new", r.pair.newName}, {"since", r.skippedSince}});
      continue;
    }
    if (!r.occupied.empty()) {
      occupied.push_back(
          {{"old", r.pair.oldName}, {"new", r.pair.newName}, {"reason", r.occupied}});
      continue;
    }
    if (!r.started) {
      notStarted.push_back({{"old", r.pair.oldName}, {"new", r.pair.newName}});
      continue;
    }
    nlohmann::json u = {{"old", r.pair.oldName}, {"new", r.pair.newName},    {"files", r.files},
                        {"bytes", r.bytes},      {"documents", r.documents}, {"seconds", r.seconds},
                        {"kinds", r.kinds},      {"destination", r.dest}};
    if (r.hasStatus) {
      u["status"] = r.status;
      u["meaning"] = StatusMeaning(r.status);
    } else {
      u["status"] = nullptr;
      u["problem"] = r.problem;
    }
    u["problems"] = r.tally.failures;
    nlohmann::json po = nlohmann::json::object();
    for (const auto& [reason, paths] : r.tally.passedOver) po[reason] = paths;
    u["passedOver"] = po;
    if (r.cutShort) {
      cutShort.push_back({{"old", r.pair.oldName}, {"new", r.pair.newName}});
    } else {
      finished.push_back({{"old", r.pair.oldName}, {"new", r.pair.newName}});
    }
    if (r.hasStatus && r.status == 0 && r.tally.failures.empty()) {
      ++migrated;
    } else {
      nlohmann::json f = {{"old", r.pair.oldName}, {"new", r.pair.newName}};
      if (r.hasStatus) {
        f["status"] = r.status;
        f["meaning"] = StatusMeaning(r.status);
      } else {
        f["status"] = nullptr;
        f["meaning"] = r.problem;
      }
      f["problems"] = r.tally.failures.size();
      failed.push_back(f);
    }
    if (!r.tally.failures.empty()) ++withProblems;
    problems += r.tally.failures.size();
    passed += r.tally.PassedOverCount();
    files += r.files;
    bytes += r.bytes;
    documents += r.documents;
    for (const auto& [k, n] : r.kinds) kinds[k] += n;
    users.push_back(u);
  }
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& f : passedFolders_) folders.push_back({{"name", f.name}, {"reason", f.reason}});
  nlohmann::json options = {{"server", o_.server},   {"oldHome", o_.oldHome},
                            {"tmp", o_.tmp},         {"newHome", o_.newHome},
                            {"cas", o_.cas},         {"flag", o_.flag},
                            {"users", o_.usersFile}, {"jobs", o_.jobs},
                            {"report", o_.report},   {"userTimeout", o_.userTimeout}};
  const char* config = std::getenv("ZVMIG_CONFIG");
  s["version"] = ZVMIG_VERSION;
  s["configuration"] = config != nullptr ? config : "";
  s["options"] = options;
  s["started"] = IsoTime(startedAt_);
  s["ended"] = IsoTime(std::chrono::system_clock::now());
  s["users"] = users;
  s["total"] = results_.size();
  s["migrated"] = migrated;
  s["skipped"] = skipped;
  s["notWrittenInto"] = occupied;
  s["failed"] = failed;
  s["problems"] = problems;
  s["usersWithProblems"] = withProblems;
  s["passedOver"] = passed;
  s["foldersNotMigrated"] = folders;
  s["finished"] = finished;
  s["cutShort"] = cutShort;
  s["notStarted"] = notStarted;
  s["interrupted"] =
      interrupted_ != 0 ? nlohmann::json(SignalName(interrupted_)) : nlohmann::json(nullptr);
  s["stopped"] = stopReason.empty() ? nlohmann::json(nullptr) : nlohmann::json(stopReason);
  s["files"] = files;
  s["filesPerKind"] = kinds;
  s["documents"] = documents;
  s["bytes"] = bytes;
  s["seconds"] = seconds;
  s["jobs"] = o_.jobs;
  s["flag"] = flag_;
  s["log"] = LogPath();
  return s;
}

void Migration::PrintSummary(const nlohmann::json& s) {
  std::ostringstream out;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f s", s["seconds"].get<double>());
  auto names = [](const nlohmann::json& list) {
    std::string text;
    size_t shown = 0;
    for (const auto& u : list) {
      if (shown++ == 10) {
        text += " ...";
        break;
      }
      text += " " + u["old"].get<std::string>();
    }
    return text;
  };
  out << "\nsummary\n";
  out << "  users migrated: " << s["migrated"].get<uint64_t>() << " of "
      << s["total"].get<uint64_t>() << "\n";
  if (s["problems"].get<uint64_t>() > 0) {
    out << "  migrated with problems: " << s["usersWithProblems"].get<uint64_t>() << " users, "
        << s["problems"].get<uint64_t>() << " problems, see " << s["log"].get<std::string>()
        << "\n";
  }
  if (!s["skipped"].empty()) {
    out << "  skipped:        " << s["skipped"].size() << " (migrated before)"
        << names(s["skipped"]) << "\n";
  }
  if (!s["notWrittenInto"].empty()) {
    out << "  not written into: " << s["notWrittenInto"].size() << "\n";
    for (const auto& f : s["notWrittenInto"]) {
      out << "    " << f["old"].get<std::string>() << ": " << f["reason"].get<std::string>()
          << "\n";
    }
  }
  out << "  failed:         " << s["failed"].size() << "\n";
  for (const auto& f : s["failed"]) {
    out << "    " << f["old"].get<std::string>();
    if (f["new"] != f["old"]) out << " -> " << f["new"].get<std::string>();
    if (f["status"].is_null()) {
      out << ": " << f["meaning"].get<std::string>();
    } else {
      out << ": status " << f["status"].get<int>();
      if (f["status"].get<int>() != 0) out << " (" << f["meaning"].get<std::string>() << ")";
    }
    if (f["problems"].get<uint64_t>() > 0)
      out << ", " << f["problems"].get<uint64_t>() << " problems";
    out << "\n";
  }
  if (s["passedOver"].get<uint64_t>() > 0) {
    out << "  passed over:    " << s["passedOver"].get<uint64_t>() << " files";
    std::map<std::string, uint64_t> byReason;
    for (const auto& u : s["users"]) {
      for (const auto& [reason, paths] : u["passedOver"].items()) byReason[reason] += paths.size();
    }
    const char* sep = " (";
    for (const auto& [reason, n] : byReason) {
      out << sep << reason << ": " << n;
      sep = ", ";
    }
    out << ")\n";
  }
  if (!s["foldersNotMigrated"].empty()) {
    out << "  folders under USER not migrated: " << s["foldersNotMigrated"].size() << "\n";
    for (const auto& f : s["foldersNotMigrated"]) {
      out << "    " << f["name"].get<std::string>() << ": " << f["reason"].get<std::string>()
          << "\n";
    }
  }
  if (!s["interrupted"].is_null()) {
    out << "  interrupted:    by " << s["interrupted"].get<std::string>() << "\n";
    out << "  cut short:      " << s["cutShort"].size() << names(s["cutShort"]) << "\n";
  }
  if (!s["stopped"].is_null())
    out << "  stopped:        " << s["stopped"].get<std::string>() << "\n";
  if (!s["stopped"].is_null() || !s["interrupted"].is_null()) {
    out << "  not started:    " << s["notStarted"].size() << names(s["notStarted"]) << "\n";
  }
  out << "  files written:  " << s["files"].get<uint64_t>() << "\n";
  for (const auto& [kind, n] : s["filesPerKind"].items()) {
    out << "    " << kind << ": " << n.get<uint64_t>() << "\n";
  }
  out << "  documents:      " << s["documents"].get<uint64_t>() << "\n";
  out << "  bytes written:  " << s["bytes"].get<uint64_t>() << " ("
      << HumanBytes(s["bytes"].get<uint64_t>()) << ")\n";
  out << "  time:           " << secs << " with " << s["jobs"].get<int>() << " job"
      << (s["jobs"].get<int>() == 1 ? "" : "s") << "\n";
  out << "  log:            " << s["log"].get<std::string>() << "\n";
  std::cout << out.str() << std::flush;
}

int RunMigrate(const Options& o) {
  std::string why;
  uint16_t flag = 0;
  if (!ParseMigrateFlag(o.flag, &flag, &why)) {
    std::cerr << "zvmig: migrate: --flag: " << why << "\n";
    return kUsageError;
  }
  if (o.jobs < 1 || o.jobs > kMaxJobs) {
    std::cerr << "zvmig: migrate: --jobs must be between 1 and " << kMaxJobs << "\n";
    return kUsageError;
  }
  std::vector<uint8_t> ctx;
  if (!BuildMigrationContext(o.server, o.oldHome, o.tmp, o.newHome, &ctx, &why)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return kUsageError;
  }
  std::string configError;
  std::unique_ptr<Platform> platform = MakePlatformFromEnvironment(&configError);
  if (!configError.empty()) {
    std::cerr << "zvmig: migrate: " << configError << "\n";
    return kUsageError;
  }
  if (!CheckMigrationSetup(*platform, o, flag, &why) ||
      !CheckReportPath("--report", o.report, &why)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return kUsageError;
  }

  std::vector<UserPair> users;
  std::vector<PassedFolder> passedFolders;
  if (!o.usersFile.empty()) {
    std::ifstream in(o.usersFile);
    if (!in) {
      std::cerr << "zvmig: migrate: cannot read " << o.usersFile << "\n";
      return kUsageError;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseUsersText(text.str(), &users, &why)) {
      std::cerr << "zvmig: migrate: " << o.usersFile << ":" << why << "\n";
      return kUsageError;
    }
    if (users.empty()) {
      std::cerr << "zvmig: migrate: " << o.usersFile << ": no users\n";
      return kUsageError;
    }
  } else if (!ListUsers(platform->fs.get(), o, &users, &passedFolders, &why)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return 1;
  }
  if (!CheckUsers(*platform, o, users, &why)) {
    std::cerr << "zvmig: migrate: " << (o.usersFile.empty() ? "" : o.usersFile + ":") << why
              << "\n";
    return kUsageError;
  }

  // The library builds the user's paths in 128-byte buffers; a user whose paths would not fit
  // is refused here, before anything runs, rather than cut short inside the library.
  for (const auto& u : users) {
    std::string src = o.server + "/" + o.oldHome + "/USER/" + u.oldName;
    std::string dst = DestinationDir(o.server, o.oldHome, o.tmp, u.oldName, u.newName);
    if (src.size() + 13 > kMaxLibraryPath || dst.size() + 13 > kMaxLibraryPath) {
      std::cerr << "zvmig: migrate: the paths of user " << u.oldName
                << " are too long for the library (" << src << ", " << dst << ")\n";
      return kUsageError;
    }
  }

  // One run at a time; what earlier runs did decides, user by user, what this one does.
  MigrationRun run;
  int refusal = 0;
  if (!run.Begin(platform.get(), o, &why, &refusal)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return refusal;
  }
  RedoSet redo = MakeRedoSet(o.redo);
  for (const auto& u : users) {
    UserPlan plan = PlanUser(run.histories(), u.oldName, u.newName, flag, o.newHome, redo, false);
    if (plan.kind == UserPlan::kOtherName) {
      std::cerr << "zvmig: migrate: " << u.oldName << " is migrated already as " << plan.since
                << "; use --redo " << u.oldName << " to migrate it as " << u.newName << "\n";
      return kUsageError;
    }
  }

  Migration m(o, flag, std::move(users), std::move(passedFolders), std::move(platform),
              std::move(ctx), &run);
  return m.Run();
}

std::function<int()> SetupMigrate(CLI::App& sub, const GlobalOptions&) {
  auto o = std::make_shared<Options>();
  AddMigrationOptions(sub, o.get());
  sub.add_option("--users", o->usersFile,
                 "pairs OLD NEW, one a line (blank lines and # lines skipped); default: every "
                 "directory under USER of the old installation")
      ->type_name("FILE");
  sub.add_option("--jobs", o->jobs, "users migrated at once (default 1)")->type_name("J");
  sub.add_option("--report", o->report, "also write the summary as JSON to FILE")
      ->type_name("FILE");
  sub.add_option("--redo", o->redo,
                 "undo the last attempt of USER and migrate it again, even when it is migrated "
                 "(repeatable; all: every user)")
      ->type_name("USER");
  sub.add_option("--user-timeout", o->userTimeout,
                 "end a user's migration that runs longer than SECONDS and count it as failed; "
                 "0: no limit (default 3600)")
      ->type_name("SECONDS");
  sub.footer(
      "Each user is migrated by ZVMIGRATEUSERSTUFF in a fresh load of the library, in a process "
      "of its own. A user that returns -9 (disk full) stops the run: no further user is "
      "started. SIGINT, SIGTERM and SIGHUP start no further user and let the running ones finish "
      "(a second signal ends them). Exit 0 when every user returned 0 and logged no problem, 1 "
      "otherwise, 2 on a usage error, 128 + the signal's number when interrupted (130 SIGINT, "
      "143 SIGTERM, 129 SIGHUP).");
  return [o] { return RunMigrate(*o); };
}

}  // namespace

ZVMIG_COMMAND({"migrate", "migrate every user of the old installation, each in a fresh load",
               SetupMigrate, true});

}  // namespace zvmig::cli
