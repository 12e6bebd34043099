// The user migration driver and walk, through ZVMIGRATEUSERSTUFF: which handler each entry
// reaches, the passes, the deferred schedule table and the log lines.
#include "walk/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/library_state.h"
#include "platform/platform.h"
#include "rewrite/testing/dbf_builder.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogLines;
using ::testing::Not;
using testing::TableBuilder;
using testing::TestInstallation;

// What the fake handlers saw, as "handler src -> dst".
std::vector<std::string>& Calls() {
  // A function-local static handed out by reference, so the fakes and the test bodies share one
  // list. It outlives a test, which is why SetUp clears it.
  static std::vector<std::string> calls;
  return calls;
}
// The status FakeCopy returns; SetUp puts it back to 0 so that one test's value does not reach the
// next.
int16_t g_copyStatus = 0;
bool g_copyClearsContinue = false;

// Keeps what follows the last "/", or the whole path when there is none:
// "SRV/SYS:OLD/USER/JOE/SUB/N.PB" gives "N.PB". Recorded calls therefore tell names apart but not
// folders.
std::string Base(const char* path) {
  std::string p(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int16_t FakeRouting(const char* src, const char* dst, int kind) {
  // The kind becomes part of the label, so the expectations can tell a .RCF file ("routing1") from
  // a .LCF file ("routing0"), which share this handler.
  Calls().push_back("routing" + std::to_string(kind) + " " + Base(src) + " -> " + Base(dst));
  return 0;
}
int16_t FakeMail(PathBuffer* src, PathBuffer* dst) {
  Calls().push_back("mail " + Base(src->c_str()) + " -> " + Base(dst->c_str()));
  return 0;
}
// The prefixes are ignored and the mode goes into the label: "rewrite0" for files rewritten as the
// walk meets them, "rewrite1" for the schedule table rewritten afterwards.
int16_t FakeRewrite(const char* src, const char* dst, const char*, const char*, uint16_t mode) {
  Calls().push_back("rewrite" + std::to_string(mode) + " " + Base(src) + " -> " + Base(dst));
  return 0;
}
int16_t FakeLists(const char* src, const char* dst) {
  Calls().push_back("lists " + Base(src) + " -> " + Base(dst));
  return 0;
}
int16_t FakeCopy(const char* src, const char* dst) {
  Calls().push_back("copy " + Base(src) + " -> " + Base(dst));
  // The call is recorded before the flag is cleared, so the copy that stops the walk still shows
  // in Calls().
  if (g_copyClearsContinue) State().continueFlag = false;
  return g_copyStatus;
}

// Fixture that builds an old user tree on the host, runs the exported migration call on it and
// reads back files and log. Handlers are the library's own after each load; a test that wants to
// see the dispatch calls FakeAll after its last load.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.MakeDirs("servers/SRV/SYS/TMP/USER");
    inst_.Load();
    Calls().clear();
    g_copyStatus = 0;
    g_copyClearsContinue = false;
    // Files are read from SYS:OLD and written below SYS:TMP, while paths rewritten inside a file
    // point to SYS:NEW, as the schedule table test shows.
    ctx_ = testing::HostContext("SRV", "SYS:OLD", "SYS:TMP", "SYS:NEW");
  }
  void WithDebug() {
    inst_.Write("c/WINDOWS/MORLCOMM.INI", "[DEBUG]\r\nINSTDEB=1\r\n");
    // The library is loaded again after the setting is written. The load also puts the library's
    // handlers back, so fakes have to be installed after this call.
    inst_.Load();
  }
  // The order must follow the fields of WalkHandlers. FakeLists and FakeCopy have the same
  // signature, so swapping them would still compile and record calls under the wrong label.
  void FakeAll() { Handlers() = {FakeRouting, FakeMail, FakeRewrite, FakeLists, FakeCopy}; }
  // A file of the old user's tree, relative to OLD/USER/<user>.
  void Old(const std::string& user, const std::string& rel, const std::string& bytes = "x") {
    inst_.Write("servers/SRV/SYS/OLD/USER/" + user + "/" + rel, bytes);
  }
  std::string New(const std::string& user, const std::string& rel) {
    // Reads below TMP, where the migration writes, and not below NEW, which appears as a prefix
    // inside rewritten files.
    return inst_.Read("servers/SRV/SYS/TMP/USER/" + user + "/" + rel);
  }
  bool NewExists(const std::string& user, const std::string& rel) {
    return inst_.Exists("servers/SRV/SYS/TMP/USER/" + user + "/" + rel);
  }
  int16_t Migrate(const char* src, const char* dst, uint16_t flag) {
    // The user's destination folder is made here, before the call; src and dst are plain user
    // names, which the library joins to the directories of the context.
    inst_.MakeDirs(std::string("servers/SRV/SYS/TMP/USER/") + dst);
    return ZVMIGRATEUSERSTUFF(0, ctx_.data(), src, dst, flag);
  }
  // The log lines after the header of the first call.
  std::vector<std::string> LogAfterHeader() {
    std::string log = LogLines(inst_.Log());
    size_t dst = log.find("\ndst: ");
    // Searching from dst + 1 steps over the newline that begins the match, so the newline found is
    // the one ending the "dst: " line and start is the character after it. Without a header the
    // whole log is returned.
    size_t start = dst == std::string::npos ? 0 : log.find('\n', dst + 1) + 1;
    std::vector<std::string> lines;
    for (size_t pos = start; pos < log.size();) {
      size_t nl = log.find('\n', pos);
      // A last line without a newline runs to the end of the log; pos then lands past the end and
      // the loop stops.
      if (nl == std::string::npos) nl = log.size();
      lines.push_back(log.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  }

  TestInstallation inst_;
  std::vector<uint8_t> ctx_;
};

// The same tree that Old writes under servers/SRV/SYS/OLD, in the server form the walk uses and
// logs. kNew is the matching form for the TMP tree.
const std::string kOld = "SRV/SYS:OLD/USER/JOE/";
const std::string kNew = "SRV/SYS:TMP/USER/JDOE/";

// Uses the library's own copy handler. With flag 8 A.FXD and SUB/N.PB match the copy tests and
// B.TXT matches none. SUB gets its destination logged first, then its contents are walked, and
// last the folder itself goes through the tests and is logged as taken by no handler.
TEST_F(WalkTest, CopiesFilesWalksSubdirectoriesAndLogsEachEntry) {
  WithDebug();
  Old("JOE", "A.FXD", "fxd");
  Old("JOE", "B.TXT");
  Old("JOE", "SUB/N.PB", "pb");
  EXPECT_EQ(Migrate("JOE", "JDOE", 8), 0);
  EXPECT_EQ(New("JDOE", "A.FXD"), "fxd");
  EXPECT_EQ(New("JDOE", "SUB/N.PB"), "pb");
  EXPECT_FALSE(NewExists("JDOE", "B.TXT"));
  EXPECT_THAT(LogAfterHeader(),
              ElementsAre("[0] Copy", "[" + kOld + "A.FXD] to", "[" + kNew + "A.FXD].",
                          "------ [" + kOld + "B.TXT]", "**SUBDIR** dst [" + kNew + "SUB]",
                          "[0] Copy", "[" + kOld + "SUB/N.PB] to", "[" + kNew + "SUB/N.PB].",
                          "------ [" + kOld + "SUB]"));
}

TEST_F(WalkTest, FolderWithMoreThanTheDirectoryBitIsNotWalkedInto) {
  WithDebug();
  Old("JOE", "ARC/N.PB", "pb");
  Old("JOE", "RDO/N.PB", "pb");
  Old("JOE", "SUB/M.PB", "pb");
  // The directory bit stays set beside the one given here, so ARC ends up as 0x20 + 0x10 = 0x30
  // and RDO as 0x01 + 0x10 = 0x11. SUB keeps exactly 0x10 and is the one folder entered.
  ASSERT_EQ(Sys().fs->SetAttributes("SRV/SYS:OLD/USER/JOE/ARC", kAttrArchive), 0);
  ASSERT_EQ(Sys().fs->SetAttributes("SRV/SYS:OLD/USER/JOE/RDO", kAttrReadOnly), 0);
  EXPECT_EQ(Migrate("JOE", "JDOE", 8), 0);
  EXPECT_FALSE(NewExists("JDOE", "ARC"));
  EXPECT_FALSE(NewExists("JDOE", "RDO"));
  EXPECT_EQ(New("JDOE", "SUB/M.PB"), "pb");
  // The archived folder is logged as not walked, goes through the tests like a file, and no
  // handler takes it.
  EXPECT_THAT(LogAfterHeader(),
              ElementsAre("Folder with attributes 0x30 not walked: " + kOld + "ARC",
                          "------ [" + kOld + "ARC]",
                          "Folder with attributes 0x11 not walked: " + kOld + "RDO",
                          "------ [" + kOld + "RDO]", "**SUBDIR** dst [" + kNew + "SUB]",
                          "[0] Copy", "[" + kOld + "SUB/M.PB] to", "[" + kNew + "SUB/M.PB].",
                          "------ [" + kOld + "SUB]"));
}

// Every file below a host folder, relative to it, sorted; links are listed, not followed.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads do not throw: a root that does not exist yields the end iterator and
  // so an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows a link, so a link to a folder would be dropped with the real folders
    // without the is_symlink test. Folders are left out, so an empty destination folder does not
    // show in the result.
    if (!it->is_directory(ec) || it->is_symlink(ec)) {
      out.push_back(std::filesystem::relative(it->path(), root).string());
    }
  }
  // Directory iteration has no defined order; sorting lets the result be compared with a sorted
  // expectation.
  std::sort(out.begin(), out.end());
  return out;
}

