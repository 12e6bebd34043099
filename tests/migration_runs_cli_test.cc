// Running migrate again is safe: one run at a time (the run lock), a user migrated before is
// skipped and nothing of it is touched, a destination nobody recorded is not written into, and
// a run killed at any point and run again ends as one clean run would.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "migrate/fax_seq_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;
using ::testing::HasSubstr;

const std::string kZvmigBin = ZvmigBinary();

// Every regular file below root: relative path -> bytes, and the DOS attributes kept with it.
std::map<std::string, std::string> Tree(const std::string& root,
                                        const std::set<std::string>& leaveOut = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fsys::is_directory(root, ec)) return out;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fsys::relative(it->path(), root).string();
    if (leaveOut.count(rel) != 0) continue;
    char attr[64] = {};
    ssize_t n = getxattr(it->path().c_str(), "user.DOSATTRIB", attr, sizeof attr - 1);
    std::string a = n > 0 ? std::string(attr, static_cast<size_t>(n)) : "";
    if (it->is_directory()) {
      out[rel + "/"] = "attr=" + a;
    } else if (it->is_regular_file()) {
      out[rel] = ReadHostFile(it->path().string()) + "|attr=" + a;
    }
  }
  return out;
}

// The live registrations of the CAS registry: handle -> path (a SET not followed by a CLEAR
// of its handle). *sets counts the SET lines whose registration is still live, by handle.
std::map<int, std::string> LiveRegistrations(const std::string& registry,
                                             std::map<int, int>* liveSets = nullptr) {
  std::map<int, std::string> live;
  std::map<int, int> sets;
  std::istringstream in(registry);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, path;
    int handle = -1;
    fields >> word >> handle >> path;
    if (word == "SET") {
      live[handle] = path;
      ++sets[handle];
    } else if (word == "CLEAR") {
      live.erase(handle);
      sets.erase(handle);
    }
  }
  if (liveSets != nullptr) *liveSets = sets;
  return live;
}

// The generated sample in a scratch folder, and the commands run on it.
class Sample {
 public:
  explicit Sample(int users = 3) {
    dir_ = scratch_.Host("sample");
    CliResult s = RunShell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' sample '" + dir_ +
                           "' --users " + std::to_string(users) + " 2>&1");
    EXPECT_EQ(s.exitCode, 0) << s.out;
  }

  std::string Zvmig(const std::string& args) const {
    return "env -u ZVMIG_CONFIG '" + kZvmigBin + "' --config '" + dir_ + "/workstation.ini' " +
           args;
  }
  std::string MigrateLine(const std::string& more = "") const {
    return Zvmig(
        "migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW --new-home SYS:FAX --cas 0 "
        "--flag all --users '" +
        dir_ + "/users.txt' --report '" + dir_ + "/report.json' " + more);
  }
  CliResult Migrate(const std::string& more = "") const {
    return RunShell(MigrateLine(more) + " 2>&1");
  }

  std::string Old(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/OLD" + (rel.empty() ? "" : "/" + rel);
  }
  std::string New(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/NEW" + (rel.empty() ? "" : "/" + rel);
  }
  std::string Registry() const {
    std::error_code ec;
    return fsys::exists(dir_ + "/cas-registry.txt", ec) ? ReadHostFile(dir_ + "/cas-registry.txt")
                                                        : "";
  }
  std::string Seq() const { return ReadHostFile(New("CONTROL/FAX.SEQ")); }
  nlohmann::json Report() const {
    return nlohmann::json::parse(ReadHostFile(dir_ + "/report.json"), nullptr, false);
  }
  std::vector<nlohmann::json> Journal() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(ReadHostFile(New("CONTROL/ZVMIG.JNL")));
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  }
  // Old name -> new name, from the users file.
  std::vector<std::pair<std::string, std::string>> Users() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(ReadHostFile(dir_ + "/users.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string a, b;
      if (fields >> a >> b) out.emplace_back(a, b);
    }
    return out;
  }
  const std::string& dir() const { return dir_; }

 private:
  TestInstallation scratch_;
  std::string dir_;
};

// Everything a re-run must leave as it is.
struct State {
  std::map<std::string, std::string> newTree, oldTree;
  std::string seq, registry;
  bool operator==(const State&) const = default;
};

State StateOf(const Sample& s) {
  // The lock file names the run that holds it; the journal is compared on its own.
  return {Tree(s.New(), {"CONTROL/ZVMIG.LCK"}), Tree(s.Old()), s.Seq(), s.Registry()};
}

