// zvmig migrate end to end: every problem a user's load logs is counted for that user (also
// with several jobs), files and folders passed over are named, and an interrupted run still
// writes a summary and a report that say who finished, who was cut short and who was not
// started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kHomes = {"--server", "SRV",     "--old-home", "SYS:OLD",
                                         "--tmp",    "SYS:TMP", "--new-home", "SYS:NEW"};

std::vector<std::string> MigrateArgs(const TestInstallation& inst, std::vector<std::string> more) {
  std::vector<std::string> a = {"migrate"};
  a.insert(a.end(), kHomes.begin(), kHomes.end());
  a.insert(a.end(), more.begin(), more.end());
  a.push_back("--report");
  a.push_back(inst.Host("report.json"));
  return a;
}

nlohmann::json Report(const TestInstallation& inst) {
  return nlohmann::json::parse(ReadHostFile(inst.Host("report.json")), nullptr, false);
}

const nlohmann::json* UserIn(const nlohmann::json& report, const std::string& old) {
  for (const auto& u : report["users"]) {
    if (u["old"] == old) return &u;
  }
  return nullptr;
}

std::string OldUser(const std::string& user, const std::string& rel) {
  return "servers/SRV/SYS/OLD/USER/" + user + "/" + rel;
}

struct ProblemCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative to OLD/USER
  std::vector<std::string> dirs;                           // folders under OLD/USER
  std::vector<std::string> options;
  int exitCode;
  std::vector<std::string> outLines;  // each must appear on standard output
  std::vector<std::string> errLines;  // each must appear on standard error
  std::vector<std::string> absent;    // must not appear on standard output
  // Files already in the destination (under TMP/USER), made read-only: a re-run meets them.
  std::vector<std::pair<std::string, std::string>> readOnlyDest = {};
  // Entries under OLD/USER given the DOS hidden bit.
  std::vector<std::string> hidden = {};
  // "reason|path end" that JOE's passedOver in the report must hold.
  std::vector<std::string> reportPassed = {};
};

class MigrateProblemsTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(MigrateProblemsTest, GivesItsCountedProblem) {
  const ProblemCase& c = GetParam();
  TestInstallation inst;
  for (const auto& [rel, bytes] : c.files) inst.Write("servers/SRV/SYS/OLD/USER/" + rel, bytes);
  for (const auto& d : c.dirs) inst.MakeDirs("servers/SRV/SYS/OLD/USER/" + d);
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  for (const auto& [rel, bytes] : c.readOnlyDest) {
    inst.Write("servers/SRV/SYS/TMP/USER/" + rel, bytes);
    ASSERT_EQ(chmod(inst.Host("servers/SRV/SYS/TMP/USER/" + rel).c_str(), 0444), 0);
  }
  for (const auto& rel : c.hidden) {
    const std::string host = inst.Host("servers/SRV/SYS/OLD/USER/" + rel);
    const std::string bits = rel.find('.') == std::string::npos ? "0x12" : "0x2";
    ASSERT_EQ(setxattr(host.c_str(), "user.DOSATTRIB", bits.data(), bits.size(), 0), 0) << rel;
  }
  CliResult r = RunZvmig(inst, MigrateArgs(inst, c.options));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  for (const auto& line : c.outLines) EXPECT_THAT(r.out, HasSubstr(line)) << r.err;
  for (const auto& line : c.errLines) EXPECT_THAT(r.err, HasSubstr(line)) << r.out;
  for (const auto& line : c.absent) EXPECT_THAT(r.out, Not(HasSubstr(line)));
  nlohmann::json report = Report(inst);
  ASSERT_TRUE(report.is_object()) << "no report";
  for (const auto& want : c.reportPassed) {
    const size_t bar = want.find('|');
    const std::string tail = want.substr(bar + 1);
    const nlohmann::json* joe = UserIn(report, "JOE");
    ASSERT_NE(joe, nullptr);
    bool found = false;
    for (const auto& p : (*joe)["passedOver"][want.substr(0, bar)]) {
      const std::string path = p.get<std::string>();
      found = found || (path.size() >= tail.size() &&
                        path.compare(path.size() - tail.size(), tail.size(), tail) == 0);
    }
    EXPECT_TRUE(found) << want << " in " << (*joe)["passedOver"].dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MigrateProblemsTest,
    ::testing::Values(
        ProblemCase{"CleanUser",
                    {{"JOE/A.FXD", "fax"}, {"JOE/B.PB", "book"}},
                    {},
                    {"--flag", "files"},
                    0,
                    {"users migrated: 1 of 1\n", "[1/1] JOE: status 0, 2 files"},
                    {},
                    {"problems", "passed over"}},
        // A routing file of a length no routing file has: logged, the walk goes on, status 0.
        ProblemCase{"BadRoutingFileLogged",
                    {{"JOE/A.FXD", "fax"}, {"JOE/R1.RCF", "short"}},
                    {},
                    {"--flag", "config,files"},
                    1,
                    {"migrated with problems: 1 users, 1 problems, see ", "1 problems"},
                    {"zvmig: migrate: JOE: 1 problem logged, first: Bad routing file "
                     "[SRV/SYS:OLD/USER/JOE/R1.RCF]: 5 bytes."},
                    {"users migrated: 1 of 1"}},
        ProblemCase{"FilesPassedOverAreNamed",
                    {{"JOE/A.FXD", "fax"}, {"JOE/NOTES.TXT", "t"}, {"JOE/Long name.fxd", "x"}},
                    {},
                    {"--flag", "files"},
                    0,
                    {"passed over:    2 files (no rule for the kind: 1, not a DOS name: 1)",
                     "users migrated: 1 of 1"},
                    {},
                    {"problems"},
                    {},
                    {},
                    {"no rule for the kind|SRV/SYS:OLD/USER/JOE/NOTES.TXT",
                     "not a DOS name|/USER/JOE/Long name.fxd"}},
        // The walk's status is that of its last entry: a read-only destination met earlier
        // used to leave status 0 and nothing counted.
        // Files in the destination that no run recorded: the user is not written into.
        ProblemCase{"UnrecordedDestinationOnARerun",
                    {{"JOE/A.FXD", "new"}, {"JOE/B.FXD", "new"}},
                    {},
                    {"--flag", "files"},
                    1,
                    {"not written into: 1\n    JOE: SRV/SYS:TMP/USER/JOE holds files that no "
                     "migration run recorded; use --redo JOE to replace it\n",
                     "users migrated: 0 of 1"},
                    {},
                    {"users migrated: 1 of 1", "Failed to open file"},
                    {{"JOE/A.FXD", "old"}}},
        ProblemCase{
            "HiddenFileAndHiddenUserFolder",
            {{"JOE/A.FXD", "fax"}, {"JOE/SECRET.FXD", "s"}, {"OLDJOE/A.FXD", "o"}},
            {},
            {"--flag", "files"},
            1,
            {"passed over:    1 files (hidden: 1)",
             "folders under USER not migrated: 1\n    OLDJOE: hidden\n", "users migrated: 1 of 1"},
            {"zvmig: migrate: folder OLDJOE under USER not migrated: hidden"},
            {"problems"},
            {},
            {"JOE/SECRET.FXD", "OLDJOE"},
            {"hidden|/USER/JOE/SECRET.FXD"}},
        ProblemCase{"UserFolderNotADosName",
                    {{"JOE/A.FXD", "fax"}},
                    {"Bad Name"},
                    {"--flag", "files"},
                    1,
                    {"folders under USER not migrated: 1\n    Bad Name: not a DOS name\n"},
                    {"zvmig: migrate: folder Bad Name under USER not migrated: not a DOS name"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two users run at once and both log problems: each problem is counted for its own user.
TEST(MigrateAttributionTest, ProblemsOfUsersRunningAtOnceStayWithTheirUser) {
  TestInstallation inst;
  const std::vector<std::string> users = {"ANN", "BOB", "CAT", "DAN"};
  for (size_t i = 0; i < users.size(); ++i) {
    for (int f = 0; f < 40; ++f)
      inst.Write(OldUser(users[i], "F" + std::to_string(f) + ".FXD"), "x");
    // ANN one bad routing file, BOB two, CAT three, DAN none.
    for (size_t k = 0; k < i && users[i] != "DAN"; ++k) {
      inst.Write(OldUser(users[i], "R" + std::to_string(k) + ".RCF"), "bad");
    }
  }
  inst.Write(OldUser("ANN", "R9.RCF"), "bad");
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  CliResult r = RunZvmig(inst, MigrateArgs(inst, {"--flag", "config,files", "--jobs", "4"}));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  nlohmann::json report = Report(inst);
  ASSERT_TRUE(report.is_object()) << r.out;
  const std::vector<size_t> want = {1, 1, 2, 0};
  for (size_t i = 0; i < users.size(); ++i) {
    const nlohmann::json* u = UserIn(report, users[i]);
    ASSERT_NE(u, nullptr) << users[i];
    EXPECT_EQ((*u)["problems"].size(), want[i]) << users[i] << ": " << (*u)["problems"].dump();
    for (const auto& p : (*u)["problems"]) {
      EXPECT_THAT(p.get<std::string>(), HasSubstr("/USER/" + users[i] + "/")) << users[i];
    }
    EXPECT_EQ((*u)["destination"], "SRV/SYS:TMP/USER/" + users[i]);
  }
  EXPECT_EQ(report["problems"], 4);
  EXPECT_EQ(report["usersWithProblems"], 3);
  EXPECT_THAT(r.out, HasSubstr("migrated with problems: 3 users, 4 problems, see "));
  for (const char* key : {"version", "configuration", "options", "started", "ended"}) {
    EXPECT_TRUE(report.contains(key)) << key;
  }
  EXPECT_EQ(report["configuration"], inst.configPath());
  EXPECT_THAT(report["started"].get<std::string>(),
              ::testing::MatchesRegex(
                  "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}"));
}

// So many users that their records in the report outgrow what the command holds before it
// writes them out, and are read back in several pieces, in another order than they were
// written (several users run at once): each user's record is still its own, in name order.
TEST(MigrateReportTest, EachUsersRecordIsItsOwnWhenTheRecordsComeBackInPieces) {
  TestInstallation inst;
  constexpr int kUsers = 450;
  auto name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "U%04d", i);
    return std::string(text);
  };
  // User i has i % 23 + 1 files that are copied and i % 17 that are passed over, whose paths
  // make up most of its record.
  auto copied = [](int i) { return i % 23 + 1; };
  auto passed = [](int i) { return i % 17; };
  for (int i = 0; i < kUsers; ++i) {
    for (int k = 0; k < copied(i) + passed(i); ++k) {
      char file[16];
      std::snprintf(file, sizeof file, k < copied(i) ? "F%02d.FXD" : "P%02d.XYZ", k);
      inst.Write(OldUser(name(i), file), name(i));
    }
  }
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  CliResult r = RunZvmig(inst, MigrateArgs(inst, {"--flag", "files", "--jobs", "8"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  nlohmann::json report = Report(inst);
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["users"].size(), static_cast<size_t>(kUsers));
  for (int i = 0; i < kUsers; ++i) {
    const nlohmann::json& u = report["users"][static_cast<size_t>(i)];
    SCOPED_TRACE(name(i));
    EXPECT_EQ(u["old"], name(i));
    EXPECT_EQ(u["files"], copied(i));
    EXPECT_EQ(u["bytes"], copied(i) * 5);
    const nlohmann::json left =
        u["passedOver"].value("no rule for the kind", nlohmann::json::array());
    ASSERT_EQ(left.size(), static_cast<size_t>(passed(i))) << u["passedOver"].dump();
    for (const auto& path : left) {
      EXPECT_THAT(path.get<std::string>(), HasSubstr("/USER/" + name(i) + "/P"));
    }
  }
}

// Runs zvmig with standard output on a pipe read line by line; at each line that begins with
// a trigger the next signal is sent.
struct Interrupted {
  int exitCode = -1;
  std::string out;
};

Interrupted RunAndSignal(const TestInstallation& inst, std::vector<std::string> args,
                         const std::vector<std::pair<std::string, int>>& triggers) {
  Interrupted result;
  args.insert(args.begin(), {ZvmigBinary(), "--config", inst.configPath()});
  int fds[2];
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  size_t next = 0;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, in) > 0) {
    result.out += line;
    if (next < triggers.size() && std::string(line).rfind(triggers[next].first, 0) == 0) {
      kill(pid, triggers[next].second);
      ++next;
    }
  }
  free(line);
  fclose(in);
  int ws = 0;
  waitpid(pid, &ws, 0);
  result.exitCode = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return result;
}

struct SignalCase {
  const char* name;
  int signo;
  bool second;  // a second signal once the first is acknowledged
  int exitCode;
};

class InterruptTest : public ::testing::TestWithParam<SignalCase> {};

// BIG is slow by its thousands of files: the signal is sent the moment its start is printed,
// and the second one the moment the first is acknowledged, long before its walk could end.
TEST_P(InterruptTest, LeavesAReportOfWhoFinishedWhoWasCutShortAndWhoWasNotStarted) {
  const SignalCase& c = GetParam();
  TestInstallation inst;
  inst.Write(OldUser("AAA", "A.FXD"), "a");
  for (int f = 0; f < 3000; ++f) inst.Write(OldUser("BIG", "F" + std::to_string(f) + ".FXD"), "b");
  inst.Write(OldUser("CCC", "C.FXD"), "c");
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  std::vector<std::pair<std::string, int>> triggers = {{"started BIG", c.signo}};
  if (c.second) triggers.push_back({"interrupted by", c.signo});
  Interrupted r =
      RunAndSignal(inst, MigrateArgs(inst, {"--flag", "files", "--jobs", "1"}), triggers);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  EXPECT_THAT(r.out, HasSubstr("interrupted:    by "));
  nlohmann::json report = Report(inst);
  ASSERT_TRUE(report.is_object()) << r.out;
  auto names = [](const nlohmann::json& list) {
    std::vector<std::string> v;
    for (const auto& u : list) v.push_back(u["old"].get<std::string>());
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(report["notStarted"]), V{"CCC"});
  if (c.second) {
    EXPECT_EQ(names(report["finished"]), V{"AAA"});
    EXPECT_EQ(names(report["cutShort"]), V{"BIG"});
    EXPECT_THAT(r.out, HasSubstr("cut short:      1 BIG\n"));
  } else {
    EXPECT_EQ(names(report["finished"]), (V{"AAA", "BIG"}));
    EXPECT_TRUE(report["cutShort"].empty());
    const nlohmann::json* big = UserIn(report, "BIG");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ((*big)["files"], 3000);  // it ran to its end
  }
  EXPECT_FALSE(report["interrupted"].is_null());
  EXPECT_THAT(r.out, HasSubstr("not started:    1 CCC\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SignalCase{"SigintTwice", SIGINT, true, 130},
                                           SignalCase{"SigtermOnce", SIGTERM, false, 143},
                                           SignalCase{"SighupOnce", SIGHUP, false, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that goes away after the first line does not end the run: the report and the log
// are still written.
TEST(ClosedOutputTest, RunGoesOnAndWritesTheReport) {
  TestInstallation inst;
  for (const char* u : {"AAA", "BBB", "CCC"}) inst.Write(OldUser(u, "A.FXD"), "a");
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  std::string line = ShellQuote(ZvmigBinary()) + " --config " + ShellQuote(inst.configPath());
  for (const auto& a : MigrateArgs(inst, {"--flag", "files"})) line += " " + ShellQuote(a);
  CliResult r = RunShell(line + " | head -c 1 >/dev/null");
  nlohmann::json report = Report(inst);
  ASSERT_TRUE(report.is_object()) << r.err;
  EXPECT_EQ(report["migrated"], 3);
  EXPECT_THAT(LogLines(inst.Log()), HasSubstr("src: CCC\n"));
}

// On a terminal the progress line is redrawn in place: it must never be wider than the
// terminal, or \r would redraw only its last row. ANN's problem forces a redraw while two
// users are still to come, so rate and time left are on it.
TEST(ProgressLineTest, FitsTheTerminalAndShowsRateAndTimeLeft) {
  struct Case {
    unsigned short columns;
    const char* shown;  // must be on some progress line
  };
  const Case cases[] = {{200, "users/min  left ~"}, {40, "users 1/3"}, {20, "users 1/3"}};
  for (const Case& c : cases) {
    TestInstallation inst;
    inst.Write(OldUser("ANN", "R1.RCF"), "bad");
    inst.Write(OldUser("BOB", "A.FXD"), "b");
    inst.Write(OldUser("CAT", "A.FXD"), "c");
    inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_col = c.columns;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    std::vector<std::string> args = {ZvmigBinary(), "--config", inst.configPath()};
    for (const auto& a : MigrateArgs(inst, {"--flag", "config,files", "--jobs", "1"})) {
      args.push_back(a);
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(slave, STDOUT_FILENO);
      close(master);
      close(slave);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(slave);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(master);
    int ws2 = 0;
    waitpid(pid, &ws2, 0);
    EXPECT_EQ(WEXITSTATUS(ws2), 1) << out;
    // Split at \r and line ends; drop the erase-line sequence.
    bool seen = false;
    size_t lines = 0;
    std::string piece;
    auto check = [&](std::string text) {
      for (size_t at; (at = text.find("\033[K")) != std::string::npos;) text.erase(at, 3);
      if (text.rfind("users ", 0) != 0) return;
      ++lines;
      EXPECT_LT(text.size(), c.columns) << c.columns << ": [" << text << "]";
      if (text.find(c.shown) != std::string::npos) seen = true;
    };
    for (char ch : out) {
      if (ch == '\r' || ch == '\n') {
        check(piece);
        piece.clear();
      } else {
        piece += ch;
      }
    }
    check(piece);
    EXPECT_GT(lines, 0u) << out;
    EXPECT_TRUE(seen) << c.columns << ": " << out;
  }
}

}  // namespace
}  // namespace zvmig::testing
