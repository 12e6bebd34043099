#include "tools/zvmig/run_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace zvmig::cli {
namespace {

std::string NowIso() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string text = buf;
  if (text.size() > 4) text.insert(text.size() - 2, ":");
  return text;
}

std::string ReadText(int fd) {
  std::string text;
  char buf[256];
  off_t at = 0;
  while (text.size() < 4096) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

std::string ThisHost() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 && name[0] != 0 ? name : "?";
}

bool TryLock(int fd) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &lk) == 0;
}

// Whether the lock's text names a run of this host whose process is gone. Such a lock is held
// by what that run left behind: its user processes end with it, but the kernel may not have
// ended them yet when a run that follows a kill at once looks at the lock.
bool NamesAGoneRun(const std::string& text) {
  std::istringstream in(text);
  std::string pid, host;
  in >> pid >> host;
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos ||
      host != ThisHost()) {
    return false;
  }
  const pid_t named = static_cast<pid_t>(std::stol(pid));
  return named > 0 && kill(named, 0) != 0 && errno == ESRCH;
}

// How long a lock left by a gone run is waited for before the run is refused.
constexpr int kGoneRunWaitMs = 5000;
constexpr int kGoneRunPollMs = 10;

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) close(fd_);
}

RunLock::Result RunLock::Take(const std::string& hostPath, std::string* message) {
  int fd = open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *message = "cannot open the run lock " + hostPath + ": " + strerror(errno);
    return Result::kError;
  }
  bool taken = TryLock(fd);
  int err = taken ? 0 : errno;
  // A lock whose holder the text names as gone is about to be let go: waited for a while.
  for (int waited = 0; !taken && (err == EAGAIN || err == EACCES) && waited < kGoneRunWaitMs &&
                       NamesAGoneRun(ReadText(fd));
       waited += kGoneRunPollMs) {
    struct timespec pause {
      0, kGoneRunPollMs * 1000000L
    };
    nanosleep(&pause, nullptr);
    taken = TryLock(fd);
    err = taken ? 0 : errno;
  }
  if (!taken) {
    if (err == EAGAIN || err == EACCES) {
      // The holder writes its text right after taking the lock; a refusal that comes in
      // between finds the file still empty (or holding the text of an earlier run).
      std::istringstream in(ReadText(fd));
      std::string pid, host, since;
      in >> pid >> host >> since;
      close(fd);
      if (pid.empty()) {
        *message = "another run holds the lock";
      } else {
        *message = "pid " + pid + " on " + host + " since " + since;
      }
      return Result::kHeld;
    }
    close(fd);
    *message = "cannot lock " + hostPath + ": " + strerror(err);
    return Result::kError;
  }
  std::string text = std::to_string(getpid()) + " " + ThisHost() + " " + NowIso() + "\n";
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    *message = "cannot write the run lock " + hostPath + ": " + strerror(errno);
    close(fd);
    return Result::kError;
  }
  fd_ = fd;
  return Result::kTaken;
}

int TakeRunLock(RunLock* lock, const std::string& controlHost, const std::string& installation,
                std::string* error) {
  std::string message;
  switch (lock->Take(controlHost + "/ZVMIG.LCK", &message)) {
    case RunLock::Result::kTaken:
      return 0;
    case RunLock::Result::kHeld:
      *error = "another migration of " + installation + " is running (" + message + ")";
      return 2;
    case RunLock::Result::kError:
      break;
  }
  *error = message;
  return 1;
}

}  // namespace zvmig::cli