TEST(MigrationRunsTest, ASecondRunSkipsEveryUserAndChangesNothing) {
  Sample s;
  CliResult first = s.Migrate();
  ASSERT_EQ(first.exitCode, 0) << first.out;
  State before = StateOf(s);
  std::string journal = ReadHostFile(s.New("CONTROL/ZVMIG.JNL"));
  auto users = s.Users();
  ASSERT_EQ(users.size(), 3u);
  // One start and one end line a user, the end clean and naming what it took.
  auto lines = s.Journal();
  ASSERT_EQ(lines.size(), 2 * users.size());
  std::set<int> journalHandles;
  for (const auto& l : lines) {
    if (l["event"] != "end") continue;
    EXPECT_EQ(l["status"], 0) << l;
    EXPECT_EQ(l["problems"], 0) << l;
    EXPECT_GT(l["files"].get<int>(), 0) << l;
    for (int h : l["handles"]) EXPECT_TRUE(journalHandles.insert(h).second) << h;
  }
  std::set<int> live;
  for (const auto& [h, path] : LiveRegistrations(s.Registry())) live.insert(h);
  EXPECT_EQ(journalHandles, live);

  CliResult second = s.Migrate();
  EXPECT_EQ(second.exitCode, 0) << second.out;
  for (const auto& [oldName, newName] : users) {
    EXPECT_THAT(second.out, HasSubstr(oldName + " -> " + newName + ": migrated on "));
  }
  EXPECT_THAT(second.out, HasSubstr("; skipped"));
  EXPECT_THAT(second.out, HasSubstr("skipped:        3 (migrated before)"));
  nlohmann::json report = s.Report();
  EXPECT_EQ(report["skipped"].size(), 3u) << report.dump(2);
  EXPECT_EQ(report["migrated"], 0);
  EXPECT_TRUE(report["users"].empty());
  EXPECT_TRUE(StateOf(s) == before);
  EXPECT_EQ(ReadHostFile(s.New("CONTROL/ZVMIG.JNL")), journal);
}

TEST(MigrationRunsTest, AUserMigratedUnderAnotherNameIsRefused) {
  Sample s;
  ASSERT_EQ(s.Migrate().exitCode, 0);
  State before = StateOf(s);
  auto users = s.Users();
  std::string other;
  for (const auto& [a, b] : users) other += a + " " + b + "X\n";
  WriteHostFile(s.dir() + "/other.txt", other);
  CliResult r =
      RunShell(s.Zvmig("migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                       "--new-home SYS:FAX --cas 0 --flag all --users '" +
                       s.dir() + "/other.txt' 2>&1"));
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_THAT(r.out, HasSubstr(users[0].first + " is migrated already as " + users[0].second +
                               "; use --redo " + users[0].first));
  EXPECT_TRUE(StateOf(s) == before);
}

