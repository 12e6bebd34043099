// A user's migration that never ends, through a stand-in library (ZVMIG_LIBRARY) whose users
// named HANG... wait for ever: migrate ends such a user after --user-timeout, counts it as
// failed with the reason and goes on with the others; and a user's process never outlives the
// migrate process that started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::CliResult;
using testing::ReadHostFile;
using testing::RunShell;
using testing::ShellQuote;
using testing::TestInstallation;
using testing::WriteHostFile;
using testing::ZvmigBinary;

// True while process pid exists and has not died (a zombie nobody reaped counts as dead).
bool Alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, comm, state;
  stat >> pidText >> comm >> state;
  return state != "Z" && state != "X";
}

// The processes pid forked that have not been reaped.
std::vector<pid_t> Children(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (long child; list >> child;) children.push_back(static_cast<pid_t>(child));
  return children;
}

// Waits (up to limit) for pred; whether it came true.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class UserTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.MakeDirs("servers/SRV/SYS/NEW/USER");
    inst_.MakeDirs("servers/SRV/SYS/NEW/CONTROL");
    for (const char* user : {"ANN", "HANG1", "JOE"}) {
      inst_.MakeDirs(std::string("servers/SRV/SYS/OLD/USER/") + user);
    }
    pidDir_ = inst_.Host("pids");
    std::filesystem::create_directories(pidDir_);
    WriteHostFile(inst_.Host("users.txt"), "ANN ANN\nHANG1 HANG1\nJOE JOE\n");
  }
  // The migrate command line over the stand-in library.
  std::string Command(const std::string& extra, const std::string& flag = "files") const {
    return "env -u ZVMIG_CONFIG ZVMIG_LIBRARY=" +
           ShellQuote(std::string(ZVMIG_BINARY_DIR) + "/lib/libzvmig_hanging_stub.so") +
           " ZVMIG_TEST_PID_DIR=" + ShellQuote(pidDir_) + " " + ShellQuote(ZvmigBinary()) +
           " --config " + ShellQuote(inst_.configPath()) +
           " migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW --new-home SYS:FAX --flag " +
           flag + " --users " + ShellQuote(inst_.Host("users.txt")) + " " + extra;
  }
  // The report says HANG1 was ended after `limit` seconds and every other of the `users` was
  // migrated (the users after it ran too).
  static void ExpectOnlyTheHungUserFailed(const std::string& report, unsigned limit, int users,
                                          const std::string& out) {
    nlohmann::json j = nlohmann::json::parse(ReadHostFile(report), nullptr, false);
    ASSERT_TRUE(j.is_object()) << out;
    EXPECT_EQ(j["options"]["userTimeout"], limit);
    int seen = 0;
    for (const auto& u : j["users"]) {
      const std::string name = u["old"].get<std::string>();
      SCOPED_TRACE(name);
      ++seen;
      if (name == "HANG1") {
        EXPECT_TRUE(u["status"].is_null());
        EXPECT_EQ(u["problem"], "ended after running longer than the time limit of " +
                                    std::to_string(limit) + " s (--user-timeout)");
      } else {
        EXPECT_EQ(u["status"], 0) << out;
      }
    }
    EXPECT_EQ(seen, users) << out;
  }
  pid_t HungPid() const {
    std::string text = ReadHostFile(pidDir_ + "/HANG1.pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

  TestInstallation inst_;
  std::string pidDir_;
};

TEST_F(UserTimeoutTest, AUserThatHangsIsEndedCountedAsFailedAndTheRunGoesOn) {
  const std::string report = inst_.Host("report.json");
  // The outer limit only keeps a broken host from hanging the test program.
  CliResult r = RunShell("timeout -s KILL 120 " +
                         Command("--user-timeout 1 --report " + ShellQuote(report)) + " 2>&1");
  ASSERT_NE(r.exitCode, 137) << r.out;  // the outer limit struck: the user was never ended
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("HANG1: still running after 1 s, ended"), std::string::npos) << r.out;

  ExpectOnlyTheHungUserFailed(report, 1, 3, r.out);
  pid_t hung = HungPid();
  ASSERT_GT(hung, 0);
  EXPECT_FALSE(Alive(hung));
}

