// One run at a time on a new installation: CONTROL/ZVMIG.LCK, held with an open-file-description
// write lock on the whole file for as long as the run lasts. The lock goes with the process
// that holds it (a holder that died holds nothing), so a lock file left behind is never stale;
// its text, "PID HOST ISO-8601-START", only names the holder to the run that is refused.
#ifndef ZVMIG_TOOLS_ZVMIG_RUN_LOCK_H_
#define ZVMIG_TOOLS_ZVMIG_RUN_LOCK_H_

#include <string>

namespace zvmig::cli {

class RunLock {
 public:
  enum class Result { kTaken, kHeld, kError };

  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock of the lock file at hostPath (created when missing) and writes this run's
  // text into it. kHeld when another run holds it: *message then names that run ("pid N on
  // HOST since TIME"). kError with *message when the file cannot be opened or written.
  Result Take(const std::string& hostPath, std::string* message);

  // The descriptor the lock is held through (-1: not taken). Every process that holds a copy
  // of it holds the lock with it.
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Takes the run lock of a new installation, CONTROL/ZVMIG.LCK in its CONTROL folder
// controlHost (a host path); installation ("SRV/SYS:NEW") names it in the refusal. Returns 0
// when taken; 2 when another run holds it, *error then being "another migration of
// INSTALLATION is running (pid N on HOST since TIME)"; 1 with *error when it cannot be taken.
int TakeRunLock(RunLock* lock, const std::string& controlHost, const std::string& installation,
                std::string* error);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_RUN_LOCK_H_