// Another process holds the lock as a run does, with the text a run writes.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool dies) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      struct flock lk {};
      lk.l_type = F_WRLCK;
      lk.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lk) != 0) _exit(3);
      std::string text = std::to_string(getpid()) + " testhost 2026-12-24T10:00:00+00:00\n";
      if (ftruncate(fd, 0) != 0 || write(fd, text.data(), text.size()) < 0) _exit(4);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(5);
      if (dies) _exit(0);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    if (dies) Reap();
  }
  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }
  pid_t pid() const { return pid_; }

 private:
  void Reap() {
    int ws;
    waitpid(pid_, &ws, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

struct LockCase {
  const char* name;
  const char* command;  // "migrate" or "migrate-user"
  bool holderDies;
  int exitCode;
};

class RunLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(RunLockTest, OneRunAtATime) {
  const LockCase& c = GetParam();
  Sample s;
  State before = StateOf(s);
  LockHolder holder(s.New("CONTROL/ZVMIG.LCK"), c.holderDies);
  std::string pid = std::to_string(holder.pid());
  CliResult r;
  if (std::string(c.command) == "migrate") {
    r = s.Migrate();
  } else {
    auto u = s.Users().front();
    r =
        RunShell(s.Zvmig("migrate-user --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                         "--new-home SYS:FAX --cas 0 --flag all " +
                         u.first + " " + u.second + " 2>&1"));
  }
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  const std::string message = "another migration of SRV/SYS:NEW is running (pid " + pid +
                              " on testhost since 2026-12-24T10:00:00+00:00)";
  if (c.exitCode == 2) {
    EXPECT_THAT(r.out, HasSubstr(message));
    EXPECT_TRUE(StateOf(s) == before);
  } else {
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("another migration")));
    // The run wrote its own text over the dead holder's.
    EXPECT_THAT(ReadHostFile(s.New("CONTROL/ZVMIG.LCK")), ::testing::Not(HasSubstr("testhost")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunLockTest,
    ::testing::Values(LockCase{"MigrateMeetsARun", "migrate", false, 2},
                      LockCase{"MigrateUserMeetsARun", "migrate-user", false, 2},
                      LockCase{"MigrateAfterItsHolderDied", "migrate", true, 0},
                      LockCase{"MigrateUserAfterItsHolderDied", "migrate-user", true, 0}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

TEST(MigrationRunsTest, TwoRunsAtOnceOneRunsTheOtherIsRefused) {
  Sample s;
  // The first run is held still (SIGSTOP) once it has started its first user, so the second
  // one surely meets it inside its run; then it goes on and finishes.
  std::string out = s.dir() + "/first.out";
  pid_t first = fork();
  if (first == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + s.MigrateLine() + " > '" + out + "' 2>&1").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while ((!fsys::exists(out, ec) || ReadHostFile(out).find("started ") == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(first, SIGSTOP), 0);
  CliResult second = s.Migrate();
  kill(first, SIGCONT);
  EXPECT_EQ(second.exitCode, 2) << second.out;
  EXPECT_THAT(second.out, HasSubstr("another migration of SRV/SYS:NEW is running (pid " +
                                    std::to_string(first) + " on "));
  int ws = 0;
  waitpid(first, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ReadHostFile(out);
}

TEST(MigrationRunsTest, ADestinationHoldingUnrecordedFilesIsNotWrittenInto) {
  Sample s;
  auto users = s.Users();
  const auto& [oldName, newName] = users[1];
  const std::string stranger = s.New("USER/" + newName + "/NOTES.TXT");
  WriteHostFile(stranger, "kept");
  std::string seqBefore = s.Seq();
  CliResult r = s.Migrate();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("not written into: 1"));
  EXPECT_THAT(r.out, HasSubstr("holds files that no migration run recorded; use --redo " + oldName +
                               " to replace it"));
  EXPECT_EQ(ReadHostFile(stranger), "kept");
  EXPECT_EQ(Tree(s.New("USER/" + newName)).size(), 1u);
  nlohmann::json report = s.Report();
  ASSERT_EQ(report["notWrittenInto"].size(), 1u) << report.dump(2);
  EXPECT_EQ(report["notWrittenInto"][0]["old"], oldName);
  EXPECT_EQ(report["migrated"], 2);
  // The user was not started: no journal line of it.
  for (const auto& l : s.Journal()) EXPECT_NE(l["old"], oldName) << l;
}

// The report is written when the run ends, whole: a run killed half-way leaves nothing of
// it (no report claiming users it did not finish, no file of the users' records), and the
// report of the run that ends is the exact pretty form of its JSON, its users in the order of
// the users file however their processes finished.
TEST(MigrationRunsTest, TheReportIsWrittenWholeAtTheEndAndNothingOfItBefore) {
  constexpr int kUsers = 8;
  Sample s(kUsers);
  const std::string reports = s.dir() + "/reports";
  fsys::create_directory(reports);
  auto line = [&] {
    return s.Zvmig(
        "migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW --new-home SYS:FAX --cas 0 "
        "--flag all --jobs 3 --users '" +
        s.dir() + "/users.txt' --report '" + reports + "/r.json'");
  };
  auto inReports = [&] {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(reports)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  auto ends = [&] {
    std::error_code ec;
    const std::string journal = s.New("CONTROL/ZVMIG.JNL");
    if (!fsys::exists(journal, ec)) return 0;
    std::string text = ReadHostFile(journal);
    int n = 0;
    for (size_t at = text.find("\"event\":\"end\""); at != std::string::npos;
         at = text.find("\"event\":\"end\"", at + 1)) {
      ++n;
    }
    return n;
  };

  pid_t run = fork();
  if (run == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + line() + " >/dev/null 2>&1").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int ws = 0;
  bool ended = false;
  while (ends() < 3) {
    if (waitpid(run, &ws, WNOHANG) == run) {
      ended = true;
      break;
    }
  }
  ASSERT_FALSE(ended) << "the run ended before it could be killed";
  EXPECT_THAT(inReports(), ::testing::IsEmpty()) << "while it runs";
  ASSERT_EQ(kill(run, SIGKILL), 0);
  ASSERT_EQ(waitpid(run, &ws, 0), run);
  EXPECT_THAT(inReports(), ::testing::IsEmpty()) << "once killed";

  // Run again: the users it finished are skipped, the others migrated and reported. The
  // killed run's user processes end when it dies, but the run lock is theirs until the last
  // has gone: a run started before that is refused as one running beside another.
  CliResult again;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    again = RunShell(line() + " 2>&1");
    if (again.exitCode != 2 || again.out.find("is running") == std::string::npos ||
        std::chrono::steady_clock::now() > until) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_THAT(inReports(), ::testing::ElementsAre("r.json"));
  const std::string text = ReadHostFile(reports + "/r.json");
  nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(report.is_object()) << text;
  EXPECT_EQ(text, report.dump(2) + "\n");
  std::vector<std::string> order;
  for (const auto& [oldName, newName] : s.Users()) order.push_back(oldName);
  std::vector<std::string> reported, skipped;
  for (const auto& u : report["users"]) reported.push_back(u["old"]);
  for (const auto& u : report["skipped"]) skipped.push_back(u["old"]);
  EXPECT_GE(skipped.size(), 3u);
  EXPECT_EQ(reported.size() + skipped.size(), order.size());
  // Every user once, the reported ones in the users file's order.
  std::vector<std::string> want;
  for (const auto& name : order) {
    if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) want.push_back(name);
  }
  EXPECT_EQ(reported, want);
  EXPECT_EQ(report["total"], kUsers);
  EXPECT_EQ(report["migrated"], reported.size());

  // A run with every user started reports them all, in order, in the same exact form.
  Sample all(kUsers);
  const std::string r2 = all.dir() + "/r.json";
  CliResult whole =
      RunShell(all.Zvmig("migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                         "--new-home SYS:FAX --cas 0 --flag all --jobs 4 --users '" +
                         all.dir() + "/users.txt' --report '" + r2 + "' 2>&1"));
  ASSERT_EQ(whole.exitCode, 0) << whole.out;
  const std::string text2 = ReadHostFile(r2);
  nlohmann::json report2 = nlohmann::json::parse(text2, nullptr, false);
  ASSERT_TRUE(report2.is_object()) << text2;
  EXPECT_EQ(text2, report2.dump(2) + "\n");
  std::vector<std::string> reported2;
  for (const auto& u : report2["users"]) reported2.push_back(u["old"]);
  EXPECT_EQ(reported2, order);
}

// Where the parent is killed: once the journal holds `count` lines of `event`.
struct KillCase {
  const char* name;
  const char* event;
  int count;
};

class KillTest : public ::testing::TestWithParam<KillCase> {};

constexpr int kKillUsers = 8;

// What one run leaves that a resumed run must reproduce.
struct Outcome {
  std::map<std::string, std::string> newTree, oldTree;
  std::set<int> seqBits;
  std::map<int, std::string> live;  // handle -> registered path
  std::map<int, int> liveSets;
};

Outcome OutcomeOf(const Sample& s) {
  Outcome o;
  o.newTree = Tree(s.New(), {"CONTROL/ZVMIG.LCK", "CONTROL/ZVMIG.JNL", "CONTROL/FAX.SEQ"});
  o.oldTree = Tree(s.Old());
  o.seqBits = BitsOf(s.Seq());
  o.live = LiveRegistrations(s.Registry(), &o.liveSets);
  return o;
}

TEST_P(KillTest, ARunKilledAndRunAgainEndsAsOneCleanRun) {
  const KillCase& c = GetParam();
  Sample clean(kKillUsers);
  const std::set<int> initialBits = BitsOf(clean.Seq());
  ASSERT_EQ(clean.Migrate().exitCode, 0);
  Outcome want = OutcomeOf(clean);

  // The run is killed once its journal holds the case's line. On a loaded machine a run can
  // end between two looks at its journal (the last user's process is quick); such an attempt
  // kills nothing, so it is made again on a fresh installation, a few times at most.
  std::unique_ptr<Sample> fresh;
  pid_t run = -1;
  int ws = 0;
  bool ended = true;
  for (int attempt = 0; attempt < 5 && ended; ++attempt) {
    fresh = std::make_unique<Sample>(kKillUsers);
    run = fork();
    if (run == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + fresh->MigrateLine() + " >/dev/null 2>&1").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string journal = fresh->New("CONTROL/ZVMIG.JNL");
    auto seen = [&] {
      std::error_code ec;
      if (!fsys::exists(journal, ec)) return 0;
      std::string text = ReadHostFile(journal);
      int n = 0;
      for (size_t at = text.find(std::string("\"event\":\"") + c.event + "\"");
           at != std::string::npos;
           at = text.find(std::string("\"event\":\"") + c.event + "\"", at + 1)) {
        ++n;
      }
      return n;
    };
    ended = false;
    while (seen() < c.count) {
      if (waitpid(run, &ws, WNOHANG) == run) {
        ended = true;
        break;
      }
    }
  }
  ASSERT_FALSE(ended) << "the run ended before it could be killed, five times";
  Sample& s = *fresh;
  ASSERT_EQ(kill(run, SIGKILL), 0);
  ASSERT_EQ(waitpid(run, &ws, 0), run);
  ASSERT_TRUE(WIFSIGNALED(ws));

  // The users the killed run's journal says ended cleanly: each has all its files, as the
  // clean run left them, and is skipped by the next run; every other user is migrated again.
  std::set<std::string> done;
  for (const auto& l : s.Journal()) {
    if (!l.is_object()) continue;
    if (l["event"] == "end" && l["status"] == 0 && l["problems"] == 0) {
      done.insert(l["old"].get<std::string>());
    } else if (l["event"] == "start") {
      done.erase(l["old"].get<std::string>());
    }
  }
  if (std::string(c.event) == "end") {
    EXPECT_GE(done.size(), static_cast<size_t>(c.count));
  }
  std::set<std::string> rest;
  for (const auto& [oldName, newName] : s.Users()) {
    if (done.count(oldName) == 0) {
      rest.insert(oldName);
      continue;
    }
    const std::string dest = "USER/" + newName;
    EXPECT_FALSE(Tree(s.New(dest)).empty()) << oldName;
    EXPECT_TRUE(Tree(s.New(dest)) == Tree(clean.New(dest))) << oldName << "'s files differ";
  }

  CliResult again = s.Migrate();
  EXPECT_EQ(again.exitCode, 0) << again.out;
  std::set<std::string> skipped, migrated;
  const nlohmann::json report = s.Report();
  ASSERT_TRUE(report.is_object()) << again.out;
  for (const auto& u : report["skipped"]) skipped.insert(u["old"].get<std::string>());
  for (const auto& u : report["users"]) migrated.insert(u["old"].get<std::string>());
  EXPECT_EQ(skipped, done);
  EXPECT_EQ(migrated, rest);
  Outcome got = OutcomeOf(s);
  EXPECT_EQ(got.newTree.size(), want.newTree.size());
  for (const auto& [path, bytes] : want.newTree) {
    auto it = got.newTree.find(path);
    ASSERT_NE(it, got.newTree.end()) << path << " missing";
    EXPECT_TRUE(it->second == bytes) << path << " differs";
  }
  for (const auto& [path, bytes] : got.newTree) {
    EXPECT_EQ(want.newTree.count(path), 1u) << path << " left over";
  }
  EXPECT_TRUE(got.oldTree == want.oldTree);
  // Every handle in use is used by a migrated file and registered once; none is lost.
  std::set<int> registered;
  for (const auto& [h, path] : got.live) {
    registered.insert(h);
    EXPECT_EQ(got.liveSets[h], 1) << h;
  }
  std::set<int> taken;
  for (int b : got.seqBits) {
    if (initialBits.count(b) == 0) taken.insert(b);
  }
  EXPECT_EQ(taken, registered);
  EXPECT_EQ(got.seqBits, want.seqBits);
  EXPECT_EQ(got.live, want.live);
}

INSTANTIATE_TEST_SUITE_P(Points, KillTest,
                         ::testing::Values(KillCase{"AtTheFirstStart", "start", 1},
                                           KillCase{"AfterTheFirstEnd", "end", 1},
                                           KillCase{"AtTheThirdStart", "start", 3},
                                           KillCase{"AfterTheFifthEnd", "end", 5},
                                           KillCase{"AtTheLastStart", "start", kKillUsers}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zvmig::testing