TEST_F(UserTimeoutTest, AUsersProcessEndsWhenTheRunIsKilled) {
  // No time limit: only the death of the parent can end the hanging user.
  CliResult started = RunShell("(" + Command("--user-timeout 0 --jobs 1") + " > " +
                               ShellQuote(inst_.Host("out.txt")) + " 2>&1 & echo $!)");
  ASSERT_EQ(started.exitCode, 0);
  const pid_t parent = static_cast<pid_t>(std::stol(started.out));
  ASSERT_TRUE(WaitFor([&] { return HungPid() > 0; }, std::chrono::seconds(60)))
      << ReadHostFile(inst_.Host("out.txt"));
  const pid_t hung = HungPid();
  EXPECT_TRUE(Alive(hung));
  // Besides the hanging user's, the run may hold a process made ready for the next user: it
  // ends with the run as well, and the next user (JOE) is not begun while HANG1 runs.
  std::vector<pid_t> children;
  WaitFor(
      [&] {
        children = Children(parent);
        return children.size() >= 2;
      },
      std::chrono::seconds(5));
  EXPECT_NE(std::find(children.begin(), children.end(), hung), children.end());
  EXPECT_EQ(ReadHostFile(inst_.Host("out.txt")).find("JOE"), std::string::npos)
      << ReadHostFile(inst_.Host("out.txt"));
  ASSERT_EQ(kill(parent, SIGKILL), 0);
  for (pid_t child : children) {
    EXPECT_TRUE(WaitFor([&] { return !Alive(child); }, std::chrono::seconds(30))) << child;
    if (Alive(child)) kill(child, SIGKILL);  // leave nothing behind a failed check
  }
}

// With lists in the flag (their migration changes attributes of the old user's files) the
// parent writes a user's start line once the user's process has sent it those attributes;
// without, before it hands the process its user. Either way the line is in the journal when
// the library is called for the user.
TEST_F(UserTimeoutTest, TheStartLineIsInTheJournalBeforeTheLibraryIsCalledForTheUser) {
  for (const char* t : {"KXTXL.DBF", "KXRXL.DBF", "FAXDOC.DBF", "KXXDOC.DBF", "KXSCH.DBF"}) {
    inst_.Write(std::string("servers/SRV/SYS/NEW/MISC/") + t, "template");
  }
  const std::string journal = inst_.Host("servers/SRV/SYS/NEW/CONTROL/ZVMIG.JNL");
  struct Case {
    const char* flag;
    int value;
  };
  for (const Case& c : {Case{"files", 8}, Case{"lists,files", 12}}) {
    SCOPED_TRACE(c.flag);
    std::filesystem::remove(pidDir_ + "/HANG1.pid");
    std::filesystem::remove(pidDir_ + "/HANG1.journal");
    CliResult started = RunShell("(ZVMIG_TEST_JOURNAL=" + ShellQuote(journal) + " " +
                                 Command("--user-timeout 0 --jobs 1", c.flag) + " > " +
                                 ShellQuote(inst_.Host("out.txt")) + " 2>&1 & echo $!)");
    ASSERT_EQ(started.exitCode, 0);
    const pid_t parent = static_cast<pid_t>(std::stol(started.out));
    ASSERT_TRUE(WaitFor([&] { return HungPid() > 0; }, std::chrono::seconds(60)))
        << ReadHostFile(inst_.Host("out.txt"));
    nlohmann::json last;
    std::istringstream lines(ReadHostFile(pidDir_ + "/HANG1.journal"));
    for (std::string line; std::getline(lines, line);) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("old", "") == "HANG1") last = j;
    }
    EXPECT_TRUE(last.is_object() && last["event"] == "start" && last["flag"] == c.value)
        << "HANG1's latest line when it ran: " << last.dump() << "\n"
        << ReadHostFile(pidDir_ + "/HANG1.journal");
    const std::vector<pid_t> children = Children(parent);
    ASSERT_EQ(kill(parent, SIGKILL), 0);
    for (pid_t child : children) {
      EXPECT_TRUE(WaitFor([&] { return !Alive(child); }, std::chrono::seconds(30))) << child;
      if (Alive(child)) kill(child, SIGKILL);
    }
  }
}

