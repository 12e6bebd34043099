// zvmig migrate's process pool: every user of the old installation, each migrated by
// ZVMIGRATEUSERSTUFF in a fresh load of the library. The library keeps once-per-load state (the
// lists are migrated only for the first user of a load, the log header is written once, ...), so
// every user runs in a child process of its own that loads the library after the fork; the parent
// never loads it. --jobs J keeps J children running the library's migration (a child whose
// call returned tells the parent so, and the next user starts while it unloads and counts);
// the event-handle file's exclusive open keeps their allocations apart.
//
// A child is forked before it has a user and loads the library at once (the load only reads:
// the configuration, MORLCOMM.INI; the log is opened at its first entry). The children are
// forked by the fork server (fork_server.h), a process made before the users are read, so that a
// fork does not cost more with every user the parent holds; they are the parent's children all
// the same. Spare children are kept ready while the users run (twice --jobs, at most 16), asked
// for at once and taken as the server's replies come, so their forks and loads overlap the
// migrations (at --jobs 1 too: the next user's process and load run ahead, the users themselves
// still run one at a time). Without the server (it could not be started, or it ended) the
// parent forks one spare itself, once every running child has been let go. The parent plans a
// user exactly when it would start it without a spare (the journal's history, an undo, the
// skipped and refused users in their order) and only then hands it to a spare, or to a child
// forked there and then; when no further user is started the spares are ended, having written
// nothing.
//
// Before a child writes anything it takes its user's census (the DOS attributes of the old
// user's files the migration may change) and sends it to the parent, which writes the user's
// start line into the journal with it and only then lets the child go on (a pipe of its own from
// the parent): the child makes the user's destination and runs the user in the library it
// loaded. A migration that changes none of those attributes (no lists in the flag) has no
// census: the parent writes the start line before it hands the child its user, and the child
// goes on at once. So every attempt that may have changed something is in the journal, and the
// parent, which alone writes the journal, does none of the per-user file work. A child that
// ends before it was let go wrote nothing. A user's time limit counts from when it is handed
// to its child.
//
// Each child has a pipe of its own to the parent. The child names it to the library as the
// problem channel (ZVMIG_PROBLEM_FD_ENV) before it loads it, so every failure entry and every
// file passed over that its load meets arrives on that pipe, and only there: entries of users
// that run at once interleave in FAXINST.LOG but never on a pipe, since a child migrates one
// user with one load. The child's own status record ends the stream. It carries what the user
// produced (files, bytes, documents): every regular file in the user's destination tree written
// since the child started, counted by the child once its load is gone, so that the counting of
// users runs side by side as their migrations do. For a child that ended without its record the
// parent counts the tree itself.
//
// SIGINT, SIGTERM and SIGHUP start no further user; the running ones finish (a second signal
// ends them) and the summary and the report say who finished, who was cut short and who was
// not started. The children run in a process group of their own, so a terminal's Ctrl-C
// reaches the parent only. A closed standard output is ignored (SIGPIPE is).
//
// See migrate_run.h for how the parts of the command fit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/migrate_run.h"
#include "tools/zvmig/problem_channel.h"
#include "zvmig/zvmig.h"

