// migrate --dry-run: it writes nothing anywhere, and what it says a run would do is what the
// run then does (files per kind, documents and event handles per user), on the sample and on
// trees made to trip the walk; problems a run would meet are told with exit 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/coding.h"
#include "docstore/testing/docstore_builders.h"
#include "migrate/fax_seq_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;
using ::testing::HasSubstr;

const std::string kZvmigBin = ZvmigBinary();

// Everything below root as it stands: every entry's type, size, bytes, mode, modification
// time and extended attributes (the DOS attributes among them).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream e;
    e << "mode=" << std::oct << st.st_mode << std::dec << " size=" << st.st_size
      << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      char value[4096];
      ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
      e << " " << (names + at) << "=" << std::string(value, v > 0 ? static_cast<size_t>(v) : 0);
    }
    if (S_ISREG(st.st_mode)) e << " bytes=" << ReadHostFile(path);
    out[fsys::relative(it->path(), root).string()] = e.str();
  }
  return out;
}

// A generated sample; each test changes it to craft the tree it needs.
class Sample {
 public:
  explicit Sample(int users = 3) : dir_(scratch_.Host("sample")) {
    CliResult s = RunShell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' sample '" + dir_ +
                           "' --users " + std::to_string(users) + " 2>&1");
    EXPECT_EQ(s.exitCode, 0) << s.out;
  }
  CliResult Migrate(const std::string& more = "") const {
    return RunShell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' --config '" + dir_ +
                    "/workstation.ini' migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                    "--new-home SYS:FAX --users '" +
                    dir_ + "/users.txt' " + more + " 2>&1");
  }
  std::string Old(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/OLD/" + rel;
  }
  std::string New(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/NEW/" + rel;
  }
  const std::string& dir() const { return dir_; }
  // A second copy of the whole installation, extended attributes and times kept, in which
  // the real run goes.
  std::string CopyTo(const std::string& name) const {
    const std::string to = scratch_.Host(name);
    CliResult c = RunShell("cp -a '" + dir_ + "' '" + to + "' 2>&1");
    EXPECT_EQ(c.exitCode, 0) << c.out;
    return to;
  }

 private:
  TestInstallation scratch_;
  std::string dir_;
};

CliResult MigrateIn(const std::string& dir, const std::string& more) {
  return RunShell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' --config '" + dir +
                  "/workstation.ini' migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                  "--new-home SYS:FAX --users '" +
                  dir + "/users.txt' " + more + " 2>&1");
}

nlohmann::json ReadJson(const std::string& path) {
  return nlohmann::json::parse(ReadHostFile(path), nullptr, false);
}

// Event handles each user's run took, from the journal's end lines.
std::map<std::string, size_t> HandlesByUser(const std::string& dir) {
  std::map<std::string, size_t> out;
  std::istringstream in(ReadHostFile(dir + "/servers/SRV/SYS/NEW/CONTROL/ZVMIG.JNL"));
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j["event"] == "end") out[j["old"]] = j["handles"].size();
  }
  return out;
}

// Runs the dry run in s and the real run in a copy of it; expects the plan's counts per user
// to be the run's. Returns the dry run's result.
CliResult PlanAndRun(const Sample& s, const std::string& name) {
  const std::string copy = s.CopyTo(name);
  const std::string plan = s.dir() + "-plan.json";
  CliResult dry = s.Migrate("--dry-run --report '" + plan + "'");
  CliResult run = MigrateIn(copy, "--report '" + copy + "/run.json'");
  nlohmann::json p = ReadJson(plan);
  nlohmann::json r = ReadJson(copy + "/run.json");
  EXPECT_TRUE(p.is_object()) << dry.out;
  EXPECT_TRUE(r.is_object()) << run.out;
  if (!p.is_object() || !r.is_object()) return dry;
  EXPECT_EQ(p["dryRun"], true);
  std::map<std::string, nlohmann::json> ran;
  for (const auto& u : r["users"]) ran[u["old"]] = u;
  const auto handles = HandlesByUser(copy);
  for (const auto& u : p["users"]) {
    const std::string old = u["old"];
    SCOPED_TRACE("user " + old);
    EXPECT_EQ(ran.count(old), 1u) << run.out;
    if (ran.count(old) != 1) continue;
    EXPECT_EQ(u["kinds"], ran[old]["kinds"]) << dry.out << run.out;
    EXPECT_EQ(u["documents"], ran[old]["documents"]);
    EXPECT_EQ(u["files"], ran[old]["files"]);
    EXPECT_EQ(u["handles"].get<size_t>(), handles.at(old));
    // Each loss the plan foresees is one the run counts, and each file it passes over is one
    // the run lists, for the same reason.
    EXPECT_EQ(u["problems"].size(), ran[old]["problems"].size())
        << u["problems"].dump(1) << ran[old]["problems"].dump(1);
    std::map<std::string, size_t> planned, passed;
    for (const auto& [reason, paths] : u["passedOver"].items()) planned[reason] = paths.size();
    for (const auto& [reason, paths] : ran[old]["passedOver"].items())
      passed[reason] = paths.size();
    EXPECT_EQ(planned, passed) << u["passedOver"].dump(1) << ran[old]["passedOver"].dump(1);
  }
  EXPECT_EQ(p["filesPerKind"], r["filesPerKind"]);
  // A run the plan calls clean is clean, and one it calls not clean is not.
  EXPECT_EQ(run.exitCode, dry.exitCode) << dry.out << run.out;
  return dry;
}