// Symbolic links in a user's tree: a link to a folder is never walked (so no cycle, and no walk
// into another user's folder), a link to a file is taken only when the file lies in the user's
// own folder. Each link passed over is logged.
TEST_F(WalkTest, SymbolicLinksNeverLeadOutOfTheUsersFolderNorRoundInCircles) {
  struct Link {
    const char* at;  // below OLD/USER/JOE
    const char* to;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
    std::vector<std::string> copied;  // below TMP/USER/JDOE, besides A.FXD and SUB/N.PB
    std::vector<std::string> logged;  // passed over, below OLD/USER/JOE
  };
  const std::string folderLine = "Link to a folder not walked: " + kOld;
  const std::string fileLine = "Link to a file outside the user's folder not taken: " + kOld;
  // The folder link TWIN is refused although its target is the user's own SUB, while the file link
  // B.FXD is taken and copied under the link's name. The last case, with targets outside the
  // volume, expects neither a copy nor a "Link to a" line.
  const Case cases[] = {
      {"LOOP -> .", {{"LOOP", "."}}, {}, {folderLine + "LOOP"}},
      {"LOOP -> . and UP -> ..",
       {{"LOOP", "."}, {"UP", ".."}},
       {},
       {folderLine + "LOOP", folderLine + "UP"}},
      {"UP -> ..", {{"UP", ".."}}, {}, {folderLine + "UP"}},
      {"a link to the other user's folder", {{"PEER", "../BOB"}}, {}, {folderLine + "PEER"}},
      {"a link back up from a subfolder", {{"SUB/BACK", ".."}}, {}, {folderLine + "SUB/BACK"}},
      {"a link to a folder of its own", {{"TWIN", "SUB"}}, {}, {folderLine + "TWIN"}},
      {"a link to the other user's file",
       {{"STOLEN.FXD", "../BOB/SECRET.FXD"}},
       {},
       {fileLine + "STOLEN.FXD"}},
      {"a link to a file of its own", {{"B.FXD", "SUB/N.PB"}}, {"B.FXD"}, {}},
      {"a link out of the volume", {{"OUT", "/tmp"}, {"ETC.FXD", "/etc/hostname"}}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh load per case resets the walk's marks, and both trees are rebuilt, so that no link
    // or copy of an earlier case counts in this one.
    inst_.Load();
    std::filesystem::remove_all(inst_.Sys("OLD"));
    std::filesystem::remove_all(inst_.Sys("TMP/USER/JDOE"));
    Old("JOE", "A.FXD", "fxd");
    Old("JOE", "SUB/N.PB", "pb");
    // Bait: with flag 15 a walk that got into BOB's folder would copy SECRET.FXD and hand over
    // TRANSMIT.FXL, and either would show in the copied files or in the log.
    Old("BOB", "SECRET.FXD", "bob's");
    Old("BOB", "TRANSMIT.FXL", "bob's list");
    for (const Link& l : c.links) {
      // A relative target is resolved from the folder holding the link: "../BOB" at JOE/PEER means
      // USER/BOB, and ".." at JOE/SUB/BACK means JOE itself.
      std::filesystem::create_symlink(l.to, inst_.Sys("OLD/USER/JOE/" + std::string(l.at)));
    }
    std::remove(inst_.LogPath().c_str());
    EXPECT_EQ(Migrate("JOE", "JDOE", 15), 0);
    std::vector<std::string> expect = {"A.FXD", "SUB/N.PB"};
    expect.insert(expect.end(), c.copied.begin(), c.copied.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Tree(inst_.Sys("TMP/USER/JDOE")), expect);
    const std::string log = LogLines(inst_.Log());
    for (const std::string& line : c.logged) EXPECT_THAT(log, HasSubstr(line + "\n"));
    // The log names a link by its own path below JOE, so BOB's name must not appear even when the
    // link points to him.
    EXPECT_THAT(log, Not(HasSubstr("BOB")));
    size_t passedOver = 0;
    // "Link to a " begins both kinds of message. Counting its occurrences catches a link that is
    // reported twice or one that should not be reported, which the substring checks above would
    // let pass.
    for (size_t at = 0; (at = log.find("Link to a ", at)) != std::string::npos; ++at) ++passedOver;
    EXPECT_EQ(passedOver, c.logged.size()) << log;
  }
}

// What is neither a regular file nor a folder (a FIFO, a socket, a link to one) is never
// handed to a handler, and each one is logged once, however many of the walk's searches meet it.
TEST_F(WalkTest, EntriesThatAreNotRegularFilesAreLoggedAsPassedOver) {
  FakeAll();
  enum Kind { kFifo, kSocket, kLinkToFifo };
  struct Case {
    const char* what;
    const char* at;  // below OLD/USER/JOE
    Kind kind;
  };
  const Case cases[] = {
      {"a FIFO a copy rule would take", "A.PB", kFifo},
      {"a FIFO in a subfolder", "SUB/B.FXD", kFifo},
      {"a FIFO the list pass and the attribute pass search for too", "X.LCF", kFifo},
      {"a FIFO named as a list", "TRANSMIT.FXL", kFifo},
      {"a FIFO whose name is no DOS name", "a fifo", kFifo},
      {"a socket", "S.INI", kSocket},
      {"a link to a FIFO of the user's own", "L.FXD", kLinkToFifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The load puts the library's handlers back, so the fakes are installed again for each case.
    inst_.Load();
    FakeAll();
    Calls().clear();
    std::filesystem::remove_all(inst_.Sys("OLD"));
    // One regular file as a control, the single entry expected to reach a handler. Writing it also
    // creates JOE and SUB, which have to exist before a FIFO or socket can be made in them.
    Old("JOE", "SUB/N.PB", "pb");
    const std::string at = inst_.Sys("OLD/USER/JOE/" + std::string(c.at));
    if (c.kind == kFifo) {
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    } else if (c.kind == kSocket) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // sun_path is a fixed array. The strict "less than" leaves room for the terminating zero,
      // which the zero-initialised addr already holds.
      ASSERT_LT(at.size(), sizeof addr.sun_path);
      std::memcpy(addr.sun_path, at.c_str(), at.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      // bind created the socket's entry in the folder, and that entry stays after the descriptor
      // is closed.
      close(fd);
    } else {
      // The target is a FIFO inside the user's own tree, so the walk meets two entries that are
      // not regular files, the link and P.PB, and both are expected in the log.
      ASSERT_EQ(mkfifo(inst_.Sys("OLD/USER/JOE/SUB/P.PB").c_str(), 0644), 0);
      std::filesystem::create_symlink("SUB/P.PB", at);
    }
    std::remove(inst_.LogPath().c_str());
    EXPECT_EQ(Migrate("JOE", "JDOE", 15), 0);
    // Only the regular file reached a handler.
    EXPECT_THAT(Calls(), ElementsAre("copy N.PB -> N.PB"));
    const std::string log = LogLines(inst_.Log());
    std::vector<std::string> told;
    const std::string line = "Not a regular file, passed over: ";
    for (size_t pos = log.find(line); pos != std::string::npos; pos = log.find(line, pos + 1)) {
      // Takes the rest of the line after the fixed text, which is a host path rather than the
      // server form used by the other messages.
      told.push_back(log.substr(pos + line.size(), log.find('\n', pos) - pos - line.size()));
    }
    std::vector<std::string> expect = {at};
    if (c.kind == kLinkToFifo) expect.push_back(inst_.Sys("OLD/USER/JOE/SUB/P.PB"));
    std::sort(told.begin(), told.end());
    std::sort(expect.begin(), expect.end());
    // Comparing whole sorted lists also fails on a duplicate. X.LCF matches both "*.*" and
    // "*.LCF", and TRANSMIT.FXL both "*.FXL" and "*.*", yet each may be logged once.
    EXPECT_EQ(told, expect) << log;
  }
}

// With flag 8 no rule takes B.TXT; the same entry gives a "------" line in the copy test, which
// runs with the debug setting on.
TEST_F(WalkTest, WithoutDebugPassedOverEntriesAreNotLogged) {
  Old("JOE", "B.TXT");
  EXPECT_EQ(Migrate("JOE", "JDOE", 8), 0);
  EXPECT_THAT(LogLines(inst_.Log()), Not(HasSubstr("------")));
}

struct Routed {
  const char* name;
  const char* call;  // "" when no handler takes it
};

TEST_F(WalkTest, EveryKindReachesItsHandler) {
  FakeAll();
  const Routed cases[] = {
      {"A.RCF", "routing1 A.RCF -> A.RCF"},
      {"A.LCF", "routing0 A.LCF -> A.LCF"},
      {"WSRM.CFG", "mail WSRM.CFG -> WSRM.CFG"},
      {"VODEZ.INI", "rewrite0 VODEZ.INI -> VODEZ.INI"},
      {"KESTRON.INI", "rewrite0 KESTRON.INI -> KESTRON.INI"},
      {"KXTXL.DBF", "rewrite0 KXTXL.DBF -> KXTXL.DBF"},
      {"KXXDOC.DBF", "rewrite0 KXXDOC.DBF -> KXXDOC.DBF"},
      {"KXSCH.DBF", "rewrite1 KXSCH.DBF -> KXSCH.DBF"},       // after the walk
      {"KXABCDEF.DBF", "copy KXABCDEF.DBF -> KXABCDEF.DBF"},  // "/KX" too far before ".DBF"
      {"A.COD", "copy A.COD -> A.COD"},
      {"A.MSG", "copy A.MSG -> A.MSG"},
      {"TX0001.DCX", "copy TX0001.DCX -> TX0001.DCX"},
      {"RX0001.DCX", ""},
      // The pre-pass meets RECEIVE.FXL first; both lists of the directory go over together.
      {"RECEIVE.FXL", "lists RECEIVE.FXL -> RECEIVE.FXL"},
      {"TRANSMIT.FXL", ""},
      {"A.FXD", "copy A.FXD -> A.FXD"},
      {"A.PB", "copy A.PB -> A.PB"},
      {"PLAIN.DBF", "copy PLAIN.DBF -> PLAIN.DBF"},
      {"OTHER.INI", "copy OTHER.INI -> OTHER.INI"},
      {"A.FDR", "copy A.FDR -> A.FDR"},
      {"FOLDER.MAP", "copy FOLDER.MAP -> FOLDER.MAP"},
      {"A.GPI", "copy A.GPI -> A.GPI"},
      {"PLAN.FLR", "copy PLAN.FLR -> PLAN.FDR"},
      {"B.TXT", ""},
  };
  for (const auto& c : cases) Old("JOE", c.name);
  // Flag 15 sets all four groups, so the list pre-pass, the main pass and the attribute-reset pass
  // all run over the same folder.
  EXPECT_EQ(Migrate("JOE", "JDOE", 15), 0);
  std::map<std::string, std::string> byName;
  for (const auto& call : Calls()) {
    // The source name stands between the first and second blank: "copy PLAN.FLR -> PLAN.FDR" is
    // filed under PLAN.FLR, the name the cases use.
    std::string name = call.substr(call.find(' ') + 1);
    name = name.substr(0, name.find(' '));
    // Several passes and several groups can match one file; a second call for the same name means
    // it was handled twice.
    EXPECT_EQ(byName.count(name), 0u) << "handled twice: " << call;
    byName[name] = call;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(byName.count(c.name) ? byName[c.name] : "", c.call);
  }
  // The schedule table comes last, after every other entry.
  EXPECT_EQ(Calls().back(), "rewrite1 KXSCH.DBF -> KXSCH.DBF");
}

TEST_F(WalkTest, OnlyTheGroupsOfTheFlagRun) {
  FakeAll();
  for (const char* n : {"A.RCF", "VODEZ.INI", "TX0001.DCX", "A.FXD", "TRANSMIT.FXL"}) {
    Old("JOE", n);
  }
  // Flag 1 has just the configuration bit, so the four files belonging to other groups must pass
  // without a call.
  EXPECT_EQ(Migrate("JOE", "JDOE", 1), 0);
  EXPECT_THAT(Calls(), ElementsAre("routing1 A.RCF -> A.RCF"));
  Calls().clear();
  inst_.Load();
  FakeAll();
  // With flag 0 nothing is handled, but subdirectories are still made and logged.
  Old("JOE", "SUB/A.FXD");
  EXPECT_EQ(Migrate("JOE", "JDOE", 0), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(NewExists("JDOE", "SUB"));
  EXPECT_THAT(LogLines(inst_.Log()), HasSubstr("**SUBDIR** dst [" + kNew + "SUB]"));
}

// Both copies return 418. That B.PB is still copied shows that a failing handler does not end the
// walk, and the result shows that C.TXT, which no handler takes, does not set the status back to
// 0.
TEST_F(WalkTest, StatusIsThatOfTheLastEntryHandled) {
  FakeAll();
  Old("JOE", "A.FXD");
  Old("JOE", "B.PB");
  Old("JOE", "C.TXT");
  g_copyStatus = 418;
  EXPECT_EQ(Migrate("JOE", "JDOE", 8), 418);
  EXPECT_THAT(LogLines(inst_.Log()), HasSubstr("[418] Copy\n[" + kOld + "B.PB] to"));
}

TEST_F(WalkTest, ClearedContinueFlagStopsTheWalk) {
  FakeAll();
  g_copyClearsContinue = true;
  g_copyStatus = 413;
  Old("JOE", "A.FXD");
  Old("JOE", "B.FXD");
  Old("JOE", "SUB/C.FXD");
  // The stop status replaces the 413 of the copy that cleared the flag. B.FXD and SUB are not
  // reached, and even the copy that did run gets no report.
  EXPECT_EQ(Migrate("JOE", "JDOE", 8), ZVMIG_STATUS_STOPPED);
  EXPECT_THAT(Calls(), ElementsAre("copy A.FXD -> A.FXD"));
  EXPECT_THAT(LogLines(inst_.Log()), Not(HasSubstr("Copy")));
  // Every later user stops at once.
  Old("ANN", "A.FXD");
  // No load comes between the two users, so the cleared flag still holds and ANN's file adds no
  // call.
  EXPECT_EQ(Migrate("ANN", "ANN", 8), ZVMIG_STATUS_STOPPED);
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(WalkTest, ListsAreMigratedOnceAndSilenceTheCopyReports) {
  FakeAll();
  Old("JOE", "TRANSMIT.FXL");
  Old("JOE", "RECEIVE.FXL");
  Old("JOE", "A.FXD");
  Old("ANN", "RECEIVE.FXL");
  Old("ANN", "B.FXD");
  // Flag 12 is lists plus files. The pre-pass meets RECEIVE.FXL first and sets the mark, so JOE's
  // TRANSMIT.FXL and later ANN's RECEIVE.FXL are not handed over, while A.FXD and B.FXD are still
  // copied, without a report.
  EXPECT_EQ(Migrate("JOE", "JDOE", 12), 0);
  EXPECT_EQ(Migrate("ANN", "ANN", 12), 0);
  EXPECT_THAT(Calls(), ElementsAre("lists RECEIVE.FXL -> RECEIVE.FXL", "copy A.FXD -> A.FXD",
                                   "copy B.FXD -> B.FXD"));
  EXPECT_THAT(LogLines(inst_.Log()), Not(HasSubstr("Copy")));
}

TEST_F(WalkTest, AttributeResetPassClearsTopLevelListFiles) {
  FakeAll();
  Old("JOE", "A.LCF");
  Old("JOE", "H.LCF");
  Old("JOE", "S.LCF");
  Old("JOE", "SUB/D.LCF");
  FileSystem& fs = *Sys().fs;
  const std::string dir = "SRV/SYS:OLD/USER/JOE/";
  ASSERT_EQ(fs.SetAttributes((dir + "A.LCF").c_str(), kAttrReadOnly | kAttrArchive), 0);
  ASSERT_EQ(fs.SetAttributes((dir + "H.LCF").c_str(), kAttrHidden | kAttrArchive), 0);
  ASSERT_EQ(fs.SetAttributes((dir + "S.LCF").c_str(), kAttrSystem | kAttrArchive), 0);
  ASSERT_EQ(fs.SetAttributes((dir + "SUB/D.LCF").c_str(), kAttrReadOnly), 0);
  // Flag 4 adds the "*.LCF" pass, which searches for plain files and enters no folder. A.LCF
  // (read-only and archive) is found and cleared; the hidden H.LCF, the system S.LCF and SUB/D.LCF
  // keep their attributes.
  EXPECT_EQ(Migrate("JOE", "JDOE", 4), 0);
  auto attrib = [&](const std::string& rel) {
    // Starts at 0xFF so that a failed read cannot look like cleared attributes.
    unsigned a = 0xFF;
    EXPECT_EQ(fs.GetAttributes((dir + rel).c_str(), &a), 0);
    return a;
  };
  EXPECT_EQ(attrib("A.LCF"), 0u);
  EXPECT_EQ(attrib("H.LCF"), unsigned{kAttrHidden | kAttrArchive});
  EXPECT_EQ(attrib("S.LCF"), unsigned{kAttrSystem | kAttrArchive});
  EXPECT_EQ(attrib("SUB/D.LCF"), unsigned{kAttrReadOnly});
}

TEST_F(WalkTest, ScheduleTableIsRewrittenLastWithTheListMap) {
  // A list conversion that registers its converted copy, as the real one does.
  Handlers().convertRoutingListFile = [](const char*, const char*, int kind) -> int16_t {
    LibraryState& st = State();
    if (kind == 0) {
      // The pair is built from the count before it is raised: the first list registers (5, 40),
      // the second (6, 41).
      st.lcfMap[st.lcfCount] = {static_cast<int16_t>(5 + st.lcfCount),
                                static_cast<int16_t>(40 + st.lcfCount)};
      ++st.lcfCount;
    }
    return 0;
  };
  // LIST holds the old handles 5 and 6 that the conversion above registers. The second row has an
  // empty DOC, which must stay empty.
  TableBuilder t;
  t.Field("ID", 'N', 4).Field("DOC", 'C', 30).Field("X", 'C', 2).Field("LIST", 'N', 5);
  t.Row({"1", "SYS:OLD/USER/JOE/A.FAX", "", "5"}).Row({"2", "", "", "6"});
  Old("JOE", "KXSCH.DBF", t.Bytes());
  Old("JOE", "A.LCF");
  Old("JOE", "B.LCF");
  Old("JOE", "TX0001.DCX", "tx");
  Old("JOE", "RX0001.DCX", "rx");
  EXPECT_EQ(Migrate("JOE", "JDOE", 3), 0);

  TableBuilder want;
  want.Field("ID", 'N', 4).Field("DOC", 'C', 30).Field("X", 'C', 2).Field("LIST", 'N', 5);
  // Handle 5 becomes 40 and 6 becomes 41, and the path goes from SYS:OLD/USER/JOE to
  // SYS:NEW/USER/JDOE, although the table itself is written below TMP.
  want.Row({"1", "SYS:NEW/USER/JDOE/A.FAX", "", "40"}).Row({"2", "", "", "41"});
  EXPECT_EQ(New("JDOE", "KXSCH.DBF"), want.Bytes());
  EXPECT_EQ(New("JDOE", "TX0001.DCX"), "tx");
  EXPECT_FALSE(NewExists("JDOE", "RX0001.DCX"));

  std::string log = LogLines(inst_.Log());
  // The table is reported with status 0 where the walk meets it; the map and the "===>" lines come
  // with the rewrite, once the lists are registered.
  size_t met = log.find("[0] Copy\n[" + kOld + "KXSCH.DBF] to\n[" + kNew + "KXSCH.DBF].");
  size_t lastCopy = log.find("[" + kOld + "TX0001.DCX] to");
  size_t map =
      log.find("lcfK: 2\n(5, 40) \n(6, 41) \n" + kOld + "KXSCH.DBF ===>\n" + kNew + "KXSCH.DBF\n");
  ASSERT_NE(met, std::string::npos) << log;
  ASSERT_NE(map, std::string::npos) << log;
  // Needs no separate check that lastCopy was found: npos is the largest value and would fail the
  // comparison.
  EXPECT_LT(lastCopy, map);

  // The next user: no schedule table, no rewrite; a third with one: the map is not logged again.
  Old("ANN", "A.COD");
  EXPECT_EQ(Migrate("ANN", "ANN", 3), 0);
  log = LogLines(inst_.Log());
  // Looks for a second "===>" after the first. One would mean that JOE's deferred table was still
  // pending when ANN was migrated.
  EXPECT_EQ(log.find("===>", log.find("===>") + 1), std::string::npos);
  Old("BOB", "KXSCH.DBF", t.Bytes());
  Old("BOB", "C.LCF");
  EXPECT_EQ(Migrate("BOB", "BOB", 3), 0);
  log = LogLines(inst_.Log());
  EXPECT_EQ(log.find("lcfK:", map + 1), std::string::npos);
  // The first 17 characters of kOld are "SRV/SYS:OLD/USER/", so the text sought is BOB's table
  // path: his rewrite ran although the map was not logged again.
  EXPECT_NE(log.find(kOld.substr(0, 17) + "BOB/KXSCH.DBF ===>"), std::string::npos);
}

TEST_F(WalkTest, EntryWhosePathWouldNotFitIsSkipped) {
  FakeAll();
  // 21 characters of user directory and eleven 9-character levels: 120, then the file name.
  std::string deep;
  // Each level, such as "DIRNAM10/", has 9 characters, so 21 + 11 * 9 = 120. LONGNAME.FXD makes
  // 132 and is skipped; A.PB makes 124 and fits.
  for (int i = 0; i < 11; ++i) deep += "DIRNAM" + std::to_string(10 + i) + "/";
  Old("JOE", deep + "LONGNAME.FXD");
  Old("JOE", deep + "A.PB");
  Old("JOE", "Z.FXD");
  // The destination user is JOE as well, which keeps both paths equally long. Z.FXD, met after the
  // deep folders, shows that a skipped entry does not end the walk.
  EXPECT_EQ(Migrate("JOE", "JOE", 8), 0);
  EXPECT_THAT(Calls(), ElementsAre("copy A.PB -> A.PB", "copy Z.FXD -> Z.FXD"));
  EXPECT_THAT(LogLines(inst_.Log()),
              HasSubstr("Path too long (more than 127 characters), entry skipped: " + kOld + deep +
                        "LONGNAME.FXD"));
}

TEST_F(WalkTest, MissingSourceDirectoryGivesZero) {
  // There is no old tree for this user, so the passes find nothing, no handler sets a status and
  // the result stays 0.
  EXPECT_EQ(Migrate("NOBODY", "NOBODY", 15), 0);
}

}  // namespace
}  // namespace zvmig
