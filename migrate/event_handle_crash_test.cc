// A process taking an event handle is killed, or held up, at each system call it makes: the
// creation of a missing FAX.SEQ (or the finishing of one left unfinished) and its first
// allocation. The test process steps it through its calls with ptrace. After a kill a fresh
// load must take a handle from a whole, valid file; while the process is held up another one
// allocates, and then the first goes on. In no case is a handle handed out twice, and no
// allocation fails for anything but a file held by the other.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/coding.h"
#include "common/file_ops.h"
#include "migrate/event_handle.h"
#include "migrate/fax_seq_format.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::LogLines;
using testing::TestInstallation;

constexpr const char* kSeqPath = "SRV/SYS:NEWTMP/CONTROL/FAX.SEQ";
constexpr const char* kSeqHost = "servers/SRV/SYS/NEWTMP/CONTROL/FAX.SEQ";

// One TakeEventHandle in a child process, stepped through its system calls by this process.
class SteppedAllocation {
 public:
  // Forks the child. It loads the installation (a load of its own: a missing file is created),
  // stops, and once let go takes one handle and writes it into a pipe.
  explicit SteppedAllocation(const TestInstallation& inst) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      inst.Load();
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
      raise(SIGSTOP);
      int16_t handle = TakeEventHandle(kSeqPath);
      if (write(fds[1], &handle, sizeof handle) != sizeof handle) _exit(3);
      _exit(0);
    }
    close(fds[1]);
    result_ = fds[0];
    int status = 0;
    if (pid_ < 0 || waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      Kill();
      return;
    }
    ready_ = true;
  }
  ~SteppedAllocation() {
    Kill();
    if (result_ >= 0) close(result_);
  }

  bool ready() const { return ready_; }

  // The counted calls the child has come to so far, the one it is held before last.
  const std::vector<long>& calls() const { return calls_; }

  // Runs the child until it is about to make its nth system call since it was let go (1 is
  // the first) and holds it there. The call's number, or -1 when the child ended before.
  //
  // Calls that only map or unmap the process's own memory are stepped over and not counted.
  // They change no file, so a kill before one leaves the files as a kill before the next
  // counted call does; and an instrumented build's allocator makes them at points that vary
  // from one fork to the next with the state the child inherits, which would shift every
  // later call's number between runs and let the stepping skip calls (or end early).
  long RunToCall(int n) {
    int signal = 0;
    while (pid_ > 0) {
      if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal) != 0) return -1;
      signal = 0;
      int status = 0;
      if (waitpid(pid_, &status, 0) != pid_) return -1;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        exitStatus_ = status;
        pid_ = -1;
        return -1;
      }
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        signal = WSTOPSIG(status);  // the child's own signal, passed on
        continue;
      }
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return -1;
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY || OnlyMemory(info.entry.nr)) continue;
      calls_.push_back(static_cast<long>(info.entry.nr));
      if (static_cast<int>(calls_.size()) == n) return calls_.back();
    }
    return -1;
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    exitStatus_ = status;
    pid_ = -1;
  }

  // Lets the child run on to its end.
  void Finish() {
    if (pid_ <= 0) return;
    ptrace(PTRACE_DETACH, pid_, nullptr, 0);
    int status = 0;
    while (waitpid(pid_, &status, 0) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    exitStatus_ = status;
    pid_ = -1;
  }

  bool killed() const { return WIFSIGNALED(exitStatus_) && WTERMSIG(exitStatus_) == SIGKILL; }
  bool exitedCleanly() const { return WIFEXITED(exitStatus_) && WEXITSTATUS(exitStatus_) == 0; }

  // The handle the child reported (once it has ended), if it got as far as reporting one.
  std::optional<int> Reported() const {
    int16_t handle = 0;
    if (read(result_, &handle, sizeof handle) != sizeof handle) return std::nullopt;
    return handle;
  }

 private:
  static bool OnlyMemory(long nr) {
    return nr == SYS_mmap || nr == SYS_munmap || nr == SYS_mremap || nr == SYS_mprotect ||
           nr == SYS_madvise || nr == SYS_brk;
  }

  pid_t pid_ = -1;
  int result_ = -1;
  bool ready_ = false;
  std::vector<long> calls_;
  int exitStatus_ = 0;
};