TEST(DryRunTest, OnTheSampleItChangesNothingAndCountsWhatTheRunDoes) {
  Sample s;
  const auto before = Snapshot(s.dir());
  const std::string report = s.dir() + "-dry.json";
  CliResult dry = s.Migrate("--dry-run --report '" + report + "'");
  EXPECT_EQ(dry.exitCode, 0) << dry.out;
  EXPECT_EQ(Snapshot(s.dir()), before);  // no lock file, journal, log, FAX.SEQ or attribute
  EXPECT_THAT(dry.out, HasSubstr("the run would be clean"));
  nlohmann::json p = ReadJson(report);
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["dryRun"], true);
  EXPECT_EQ(p["clean"], true);
  EXPECT_GT(p["eventHandles"]["needed"].get<int>(), 0);
  EXPECT_GT(p["documents"].get<int>(), 0);
  EXPECT_GT(p["space"]["free"].get<uint64_t>(), 0u);

  // The short option is the same dry run.
  CliResult shortForm = s.Migrate("-n");
  EXPECT_EQ(shortForm.exitCode, 0) << shortForm.out;
  EXPECT_EQ(Snapshot(s.dir()), before);

  CliResult again = PlanAndRun(s, "run");
  EXPECT_EQ(again.exitCode, 0) << again.out;
}

TEST(DryRunTest, AfterARunItNamesTheUsersTheJournalSkipsAndRedoes) {
  Sample s;
  CliResult run = s.Migrate();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const auto before = Snapshot(s.dir());
  const std::string report = s.dir() + "-dry.json";
  CliResult dry = s.Migrate("--dry-run --redo JOE --report '" + report + "'");
  EXPECT_EQ(dry.exitCode, 0) << dry.out;
  EXPECT_EQ(Snapshot(s.dir()), before);
  nlohmann::json p = ReadJson(report);
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["skipped"].size(), 2u);
  ASSERT_EQ(p["redone"].size(), 1u);
  EXPECT_EQ(p["redone"][0]["old"], "JOE");
  for (const auto& u : p["users"]) {
    EXPECT_EQ(u["plan"], u["old"] == "JOE" ? "redo" : "skip");
  }
}

TEST(DryRunTest, AHeldRunLockIsARefusalAsForMigrate) {
  Sample s;
  const std::string lockPath = s.New("CONTROL/ZVMIG.LCK");
  WriteHostFile(lockPath, "4242 elsewhere 2026-12-24T00:00:00+00:00\n");
  int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
  const auto before = Snapshot(s.dir());
  CliResult dry = s.Migrate("--dry-run");
  close(fd);
  EXPECT_EQ(dry.exitCode, 2) << dry.out;
  EXPECT_THAT(dry.out, HasSubstr("pid 4242 on elsewhere"));
  EXPECT_EQ(Snapshot(s.dir()), before);
}

