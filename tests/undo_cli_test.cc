// zvmig undo end to end, on the generated sample: undoing one user's latest attempt gives back
// exactly what it took (its destination folder, its event handles in FAX.SEQ, their CAS
// registrations, the attributes it changed in the old installation) and nothing of the other
// users'; an attempt cut short is found by its registrations; a link is never followed out of
// the destination folder; the run lock keeps a second run out.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "platform/cas.h"
#include "platform/platform.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;
using ::testing::HasSubstr;

const std::vector<std::string> kPlace = {"--server", "SRV",   "--old-home",
                                         "SYS:OLD",  "--tmp", "SYS:NEW"};

// A list file without a group file, 64 bytes: one more event handle for its user.
std::string PlainListFile(int i) {
  std::string file(64, static_cast<char>('a' + i));
  std::string field(routing_list::kGroupNameWidth, '\0');
  file.replace(routing_list::kGroupNameOffset, field.size(), field);
  return file;
}

// Every file below a host folder with its bytes, and every link with its target.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!fsys::exists(dir)) return out;
  for (auto it = fsys::recursive_directory_iterator(dir); it != fsys::end(it); ++it) {
    const std::string rel = fsys::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fsys::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = ReadHostFile(it->path().string());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

// The sample with three users (1, JOE, ANN); ANN is given list files of its own so that the
// users besides JOE hold event handles too. The users other than JOE are migrated first.
class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Host("sample");
    CliResult s = RunZvmig({"sample", dir_, "--users", "3"});
    ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
    for (int i = 0; i < 2; ++i) {
      WriteHostFile(Old("USER/ANN/X" + std::to_string(i) + ".LCF"), PlainListFile(i));
    }
    WriteHostFile(dir_ + "/others.txt", "1 1\nANN ANN\n");
    CliResult m = Zvmig({"migrate", "--server", "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:NEW",
                         "--new-home", "SYS:FAX", "--users", dir_ + "/others.txt", "--report",
                         dir_ + "/report.json"});
    ASSERT_EQ(m.exitCode, 0) << m.out << m.err;
    ASSERT_EQ(Live().size(), 2u) << Registry();  // ANN's two lists
    setenv("ZVMIG_CONFIG", (dir_ + "/workstation.ini").c_str(), 1);
    std::string error;
    platform_ = MakePlatformFromEnvironment(&error);
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override { unsetenv("ZVMIG_CONFIG"); }

  CliResult Zvmig(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config", dir_ + "/workstation.ini"});
    return RunZvmig(args);
  }
  CliResult Undo(std::vector<std::string> users) const {
    std::vector<std::string> args = {"undo"};
    args.insert(args.end(), kPlace.begin(), kPlace.end());
    args.insert(args.end(), users.begin(), users.end());
    return Zvmig(args);
  }
  CliResult MigrateJoe() const {
    return Zvmig({"migrate-user", "--server", "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:NEW",
                  "--new-home", "SYS:FAX", "JOE", "JDOE"});
  }

  std::string Old(const std::string& rel) const { return dir_ + "/servers/SRV/SYS/OLD/" + rel; }
  std::string New(const std::string& rel) const { return dir_ + "/servers/SRV/SYS/NEW/" + rel; }
  std::string Registry() const {
    return fsys::exists(dir_ + "/cas-registry.txt") ? ReadHostFile(dir_ + "/cas-registry.txt") : "";
  }
  std::map<uint16_t, std::string> Live() const { return LiveRegistrations(Registry()); }
  std::set<int> Bits() const { return BitsOf(ReadHostFile(New("CONTROL/FAX.SEQ"))); }
  std::string Journal() const { return New("CONTROL/ZVMIG.JNL"); }

  // The DOS attributes of JOE's old files, as a DOS client sees them.
  std::map<std::string, unsigned> JoeAttributes() const {
    std::map<std::string, unsigned> out;
    for (const auto& e : fsys::directory_iterator(Old("USER/JOE"))) {
      const std::string name = e.path().filename().string();
      unsigned attrib = 0;
      EXPECT_EQ(platform_->fs->GetAttributes(("SRV/SYS:OLD/USER/JOE/" + name).c_str(), &attrib), 0)
          << name;
      out[name] = attrib;
    }
    return out;
  }

  // The journal lines a run writes around JOE's migration: the attributes before it, and the
  // handles it took when it ended.
  // unregistered: the handles in use without registration when the run began, as a run
  // records them (none: a journal that does not say).
  void JournalJoe(const std::map<std::string, unsigned>& before, const std::vector<int>* handles,
                  const std::set<int>* unregistered = nullptr) {
    nlohmann::ordered_json start = {{"event", "start"},    {"time", "2026-12-24T10:00:00Z"},
                                    {"old", "JOE"},        {"new", "JDOE"},
                                    {"flag", 15},          {"newHome", "SYS:FAX"},
                                    {"attributes", before}};
    if (unregistered != nullptr) start["unregistered"] = *unregistered;
    std::string text = start.dump() + "\n";
    if (handles != nullptr) {
      nlohmann::ordered_json end = {{"event", "end"},      {"time", "2026-12-24T10:00:01Z"},
                                    {"old", "JOE"},        {"new", "JDOE"},
                                    {"flag", 15},          {"newHome", "SYS:FAX"},
                                    {"status", 0},         {"problems", 0},
                                    {"handles", *handles}, {"files", 28},
                                    {"bytes", 1}};
      text += end.dump() + "\n";
    }
    std::string old = fsys::exists(Journal()) ? ReadHostFile(Journal()) : "";
    WriteHostFile(Journal(), old + text);
  }

  TestInstallation scratch_;
  std::string dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(UndoTest, UndoOfOneUserGivesBackWhatItTookAndLeavesTheOthersAsTheyWere) {
  const std::set<int> bitsBefore = Bits();
  const auto liveBefore = Live();
  const auto newUsersBefore = Tree(New("USER"));
  const auto attributesBefore = JoeAttributes();

  CliResult m = MigrateJoe();
  ASSERT_EQ(m.exitCode, 0) << m.out << m.err;
  std::vector<int> taken;
  for (const auto& [h, path] : Live()) {
    if (!liveBefore.count(h)) taken.push_back(h);
  }
  ASSERT_EQ(taken.size(), 3u) << Registry();  // JOE's two lists and its routing file
  const std::set<int> bitsMigrated = Bits();
  ASSERT_NE(bitsMigrated, bitsBefore);
  ASSERT_NE(JoeAttributes(), attributesBefore);  // its event files were hidden
  // A journal that ends with another user after JOE: JOE's latest attempt is still found.
  JournalJoe(attributesBefore, &taken);
  WriteHostFile(Journal(), ReadHostFile(Journal()) +
                               R"({"event":"start","time":"T","old":"ANN","new":"ANN"})"
                               "\n" +
                               R"({"event":"end","time":"T","old":"ANN","new":"ANN","handles":[)");

  CliResult u = Undo({"JOE"});
  EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
  EXPECT_THAT(u.out, HasSubstr("JOE -> JDOE: undone, 3 event handles given back"));
  EXPECT_EQ(Bits(), bitsBefore);
  EXPECT_EQ(Live(), liveBefore);
  EXPECT_EQ(Tree(New("USER")), newUsersBefore);  // JDOE gone, 1 and ANN byte for byte
  EXPECT_EQ(JoeAttributes(), attributesBefore);

  const std::string journal = ReadHostFile(Journal());
  const std::string last = journal.substr(journal.rfind('\n', journal.size() - 2) + 1);
  nlohmann::json undo = nlohmann::json::parse(last, nullptr, false);
  ASSERT_TRUE(undo.is_object()) << last;
  EXPECT_EQ(undo["event"], "undo");
  EXPECT_EQ(undo["old"], "JOE");
  EXPECT_EQ(undo["new"], "JDOE");
  EXPECT_EQ(undo["handles"], nlohmann::json(taken));
  EXPECT_EQ(last.rfind(R"({"event":"undo",)", 0), 0u) << last;

  // Undone once is undone: a second undo changes nothing.
  const std::string registry = Registry();
  CliResult again = Undo({"JOE"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("JOE -> JDOE: undone already"));
  EXPECT_EQ(Registry(), registry);

  // Migrated again, the user takes the handles it gave back and lands as it did the first time.
  CliResult redo = MigrateJoe();
  ASSERT_EQ(redo.exitCode, 0) << redo.out << redo.err;
  EXPECT_EQ(Bits(), bitsMigrated);
  EXPECT_EQ(Live().size(), liveBefore.size() + 3);
}

TEST_F(UndoTest, AnAttemptCutShortIsFoundByItsRegistrationsAndUnattributedHandlesAreKept) {
  const std::set<int> bitsBefore = Bits();
  const auto liveBefore = Live();
  const auto attributesBefore = JoeAttributes();
  CliResult m = MigrateJoe();
  ASSERT_EQ(m.exitCode, 0) << m.out << m.err;
  JournalJoe(attributesBefore, nullptr);  // a start line and nothing after it
  // A handle taken by a load that died before registering it: nobody can say whose it is.
  std::string seq = ReadHostFile(New("CONTROL/FAX.SEQ"));
  seq[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(100)] |=
      static_cast<char>(1 << fax_seq::BitOf(100));
  WriteHostFile(New("CONTROL/FAX.SEQ"), seq);

  CliResult u = Undo({"JOE"});
  EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
  EXPECT_THAT(u.out, HasSubstr("JOE -> JDOE: undone (its run was cut short), 3 event handles"));
  EXPECT_THAT(u.out, HasSubstr("9 event handles in use in FAX.SEQ have no registration"));
  std::set<int> expected = bitsBefore;
  expected.insert(100);
  EXPECT_EQ(Bits(), expected);
  EXPECT_EQ(Live(), liveBefore);
  EXPECT_FALSE(fsys::exists(New("USER/JDOE")));
  EXPECT_EQ(JoeAttributes(), attributesBefore);
}

// A run killed between taking a handle (its bit committed in FAX.SEQ) and registering it: the
// handle is in use, registered nowhere, and was not so when the run began, as its start line
// says. Undone, or redone by the next run, the attempt gives it back too, and the handles the
// installation had without registration before stay.
TEST_F(UndoTest, AnAttemptCutShortGivesBackTheHandleItTookBeforeRegisteringIt) {
  const std::set<int> bitsBefore = Bits();
  ASSERT_FALSE(bitsBefore.empty());  // the installation's own, registered nowhere
  const auto liveBefore = Live();
  const auto attributesBefore = JoeAttributes();
  for (const std::string via : {"undo", "migrate-user"}) {
    SCOPED_TRACE(via);
    CliResult m = MigrateJoe();
    ASSERT_EQ(m.exitCode, 0) << m.out << m.err;
    const std::set<int> bitsMigrated = Bits();
    // The run's start line names the handles in use without registration when it began.
    nlohmann::json started;
    std::istringstream lines(ReadHostFile(Journal()));
    for (std::string l; std::getline(lines, l);) {
      nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("event", "") == "start") started = j;
    }
    std::set<int> own;
    for (int h : bitsBefore) {
      if (h >= fax_seq::kFirstHandle && !liveBefore.count(h)) own.insert(h);
    }
    EXPECT_EQ(started["unregistered"], nlohmann::json(own)) << started;
    // As the killed run left it: its start line, the user's files and registrations, and one
    // handle more in use that the registry never heard of.
    WriteHostFile(Journal(), "");
    JournalJoe(attributesBefore, nullptr, &bitsBefore);
    std::string seq = ReadHostFile(New("CONTROL/FAX.SEQ"));
    seq[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(100)] |=
        static_cast<char>(1 << fax_seq::BitOf(100));
    WriteHostFile(New("CONTROL/FAX.SEQ"), seq);

    if (std::string(via) == "undo") {
      CliResult u = Undo({"JOE"});
      EXPECT_EQ(u.exitCode, 0) << u.out << u.err;
      EXPECT_THAT(u.out, HasSubstr("JOE -> JDOE: undone (its run was cut short), 4 event handles"));
      EXPECT_THAT(u.out, HasSubstr(std::to_string(own.size()) +
                                   " event handles in use in FAX.SEQ have no registration"));
      EXPECT_EQ(Bits(), bitsBefore);
      EXPECT_EQ(Live(), liveBefore);
    } else {
      CliResult again = MigrateJoe();
      EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
      EXPECT_THAT(again.out, HasSubstr("cut short"));
      EXPECT_EQ(Bits(), bitsMigrated);  // as one clean run: 100 is free again
      EXPECT_EQ(Live().size(), liveBefore.size() + 3);
      // The run left JOE migrated: undone for the next case.
      ASSERT_EQ(Undo({"JOE"}).exitCode, 0);
    }
    EXPECT_EQ(JoeAttributes(), attributesBefore);
  }
}

TEST_F(UndoTest, NeverLeavesTheDestinationFolder) {
  struct Case {
    const char* name;
    bool destIsLink;  // else links inside the destination
    int exitCode;
  } cases[] = {{"links inside", false, 0}, {"the folder itself a link", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outside = scratch_.Host(std::string("outside-") + (c.destIsLink ? "1" : "2"));
    WriteHostFile(outside + "/KEEP.TXT", "keep");
    WriteHostFile(outside + "/SUB/DEEP.TXT", "deep");
    const std::string dest = New("USER/JDOE");
    fsys::remove_all(dest);
    if (c.destIsLink) {
      fsys::create_directory_symlink(outside, dest);
    } else {
      WriteHostFile(dest + "/A.FXD", "a");
      fsys::create_directory_symlink(outside, dest + "/OUT");
      fsys::create_directories(dest + "/INNER");
      fsys::create_directory_symlink(outside + "/SUB", dest + "/INNER/SUBLINK");
      fsys::create_symlink(outside + "/KEEP.TXT", dest + "/KEEP.TXT");
    }
    WriteHostFile(Journal(), "");
    JournalJoe({}, nullptr);
    const auto outsideBefore = Tree(outside);
    CliResult u = Undo({"JOE"});
    EXPECT_EQ(u.exitCode, c.exitCode) << u.out << u.err;
    EXPECT_EQ(Tree(outside), outsideBefore);
    if (c.destIsLink) {
      EXPECT_THAT(u.err, HasSubstr("is not a folder (a link); not removed"));
      EXPECT_TRUE(fsys::is_symlink(dest));
      fsys::remove(dest);
    } else {
      EXPECT_FALSE(fsys::exists(fsys::symlink_status(dest)));
    }
  }
}

TEST_F(UndoTest, RefusesWhatItCannotDo) {
  const std::vector<int> none;
  JournalJoe({}, &none);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool holdLock;
    std::string err;
  } cases[] = {
      {"user not in the journal", {"BOB"}, false, "BOB: no migration of it in the journal"},
      {"no users", {}, false, "no users given"},
      {"lock held", {"JOE"}, true, "another migration of SRV/SYS:NEW is running (pid 4242 on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    if (c.holdLock) {
      fd = open(New("CONTROL/ZVMIG.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "4242 otherhost 2026-12-24T09:00:00Z\n", 36, 0), 36);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    }
    const std::string journal = ReadHostFile(Journal());
    CliResult u = Undo(c.args);
    if (fd >= 0) close(fd);
    EXPECT_EQ(u.exitCode, 2) << u.out << u.err;
    EXPECT_THAT(u.err, HasSubstr(c.err));
    EXPECT_EQ(ReadHostFile(Journal()), journal);  // nothing undone, nothing recorded
  }
}

}  // namespace
}  // namespace zvmig::testing