namespace zvmig::cli::migrate {
namespace {

constexpr int16_t kStatusStopped = ZVMIG_STATUS_STOPPED;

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

// What the user's migration wrote, as its status record carries it.
nlohmann::json CountsRecord(const UserResult& r) {
  return {{"files", r.files}, {"bytes", r.bytes}, {"documents", r.documents}, {"kinds", r.kinds}};
}

// The counts of a status record into *r: false (r unchanged) when the record has none or they
// are not what CountsRecord writes.
bool TakeCounts(const nlohmann::json& msg, UserResult* r) {
  if (!msg.is_object() || !msg.contains("counts")) return false;
  const nlohmann::json& c = msg["counts"];
  if (!c.is_object()) return false;
  for (const char* key : {"files", "bytes", "documents"}) {
    if (!c.contains(key) || !c[key].is_number_unsigned()) return false;
  }
  if (!c.contains("kinds") || !c["kinds"].is_object()) return false;
  std::map<std::string, uint64_t> kinds;
  for (const auto& [kind, n] : c["kinds"].items()) {
    if (!n.is_number_unsigned()) return false;
    kinds[kind] = n.get<uint64_t>();
  }
  r->files = c["files"].get<uint64_t>();
  r->bytes = c["bytes"].get<uint64_t>();
  r->documents = c["documents"].get<uint64_t>();
  r->kinds = std::move(kinds);
  return true;
}

// A status record that tells how the user ended without the child's exit status.
bool Complete(const nlohmann::json& msg) {
  return msg.is_object() &&
         (msg.contains("status") || msg.contains("error") || msg.contains("destination"));
}

// What the parent hands a child for its user: the names, the destination as the library names
// it and the host folder the parent mapped it onto, and when the user started. Length-prefixed
// (any bytes may make up a name).
void PutBytes(std::string* out, const void* data, size_t n) {
  out->append(static_cast<const char*>(data), n);
}
void PutText(std::string* out, const std::string& text) {
  const uint64_t n = text.size();
  PutBytes(out, &n, sizeof n);
  out->append(text);
}

std::string EncodeUser(const UserResult& r) {
  std::string body;
  for (const std::string* text : {&r.pair.oldName, &r.pair.newName, &r.dest, &r.destHost}) {
    PutText(&body, *text);
  }
  const int64_t when[2] = {static_cast<int64_t>(r.start.tv_sec),
                           static_cast<int64_t>(r.start.tv_nsec)};
  PutBytes(&body, when, sizeof when);
  std::string message;
  PutText(&message, body);
  return message;
}

bool ReadAll(int fd, void* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, static_cast<char*>(data) + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The user EncodeUser wrote, from fd: false when the parent closed it first or sent something
// else.
bool ReadUser(int fd, UserResult* r) {
  uint64_t size = 0;
  if (!ReadAll(fd, &size, sizeof size) || size > (uint64_t{1} << 24)) return false;
  std::string body(static_cast<size_t>(size), '\0');
  if (!ReadAll(fd, body.data(), body.size())) return false;
  size_t at = 0;
  auto take = [&](void* out, size_t n) {
    if (body.size() - at < n) return false;
    std::memcpy(out, body.data() + at, n);
    at += n;
    return true;
  };
  for (std::string* text : {&r->pair.oldName, &r->pair.newName, &r->dest, &r->destHost}) {
    uint64_t n = 0;
    if (!take(&n, sizeof n) || body.size() - at < n) return false;
    text->assign(body, at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
  }
  int64_t when[2] = {};
  if (!take(when, sizeof when) || at != body.size()) return false;
  r->start.tv_sec = static_cast<time_t>(when[0]);
  r->start.tv_nsec = static_cast<long>(when[1]);
  return true;
}

// The child: a fresh load of the library with the pipe as its problem channel, then, once the
// parent has handed it its user, the user's census to the parent (with lists in the flag), and
// once the parent has written the user's start line, the destination, one user, and the status
// record last. Once the load is gone the child counts what it wrote (the parent would otherwise
// walk every user's tree itself, one after the other) and the record carries the counts.
//
// run is null in a child of the fork server, which has no journal open.
[[noreturn]] void RunChild(int fd, int goFd, FileSystem* fs, const std::vector<uint8_t>& ctx,
                           const Options& o, uint16_t flag, const std::string& libraryPath,
                           MigrationRun* run, pid_t parent) {
  if (run != nullptr) run->CloseInChild();
  // Out of the terminal's process group: Ctrl-C is the parent's to handle.
  setpgid(0, 0);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  // The library's load reads the configuration and writes nothing, so it runs before the
  // child has a user.
  setenv(ZVMIG_PROBLEM_FD_ENV, std::to_string(fd).c_str(), 1);
  auto lib = std::make_unique<Library>();
  std::string loadError;
  const bool loaded = LoadLibrary(lib.get(), libraryPath, &loadError);
  UserResult user;
  if (!ReadUser(goFd, &user)) _exit(0);  // no further user: nothing was written
  // A user's migration does not outlive the run (a child outliving its parent would go on
  // writing after the run lock is free again): when the parent dies, so does the child. A
  // parent that died before the request took effect is seen here. (A child of the fork server
  // is the parent's by now: the parent had its pid before it handed it the user.) Until here
  // the child has only read.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  const UserPair& u = user.pair;
  if (ChangesOldAttributes(flag)) {
    const std::string oldUser = o.server + "/" + o.oldHome + "/USER/" + u.oldName;
    if (!WriteAll(fd, EncodeRecord("census", EncodeCensus(AttributesToKeep(fs, oldUser, flag))))) {
      _exit(1);
    }
    // Nothing is written until the parent says the start line is in the journal.
    char go = 0;
    ssize_t n;
    while ((n = read(goFd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || go != 'g') _exit(0);
  }
  // (Without a census the parent wrote the start line before it handed over the user.)
  close(goFd);
  nlohmann::json msg;
  std::string destError;
  // The parent mapped the destination when it planned the user (user.destHost): the folder is
  // made without this process mapping its levels again.
  if (!MakeDestination(fs, user.dest, user.destHost, &destError)) {
    msg["destination"] = destError;
    WriteAll(fd, EncodeRecord("status", msg.dump()));
    _exit(0);
  }
  if (!loaded) {
    msg["error"] = loadError;
  } else {
    int16_t status =
        lib->migrateUserStuff(o.cas, ctx.data(), u.oldName.c_str(), u.newName.c_str(), flag);
    msg["status"] = status;
    lib->wep(0);
    // The parent may start the next user while this process unloads and counts.
    WriteAll(fd, EncodeRecord("returned", std::to_string(status)));
  }
  lib.reset();
  UserResult counted;
  counted.destHost = user.destHost;
  counted.start = user.start;
  CountOutputs(&counted);
  msg["counts"] = CountsRecord(counted);
  // Whatever the process still holds open (and any lock with it) is let go before the parent
  // hears the user ended: it goes on with the next user while this exit finishes.
  if (fd > 3) close_range(3, static_cast<unsigned>(fd) - 1, 0);
  close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
  WriteAll(fd, EncodeRecord("status", msg.dump()));
  close(fd);
  _exit(0);
}

}  // namespace

ForkServer::Body ChildBody(FileSystem* fs, const std::vector<uint8_t>& ctx, const Options& o,
                           uint16_t flag) {
  const pid_t parent = getpid();
  return [fs, &ctx, &o, flag, parent, libraryPath = LibraryPath()](int fd, int goFd) {
    RunChild(fd, goFd, fs, ctx, o, flag, libraryPath, nullptr, parent);
  };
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

Migration::Spare Migration::TakeChild() {
  if (spares_.empty()) return Spawn();
  Spare child = spares_.front();
  spares_.pop_front();
  return child;
}

bool Migration::Ask() {
  if (forks_->Request()) return true;
  Say("zvmig: migrate: the process that forks the children cannot be reached; the children "
      "are forked by this process from now on");
  return false;
}

bool Migration::Received(Spare* child) {
  std::string error;
  if (!forks_->Receive(child, &error)) {
    Say("zvmig: migrate: " + error + "; the children are forked by this process from now on");
    return false;
  }
  setpgid(child->pid, child->pid);  // the server's middle process did so too; either may come first
  return true;
}

Migration::Spare Migration::Spawn() {
  if (Served() && (forks_->pending() > 0 || Ask())) {
    Spare child;
    if (Received(&child)) return child;
  }
  int fds[2];
  int go[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  if (pipe2(go, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  }
  std::cout.flush();
  std::cerr.flush();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {fds[0], fds[1], go[0], go[1]}) close(fd);
    throw std::runtime_error("fork: " + std::string(strerror(errno)));
  }
  if (pid == 0) {
    close(fds[0]);
    close(go[1]);
    // The other users' pipes are theirs and the parent's.
    for (const auto& other : running_) {
      close(other.fd);
      if (other.goFd >= 0) close(other.goFd);
    }
    for (const auto& spare : spares_) {
      close(spare.recordsFd);
      close(spare.inputFd);
    }
    if (gWakeFd >= 0) close(gWakeFd);
    gWakeFd = -1;
    RunChild(fds[1], go[0], platform_->fs.get(), ctx_, o_, flag_, libraryPath_, run_, parent);
  }
  setpgid(pid, pid);  // also here, so that a kill right after the fork reaches it
  close(fds[1]);
  close(go[0]);
  Spare child;
  child.pid = pid;
  child.recordsFd = fds[0];
  child.inputFd = go[1];
  return child;
}

void Migration::Reap(bool all) {
  for (size_t i = exiting_.size(); i-- > 0;) {
    pid_t got;
    while ((got = waitpid(exiting_[i], nullptr, all ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got != 0) exiting_.erase(exiting_.begin() + static_cast<long>(i));
  }
}

void Migration::KeepSpares(size_t wanted) {
  if (Served()) {
    // Asked for at once; the replies are taken in Run's poll.
    while (wanted > 0 && spares_.size() + static_cast<size_t>(forks_->pending()) < wanted) {
      if (!Ask()) break;
    }
    if (wanted > 0) return;
    Spare child;
    while (forks_->running() && forks_->pending() > 0) {
      if (Received(&child)) spares_.push_back(child);
    }
  }
  if (wanted > 0 && spares_.empty()) {
    for (const auto& run : running_) {
      if (!run.cleared) return;  // its census first: the parent's answer is on its path
    }
    spares_.push_back(Spawn());
  } else if (wanted == 0) {
    // They have no user and wrote nothing; their load is all they did.
    for (const auto& spare : spares_) {
      kill(spare.pid, SIGKILL);
      close(spare.recordsFd);
      close(spare.inputFd);
    }
    for (const auto& spare : spares_) {
      while (waitpid(spare.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    spares_.clear();
  }
}

bool Migration::Start(size_t index) {
  UserResult& r = results_[index];
  r.dest = DestinationDir(o_.server, o_.oldHome, o_.tmp, r.pair.oldName, r.pair.newName);
  if (!Prepare(r)) return false;
  clock_gettime(CLOCK_REALTIME_COARSE, &r.start);

  Spare child = TakeChild();
  // A migration that changes none of the old user's attributes has no census to wait for: its
  // start line goes into the journal before its child has the user, which lets it go on at once.
  const bool census = ChangesOldAttributes(flag_);
  if (!census) {
    std::string error;
    if (!run_->Started(r.pair.oldName, r.pair.newName, flag_, o_.newHome, {}, &error)) {
      Refused(r, error);
      spares_.push_front(child);  // it has no user and wrote nothing
      return false;
    }
  }
  // A child that died meanwhile has its pipe closed: it is seen to have ended before it began.
  const bool handed = WriteAll(child.inputFd, EncodeUser(r));
  r.started = true;
  // With a census the pipe stays open for the "go" that follows it.
  int goFd = child.inputFd;
  if (!census) {
    close(goFd);
    goFd = -1;
  }
  const bool cleared = !census && handed;
  running_.push_back({index,
                      child.pid,
                      child.recordsFd,
                      {},
                      nullptr,
                      Clock::now(),
                      goFd,
                      cleared,
                      false,
                      {},
                      false});
  if (cleared && !tty_) std::cout << "started " << UserLabel(r) << "\n";
  return true;
}

void Migration::StopAtFullDisk(const UserResult& r) {
  if (stop_) return;
  stop_ = true;
  stopReason = "user " + r.pair.oldName +
               " stopped with status -9: the library met a full disk, so no further user was "
               "started";
}

size_t Migration::Migrating() const {
  size_t n = 0;
  for (const auto& run : running_) {
    if (!run.returned) ++n;
  }
  return n;
}

void Migration::Refused(UserResult& r, const std::string& error) {
  r.started = false;
  ++done_;
  stop_ = true;
  if (stopReason.empty()) stopReason = error + "; no further user was started";
}

// The child's census: the user's start line with it, then the child may go on. A journal that
// takes no line leaves the user not started and starts no further user.
void Migration::OnCensus(Running& run, const std::string& text) {
  UserResult& r = results_[run.index];
  if (run.goFd < 0) return;  // one census a child
  std::map<std::string, uint16_t> census;
  std::string error;
  if (!DecodeCensus(text, &census)) {
    run.beforeStart = "the migration process sent an unreadable census";
  } else if (!run_->Started(r.pair.oldName, r.pair.newName, flag_, o_.newHome, census, &error)) {
    Refused(r, error);
    run.refused = true;
  } else if (WriteAll(run.goFd, "g")) {
    run.cleared = true;
    if (!tty_) std::cout << "started " << UserLabel(r) << "\n";
  }
  close(run.goFd);
  run.goFd = -1;
}

// A child that ended before it was let go: it wrote nothing, and the journal holds no line of
// it, so the next run migrates the user as if it had never been tried.
void Migration::EndedBeforeStart(const Running& run, int waitStatus) {
  UserResult& r = results_[run.index];
  if (run.refused) return;  // not started, and said so
  r.finished = true;
  ++done_;
  if (r.cutShort) {
    r.problem = "cut short by the second signal";
  } else if (r.timedOut) {
    r.problem = "ended after running longer than the time limit of " +
                std::to_string(o_.userTimeout) + " s (--user-timeout)";
  } else if (!run.beforeStart.empty()) {
    r.problem = run.beforeStart;
  } else if (WIFSIGNALED(waitStatus)) {
    r.problem = "the migration process died of signal " + std::to_string(WTERMSIG(waitStatus)) +
                " before it began";
  } else {
    r.problem = "the migration process ended before it began";
  }
  Say("zvmig: migrate: " + UserLabel(r) + ": " + r.problem);
}

// What the journal says of the user before it starts: skipped when migrated already, refused
// when its destination holds files nobody recorded, its last attempt undone when it is redone.
// False when the user is not started. (Its start line comes with its child's census.)
bool Migration::Prepare(UserResult& r) {
  if (!platform_->fs->HostPath(r.dest.c_str(), &r.destHost)) r.destHost.clear();
  UserPlan plan = PlanUser(run_->histories(), r.pair.oldName, r.pair.newName, flag_, o_.newHome,
                           redo_, FolderHoldsFiles(r.destHost));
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
  if (msg.is_object() && msg.contains("destination") && msg["destination"].is_string()) {
    // Its destination could not be made: the child wrote nothing.
    r.problem = msg["destination"].get<std::string>();
    r.seconds = 0;
    Say("zvmig: migrate: " + UserLabel(r) + ": " + r.problem);
    return;
  }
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
  // A child that ended without its record (killed, cut short) is counted here.
  if (!TakeCounts(msg, &r)) CountOutputs(&r);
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
  if (r.hasStatus && r.status == kStatusStopped) StopAtFullDisk(r);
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
    Say(line.str(), false);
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
  Record(index);
}

int Migration::Run() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  }
  gWakeFd = wake[1];
  libraryPath_ = LibraryPath();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!tty_) {
    std::cout << "migrating " << results_.size() << " user" << (results_.size() == 1 ? "" : "s")
              << " with " << o_.jobs << " job" << (o_.jobs == 1 ? "" : "s") << "\n";
  }

  run_->FlushAhead(true);
  size_t next = 0;
  while (true) {
    OnInterrupt();
    size_t limit = static_cast<size_t>(o_.jobs);
    while (!stop_ && next < results_.size() && Migrating() < limit) {
      // The undo of an attempt cut short tells the handles it took without registering them
      // only while no other user is taking handles.
      if (!running_.empty() && run_->UndoNeedsQuiet(results_[next].pair.oldName)) break;
      Start(next++);
      OnInterrupt();
    }
    KeepSpares(stop_ ? 0 : std::min(results_.size() - next, SparesWanted()));
    if (running_.empty()) {
      if (stop_ || next >= results_.size()) break;
      continue;
    }
    Progress(false);
    std::vector<pollfd> pfds;
    for (const auto& r : running_) pfds.push_back({r.fd, POLLIN, 0});
    // The spares the fork server was asked for.
    const bool awaited = Served() && forks_->pending() > 0;
    if (awaited) pfds.push_back({forks_->replyFd(), POLLIN, 0});
    pfds.push_back({wake[0], POLLIN, 0});
    std::cout.flush();  // the users' lines of this round
    int rc = poll(pfds.data(), pfds.size(), PollTimeout());
    if (rc < 0 && errno != EINTR) throw std::runtime_error("poll: " + std::string(strerror(errno)));
    EndOverdueUsers();
    Reap(false);
    if (rc < 0) continue;
    if (pfds.back().revents & POLLIN) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    pfds.pop_back();
    if (awaited) {
      Spare child;
      if (pfds.back().revents != 0 && Received(&child)) spares_.push_back(child);
      pfds.pop_back();
    }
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
          if (record.kind == "census") {
            OnCensus(run, record.text);
          } else if (record.kind == "status") {
            run.msg = nlohmann::json::parse(record.text, nullptr, false);
          } else if (record.kind == "returned") {
            run.returned = true;
            if (record.text == std::to_string(kStatusStopped)) StopAtFullDisk(r);
          } else if (r.tally.Add(record) && record.kind == "failure") {
            ++problems_;
          }
        }
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      close(run.fd);
      if (run.goFd >= 0) close(run.goFd);
      int ws = 0;
      if (run.cleared && Complete(run.msg)) {
        // Its status says all: the parent goes on while the child's exit is still tearing
        // its process down (it has closed every file), and reaps it later.
        exiting_.push_back(run.pid);
      } else {
        while (waitpid(run.pid, &ws, 0) < 0 && errno == EINTR) {
        }
      }
      UserResult& r = results_[run.index];
      if (!run.cleared) {
        Running ended = std::move(run);
        running_.erase(running_.begin() + static_cast<long>(i));
        EndedBeforeStart(ended, ws);
        continue;
      }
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
  Reap(true);
  if (tty_ && lineShown_) {
    Progress(true);
    std::cout << "\n";
  }

  // The end lines are durable before the summary counts their users as done.
  run_->FlushAhead(false);
  std::string syncError;
  const bool synced = run_->Sync(&syncError);
  double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
  nlohmann::json summary = Summary(seconds);
  PrintSummary(summary);
  int result = 0;
  if (!synced) {
    std::cerr << "zvmig: migrate: " << syncError
              << "; a system crash may lose what it says, and the next run redoes those users\n";
    result = 1;
  }
  if (!o_.report.empty()) {
    std::string error;
    if (!WriteReport(summary, &error)) {
      std::cerr << "zvmig: migrate: cannot write the report " << o_.report << error << "\n";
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

}  // namespace zvmig::cli::migrate