// Trees made to trip the walk: the plan's counts stay the run's, and the exit code tells
// whether the run would be clean.
// JOE's first transmit descriptor names FANB.FXD 20 times and then its second page; FANB
// names FANC.FXD 20 times, FANC the first page: 421 descriptors, of which a document reads
// 256 (the root, B1..B12 with their C's, B13 and two of its C's); 18 C's and B14..B20 are cut.
constexpr int kFanCut = 25;
void MakeDescriptorFan(const Sample& s) {
  std::vector<Piece> root(20, Piece{0, "FANB.FXD"});
  root.push_back({1, "TX0001P2.PCX"});
  WriteHostFile(s.Old("USER/JOE/TX0001.FXD"), DescriptorBytes(root));
  WriteHostFile(s.Old("USER/JOE/FANB.FXD"),
                DescriptorBytes(std::vector<Piece>(20, Piece{0, "FANC.FXD"})));
  WriteHostFile(s.Old("USER/JOE/FANC.FXD"), DescriptorBytes({{1, "TX0001P1.PCX"}}));
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The dry run tells each descriptor the run will not read, and the run logs the same ones.
TEST(DryRunTest, ADescriptorFanIsCutAtTheSameDescriptorInThePlanAndTheRun) {
  Sample s;
  MakeDescriptorFan(s);
  const std::string copy = s.CopyTo("run");
  CliResult dry = s.Migrate("--dry-run");
  EXPECT_EQ(dry.exitCode, 1) << dry.out;
  EXPECT_EQ(Occurrences(dry.out, "FANC.FXD past 256 descriptors for one document; not read"), 18u)
      << dry.out;
  EXPECT_EQ(Occurrences(dry.out, "FANB.FXD past 256 descriptors for one document; not read"), 7u)
      << dry.out;
  CliResult run = MigrateIn(copy, "");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  const std::string log = ReadHostFile(copy + "/c/WINDOWS/FAXINST.LOG");
  EXPECT_EQ(Occurrences(log, "FANC.FXD] past 256 descriptors for one document; not read"), 18u);
  EXPECT_EQ(Occurrences(log, "FANB.FXD] past 256 descriptors for one document; not read"), 7u);
  EXPECT_EQ(Occurrences(log, "] past 256 descriptors"), static_cast<size_t>(kFanCut));
  // The root's last entry is a page: the document is made from the 242 pages read and it.
  EXPECT_NE(log.find("00000001.DCX](243)"), std::string::npos) << log.substr(0, 4000);
}

struct Craft {
  const char* name;
  std::function<void(const Sample&)> make;
  int exitCode;
  const char* said;  // in the dry run's output
};

void Symlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

void SetFaxSeqFree(const Sample& s, int freeHandles) {
  std::string seq = ReadHostFile(s.New("CONTROL/FAX.SEQ"));
  for (size_t i = fax_seq::kBitmapOffset + fax_seq::kFirstAllocatableByte; i < seq.size(); ++i) {
    seq[i] = static_cast<char>(0xFF);
  }
  for (int h = 0; h < freeHandles; ++h) {
    const int handle = 8 * 100 + h;
    seq[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(handle)] &=
        static_cast<char>(~(1 << fax_seq::BitOf(handle)));
  }
  WriteHostFile(s.New("CONTROL/FAX.SEQ"), seq);
}

TEST(DryRunTest, CraftedTreesCountAsTheRunAndTellItsProblems) {
  const Craft crafts[] = {
      {"hostile walk",
       [](const Sample& s) {
         // Links, a name no DOS client sees, a folder marked archive, lists and a second
         // schedule table in a subfolder, an .FLR below it.
         // (relative targets, so that the copy the run goes in links within itself)
         Symlink("../ANN", s.Old("USER/JOE/ANNLINK"));
         Symlink("../../COVER/COVER1.PCX", s.Old("USER/JOE/OUT.FXD"));
         Symlink("DIAL.COD", s.Old("USER/JOE/IN.COD"));
         WriteHostFile(s.Old("USER/JOE/longer-than-dos.FXD"), "x");
         fsys::create_directories(s.Old("USER/JOE/SUB/DEEP"));
         WriteHostFile(s.Old("USER/JOE/SUB/KXSCH.DBF"), ReadHostFile(s.Old("USER/JOE/KXSCH.DBF")));
         WriteHostFile(s.Old("USER/JOE/SUB/DEEP/PLAN.FLR"), "plan");
         fsys::copy_file(s.Old("USER/JOE/RECEIVE.FXL"), s.Old("USER/ANN/ARCHIVE/RECEIVE.FXL"));
         fsys::create_directories(s.Old("USER/JOE/ARCH"));
         WriteHostFile(s.Old("USER/JOE/ARCH/A.PB"), "pb");
         ASSERT_EQ(setxattr(s.Old("USER/JOE/ARCH").c_str(), "user.DOSATTRIB", "0x30", 4, 0), 0);
       },
       0, "link to a folder"},
      {"referenced file missing", [](const Sample& s) { fsys::remove(s.Old("COVER/COVER1.PCX")); },
       1, "cannot be opened, not converted"},
      {"pages of a transmit document missing",
       [](const Sample& s) {
         fsys::remove(s.Old("USER/JOE/TX0001P1.PCX"));
         fsys::remove(s.Old("USER/JOE/TX0001P2.PCX"));
       },
       1, "no page of"},
      {"descriptor missing", [](const Sample& s) { fsys::remove(s.Old("USER/JOE/RX0002.FXD")); }, 1,
       "descriptor"},
      {"transmit descriptor missing",
       [](const Sample& s) { fsys::remove(s.Old("USER/JOE/TX0001.FXD")); }, 1,
       "transmit entry without pages is left out"},
      {"transmit descriptor that names no page",
       [](const Sample& s) {
         // The header alone: no piece at all.
         WriteHostFile(s.Old("USER/JOE/TX0001.FXD"),
                       ReadHostFile(s.Old("USER/JOE/TX0001.FXD")).substr(0, 135));
       },
       1, "transmit entry without pages is left out"},
      {"a FIFO where the walk would find a file to copy",  // passed over, listed as such
       [](const Sample& s) {
         fsys::remove(s.Old("USER/ANN/PHONE.PB"));
         ASSERT_EQ(mkfifo(s.Old("USER/ANN/PHONE.PB").c_str(), 0644), 0);
       },
       0, "passed over (not a regular file): 1"},
      {"a FIFO where a descriptor names a page",
       [](const Sample& s) {
         fsys::remove(s.Old("USER/JOE/TX0001P1.PCX"));
         ASSERT_EQ(mkfifo(s.Old("USER/JOE/TX0001P1.PCX").c_str(), 0644), 0);
       },
       1, "TX0001P1.PCX cannot be opened"},
      {"a mail directory one backslash too long",
       [](const Sample& s) {
         std::string record = ReadHostFile(s.Old("USER/JOE/WSRM.CFG"));
         const std::string dir = "F:\\" + std::string(77, 'M');  // 80 characters, no backslash last
         record.replace(2, dir.size() + 1, dir + std::string(1, '\0'));
         WriteHostFile(s.Old("USER/JOE/WSRM.CFG"), record);
       },
       1, "would be longer than 80 characters"},
      {"destination holds files nobody recorded",
       [](const Sample& s) {
         fsys::create_directories(s.New("USER/ANN"));
         WriteHostFile(s.New("USER/ANN/STRAY.TXT"), "left over");
       },
       1, "holds files that no migration run recorded"},
      {"too few free event handles", [](const Sample& s) { SetFaxSeqFree(s, 1); }, 1,
       "event handles, FAX.SEQ has 1 free"},
      {"a descriptor fan past the bound for one document", MakeDescriptorFan, 1,
       "descriptors for one document; not read"},
      {"a transmit document of more pages than a document holds",
       [](const Sample& s) {
         WriteHostFile(s.Old("USER/JOE/TX0001.FXD"),
                       DescriptorBytes(std::vector<Piece>(7167, Piece{1, "TX0001P1.PCX"})));
       },
       1, "names more than 7166 pages, more than a document holds"},
  };
  for (const Craft& c : crafts) {
    SCOPED_TRACE(c.name);
    Sample s;
    c.make(s);
    const auto before = Snapshot(s.dir());
    CliResult dry = s.Migrate("--dry-run");
    EXPECT_EQ(dry.exitCode, c.exitCode) << dry.out;
    EXPECT_THAT(dry.out, HasSubstr(c.said));
    EXPECT_EQ(Snapshot(s.dir()), before);
    if (std::string(c.name) == "destination holds files nobody recorded" ||
        std::string(c.name) == "too few free event handles") {
      continue;  // the run does not start that user, or stops short of handles: no counts
    }
    PlanAndRun(s, "run");
  }
}

}  // namespace
}  // namespace zvmig::testing