// The handles marked in a whole, valid allocation file; false when it is not one.
bool MarkedHandles(const std::string& file, std::set<int>* marked) {
  if (file.size() != fax_seq::kFileSize ||
      DecodeFixed16(file.data() + fax_seq::kSignature1Offset) != fax_seq::kSignature1 ||
      DecodeFixed16(file.data() + fax_seq::kSignature2Offset) != fax_seq::kSignature2) {
    return false;
  }
  marked->clear();
  for (int h = 0; h <= fax_seq::kLastHandle; ++h) {
    uint8_t byte = static_cast<uint8_t>(file[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(h)]);
    if ((byte >> fax_seq::BitOf(h)) & 1) marked->insert(h);
  }
  return true;
}

bool Writable(const std::string& host) {
  return (std::filesystem::status(host).permissions() & std::filesystem::perms::owner_write) !=
         std::filesystem::perms::none;
}

// What the file is when the stepped process starts.
struct Start {
  const char* name;
  bool exists;
  bool readOnly;  // an empty file left read-only, as creations that made it so left it
};
const Start kStarts[] = {
    {"missing", false, false},
    {"empty, left by a creator that died", true, false},
    {"empty and read-only, left by a creator that died", true, true},
};

class EventHandleCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { inst.MakeDirs("servers/SRV/SYS/NEWTMP/CONTROL"); }

  void Prepare(const Start& start) {
    std::filesystem::remove(inst.Host(kSeqHost));
    std::filesystem::remove(inst.LogPath());
    if (!start.exists) return;
    inst.Write(kSeqHost, "");
    if (start.readOnly) {
      std::filesystem::permissions(inst.Host(kSeqHost), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read);
    }
  }
  std::string Log() const { return LogLines(inst.Log()); }
  void HoldUpAtEachCall(const Start& start);

  TestInstallation inst;
};

std::string CallName(long nr) {
  static const std::map<long, std::string> names = {
      {SYS_openat, "openat"},
#ifdef SYS_openat2
      {SYS_openat2, "openat2"},
#endif
      {SYS_close, "close"},         {SYS_fcntl, "fcntl"},
      {SYS_fsync, "fsync"},         {SYS_pread64, "pread"},
      {SYS_pwrite64, "pwrite"},     {SYS_write, "write"},
      {SYS_fstat, "fstat"},         {SYS_newfstatat, "fstatat"},
      {SYS_statx, "statx"},         {SYS_readlinkat, "readlinkat"},
      {SYS_getdents64, "getdents"}, {SYS_fchmodat, "chmod"},
      {SYS_getxattr, "getxattr"},   {SYS_removexattr, "removexattr"},
      {SYS_unlinkat, "unlinkat"},   {SYS_exit_group, "exit"},
#ifdef SYS_chmod
      {SYS_chmod, "chmod"},
#endif
#ifdef SYS_readlink
      {SYS_readlink, "readlink"},
#endif
#ifdef SYS_unlink
      {SYS_unlink, "unlink"},
#endif
  };
  auto it = names.find(nr);
  return it != names.end() ? it->second : "#" + std::to_string(nr);
}