// At --jobs 1 the next user starts once the library has returned for the one before, while
// that one's process still unloads the library and counts its files; after a user that met a
// full disk (-9) no further user starts, however long its process takes to end.
TEST_F(UserTimeoutTest, TheNextUserStartsWhileTheLastOnesProcessUnloadsTheLibrary) {
  struct Case {
    const char* first;
    bool nextRuns;
    int exitCode;
  };
  for (const Case& c : {Case{"FULL1", false, 1}, Case{"SLOW1", true, 0}}) {
    SCOPED_TRACE(c.first);
    inst_.MakeDirs(std::string("servers/SRV/SYS/OLD/USER/") + c.first);
    inst_.MakeDirs("servers/SRV/SYS/OLD/USER/NEXT");
    WriteHostFile(inst_.Host("users.txt"), std::string(c.first) + " " + c.first + "\nNEXT NEXT\n");
    CliResult r = RunShell("timeout -s KILL 120 " + Command("--jobs 1") + " 2>&1");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_TRUE(std::filesystem::exists(pidDir_ + "/" + c.first + ".called")) << r.out;
    EXPECT_EQ(std::filesystem::exists(pidDir_ + "/NEXT.called"), c.nextRuns) << r.out;
    if (c.nextRuns) {
      EXPECT_EQ(ReadHostFile(pidDir_ + "/SLOW1.overlap"), "yes") << r.out;
    } else {
      EXPECT_NE(r.out.find("user FULL1 stopped with status -9"), std::string::npos) << r.out;
    }
  }
}

// The start time of process pid, in clock ticks since boot (0 when it is gone).
unsigned long long StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: the fields are counted from its end.
  size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream rest(text.substr(end + 2));
  std::string field;
  for (int i = 3; i < 22 && rest >> field; ++i) {
  }
  unsigned long long start = 0;
  rest >> start;
  return start;
}

TEST_F(UserTimeoutTest, TheRunGoesOnWhenTheProcessThatForksItsChildrenDies) {
  for (const char* user : {"KIM", "LEE", "MAX"}) {
    inst_.MakeDirs(std::string("servers/SRV/SYS/OLD/USER/") + user);
  }
  WriteHostFile(inst_.Host("users.txt"),
                "ANN ANN\nHANG1 HANG1\nJOE JOE\nKIM KIM\nLEE LEE\nMAX MAX\n");
  const std::string report = inst_.Host("report.json");
  CliResult started = RunShell("(timeout -s KILL 120 " +
                               Command("--user-timeout 3 --jobs 1 --report " + ShellQuote(report)) +
                               " > " + ShellQuote(inst_.Host("out.txt")) + " 2>&1 & echo $!)");
  ASSERT_EQ(started.exitCode, 0);
  const pid_t outer = static_cast<pid_t>(std::stol(started.out));
  ASSERT_TRUE(WaitFor([&] { return HungPid() > 0; }, std::chrono::seconds(60)))
      << ReadHostFile(inst_.Host("out.txt"));
  // The run's parent is timeout's child; the process that forks the run's children is the
  // one of the parent's children that started first.
  std::vector<pid_t> outers = Children(outer);
  ASSERT_EQ(outers.size(), 1u);
  std::vector<pid_t> children = Children(outers.front());
  ASSERT_GE(children.size(), 2u);
  pid_t server = children.front();
  for (pid_t child : children) {
    if (StartTime(child) != 0 && StartTime(child) < StartTime(server)) server = child;
  }
  ASSERT_NE(server, HungPid());
  ASSERT_EQ(kill(server, SIGKILL), 0);

  ASSERT_TRUE(WaitFor([&] { return !Alive(outer); }, std::chrono::seconds(60)));
  const std::string out = ReadHostFile(inst_.Host("out.txt"));
  // Told once, whether the next request or the next reply met the dead process.
  EXPECT_NE(out.find("; the children are forked by this process from now on"), std::string::npos)
      << out;
  ExpectOnlyTheHungUserFailed(report, 3, 6, out);
}

}  // namespace
}  // namespace zvmig