// Killed at each call; then a fresh load takes a handle.
TEST_F(EventHandleCrashTest, KilledAtAnyCallTheNextLoadTakesAHandleFromAWholeFile) {
  for (const Start& start : kStarts) {
    SCOPED_TRACE(start.name);
    std::map<std::string, int> seen;
    std::vector<long> before;  // the calls the runs so far were killed at, in order
    int points = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("killed at system call " + std::to_string(n));
      Prepare(start);
      SteppedAllocation stepped(inst);
      ASSERT_TRUE(stepped.ready());
      long nr = stepped.RunToCall(n);
      // Every run makes the same calls, or the kills would not step through them one by one.
      std::vector<long> made(
          stepped.calls().begin(),
          stepped.calls().begin() + std::min(stepped.calls().size(), before.size()));
      ASSERT_EQ(made, before);
      if (nr < 0) {
        // The whole allocation ran: it must have taken the first handle.
        EXPECT_TRUE(stepped.exitedCleanly());
        EXPECT_EQ(stepped.Reported(), std::optional<int>(8));
        break;
      }
      before.push_back(nr);
      ++points;
      ++seen[CallName(nr)];
      SCOPED_TRACE("before " + CallName(nr));
      stepped.Kill();
      ASSERT_TRUE(stepped.killed());
      std::optional<int> gone = stepped.Reported();

      inst.Load();
      int16_t next = TakeEventHandle(kSeqPath);
      ASSERT_GE(next, fax_seq::kFirstHandle) << Log();
      EXPECT_NE(std::optional<int>(next), gone);
      std::set<int> marked;
      ASSERT_TRUE(MarkedHandles(inst.Read(kSeqHost), &marked));
      EXPECT_TRUE(Writable(inst.Host(kSeqHost)));
      // Marked: this handle, and the killed one's if its mark got in before it died.
      EXPECT_EQ(marked.count(next), 1u);
      if (gone) {
        EXPECT_EQ(marked.count(*gone), 1u);
      }
      for (int h : marked) EXPECT_TRUE(h == next || h == fax_seq::kFirstHandle) << h;
      int16_t after = TakeEventHandle(kSeqPath);
      EXPECT_GT(after, next);
      EXPECT_EQ(Log(), "");
    }
    // The points passed include the creation's own steps: its exclusive create, the locks
    // that hold the file, the write of its bytes and their commit.
    EXPECT_GT(seen["openat"], 0);
    EXPECT_GT(seen["fcntl"], 0);
    EXPECT_GT(seen["pwrite"], 0);
    EXPECT_GT(seen["fsync"], 0);
    std::cout << "[ figures  ] " << start.name << ": killed at each of " << points
              << " system calls:";
    for (const auto& [name, count] : seen) std::cout << " " << name << " x" << count;
    std::cout << "\n";
  }
}

// Held up at each call while another load allocates, then let go: the two never take the
// same handle, the held-up one always gets one, and the other fails only as for a file in use.
void EventHandleCrashTest::HoldUpAtEachCall(const Start& start) {
  const std::string inUse =
      "Failed to open file " + std::string(kSeqPath) + "\nfile is being used.\n";
  int points = 0, sharingFailures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("held up at system call " + std::to_string(n));
    Prepare(start);
    SteppedAllocation stepped(inst);
    ASSERT_TRUE(stepped.ready());
    long nr = stepped.RunToCall(n);
    if (nr < 0) break;
    ++points;
    SCOPED_TRACE("before " + CallName(nr));

    inst.Load();
    int16_t other = TakeEventHandle(kSeqPath);
    std::string otherLog = Log();
    stepped.Finish();
    ASSERT_TRUE(stepped.exitedCleanly());
    std::optional<int> held = stepped.Reported();
    ASSERT_TRUE(held.has_value());
    EXPECT_GE(*held, fax_seq::kFirstHandle);

    std::set<int> expected = {*held};
    if (other >= 0) {
      EXPECT_NE(other, *held);
      expected.insert(other);
      EXPECT_EQ(otherLog, "");
    } else {
      EXPECT_EQ(other, -1);
      EXPECT_EQ(otherLog, inUse);
      ++sharingFailures;
    }
    std::set<int> marked;
    ASSERT_TRUE(MarkedHandles(inst.Read(kSeqHost), &marked));
    EXPECT_EQ(marked, expected);
    EXPECT_EQ(Log(), otherLog);  // the held-up one logged nothing
  }
  EXPECT_GT(points, 0);
  std::cout << "[ figures  ] " << start.name << ": held up at each of " << points
            << " system calls; the other allocation met the file held " << sharingFailures
            << " times\n";
}

// The creator of a missing file held up.
TEST_F(EventHandleCrashTest, CreatorHeldUpAtAnyCallNoHandleIsTakenTwice) {
  HoldUpAtEachCall(kStarts[0]);
}

// The allocation that finishes an unfinished creation held up. (A read-only one takes the
// same steps once it is made writable.)
TEST_F(EventHandleCrashTest, FinisherHeldUpAtAnyCallNoHandleIsTakenTwice) {
  HoldUpAtEachCall(kStarts[1]);
}

}  // namespace
}  // namespace zvmig
