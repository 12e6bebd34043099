// The journal read back as a crash may leave it, and the decision it gives for each user.
#include "tools/zvmig/journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tools/zvmig/migration_runs.h"
#include "tools/zvmig/run_lock.h"

namespace zvmig::cli {
namespace {

const char kStart[] =
    R"({"event":"start","time":"T1","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
    R"("attributes":{"SALES.LCF":32}})";
const char kEndClean[] =
    R"({"event":"end","time":"T2","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
    R"("status":0,"problems":0,"handles":[16,17],"files":28,"bytes":160766})";

TEST(JournalTest, ALineCutShortByACrashIsPassedOver) {
  std::vector<nlohmann::json> lines;
  std::string error;
  std::string whole = std::string(kStart) + "\n" + kEndClean + "\n";
  ASSERT_TRUE(ParseJournal(whole, &lines, &error)) << error;
  EXPECT_EQ(lines.size(), 2u);

  // Every cut of the last line: the lines before it stand, the cut one is not read.
  std::string end = kEndClean;
  for (size_t cut = 0; cut < end.size(); ++cut) {
    std::string text = std::string(kStart) + "\n" + end.substr(0, cut);
    ASSERT_TRUE(ParseJournal(text, &lines, &error)) << cut << ": " << error;
    ASSERT_EQ(lines.size(), 1u) << cut;
    EXPECT_EQ(lines[0]["event"], "start");
  }

  // A cut line that a later writer ended with an LF of its own is passed over as well.
  ASSERT_TRUE(
      ParseJournal(std::string(kStart).substr(0, 20) + "\n" + kEndClean + "\n", &lines, &error));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "end");
}

TEST(JournalTest, OpeningCutsAnUnfinishedLineSoTheNextLineStandsAlone) {
  zvmig::testing::TestInstallation inst;
  std::string path = inst.Host("ZVMIG.JNL");
  zvmig::testing::WriteHostFile(path, std::string(kStart) + "\n" + "{\"event\":\"end\",\"ti");
  {
    Journal j;
    std::string error;
    ASSERT_TRUE(j.Open(path, &error)) << error;
    EXPECT_EQ(j.lines().size(), 1u);
    ASSERT_TRUE(
        j.Append({{"event", "undo"}, {"old", "JOE"}, {"new", "JDOE"}, {"handles", {16}}}, &error))
        << error;
  }
  Journal again;
  std::string error;
  ASSERT_TRUE(again.Open(path, &error)) << error;
  ASSERT_EQ(again.lines().size(), 2u);
  EXPECT_EQ(again.lines()[1]["event"], "undo");
  EXPECT_EQ(again.lines()[1]["handles"], nlohmann::json::array({16}));
  EXPECT_FALSE(again.lines()[1]["time"].get<std::string>().empty());
}

struct PlanCase {
  const char* name;
  std::vector<std::string> lines;
  std::string newName;
  uint16_t flag;
  std::vector<std::string> redo;
  bool destHasFiles;
  UserPlan::Kind kind;
  bool ended;                     // kRedo: the attempt to undo has its end line
  std::vector<uint16_t> handles;  // kRedo: the handles it names
};

const std::string kEndFailed =
    R"({"event":"end","time":"T2","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
    R"("status":-1,"problems":0,"handles":[16],"files":3,"bytes":10})";
const std::string kEndProblems =
    R"({"event":"end","time":"T2","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
    R"("status":0,"problems":2,"handles":[16,17],"files":3,"bytes":10})";
const std::string kEndNoStatus =
    R"({"event":"end","time":"T2","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
    R"("status":null,"problems":0,"handles":[],"files":0,"bytes":0})";
const std::string kUndo =
    R"({"event":"undo","time":"T3","old":"JOE","new":"JDOE","handles":[16,17]})";
const std::string kOther =
    R"({"event":"end","time":"T2","old":"ANN","new":"ANN","flag":15,"newHome":"SYS:FAX",)"
    R"("status":0,"problems":0,"handles":[20],"files":1,"bytes":1})";

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, DecidesFromTheLatestAttempt) {
  const PlanCase& c = GetParam();
  std::string text;
  for (const auto& l : c.lines) text += l + "\n";
  std::vector<nlohmann::json> lines;
  std::string error;
  ASSERT_TRUE(ParseJournal(text, &lines, &error)) << error;
  UserPlan plan = PlanUser(Histories(lines), "JOE", c.newName, c.flag, "SYS:FAX",
                           MakeRedoSet(c.redo), c.destHasFiles);
  EXPECT_EQ(plan.kind, c.kind);
  if (c.kind == UserPlan::kRedo) {
    EXPECT_EQ(plan.attempt.oldName, "JOE");
    EXPECT_EQ(plan.attempt.ended, c.ended);
    EXPECT_EQ(plan.attempt.handles, c.handles);
    EXPECT_FALSE(plan.why.empty());
  }
  if (c.kind == UserPlan::kSkip) {
    EXPECT_EQ(plan.since, "T2");
  }
  if (c.kind == UserPlan::kOtherName) {
    EXPECT_EQ(plan.since, "JDOE");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTest,
    ::testing::Values(
        PlanCase{"Nothing", {}, "JDOE", 15, {}, false, UserPlan::kMigrate, false, {}},
        PlanCase{"OnlyAnotherUser", {kOther}, "JDOE", 15, {}, false, UserPlan::kMigrate, false, {}},
        PlanCase{"Occupied", {kOther}, "JDOE", 15, {}, true, UserPlan::kOccupied, false, {}},
        PlanCase{"OccupiedRedone", {}, "JDOE", 15, {"joe"}, true, UserPlan::kRedo, false, {}},
        PlanCase{"Clean", {kStart, kEndClean}, "JDOE", 15, {}, true, UserPlan::kSkip, false, {}},
        PlanCase{"CleanThenOtherUser",
                 {kStart, kEndClean, kOther},
                 "JDOE",
                 15,
                 {},
                 true,
                 UserPlan::kSkip,
                 false,
                 {}},
        PlanCase{"CleanRedone",
                 {kStart, kEndClean},
                 "JDOE",
                 15,
                 {"JOE"},
                 true,
                 UserPlan::kRedo,
                 true,
                 {16, 17}},
        PlanCase{"CleanRedoAll",
                 {kStart, kEndClean},
                 "JDOE",
                 15,
                 {"all"},
                 true,
                 UserPlan::kRedo,
                 true,
                 {16, 17}},
        PlanCase{"CleanOtherFlag",
                 {kStart, kEndClean},
                 "JDOE",
                 7,
                 {},
                 true,
                 UserPlan::kRedo,
                 true,
                 {16, 17}},
        PlanCase{"CleanOtherName",
                 {kStart, kEndClean},
                 "JOE2",
                 15,
                 {},
                 true,
                 UserPlan::kOtherName,
                 false,
                 {}},
        PlanCase{"CleanOtherNameRedone",
                 {kStart, kEndClean},
                 "JOE2",
                 15,
                 {"JOE"},
                 true,
                 UserPlan::kRedo,
                 true,
                 {16, 17}},
        PlanCase{"CutShort", {kStart}, "JDOE", 15, {}, true, UserPlan::kRedo, false, {}},
        PlanCase{"CutShortThenClean",
                 {kStart, kEndClean, kStart},
                 "JDOE",
                 15,
                 {},
                 true,
                 UserPlan::kRedo,
                 false,
                 {}},
        PlanCase{"Failed", {kStart, kEndFailed}, "JDOE", 15, {}, true, UserPlan::kRedo, true, {16}},
        PlanCase{"Problems",
                 {kStart, kEndProblems},
                 "JDOE",
                 15,
                 {},
                 true,
                 UserPlan::kRedo,
                 true,
                 {16, 17}},
        PlanCase{
            "NoStatus", {kStart, kEndNoStatus}, "JDOE", 15, {}, true, UserPlan::kRedo, true, {}},
        PlanCase{"Undone",
                 {kStart, kEndClean, kUndo},
                 "JDOE",
                 15,
                 {},
                 false,
                 UserPlan::kMigrate,
                 false,
                 {}},
        PlanCase{"UndoneButFilesBack",
                 {kStart, kEndClean, kUndo},
                 "JDOE",
                 15,
                 {},
                 true,
                 UserPlan::kOccupied,
                 false,
                 {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// What undo finds for a user: the latest start line that fits the names asked for, the end line
// of the same new name after it, and an undo line after them.
struct FoundCase {
  const char* name;
  std::vector<std::string> lines;
  std::string oldName, newName, newHome;  // the query
  bool any, undone, ended;
  std::string foundNew;
  std::vector<uint16_t> handles;
};

class LatestAttemptTest : public ::testing::TestWithParam<FoundCase> {};

TEST_P(LatestAttemptTest, FindsTheAttemptUndoWouldUndo) {
  const FoundCase& c = GetParam();
  std::string text;
  for (const auto& l : c.lines) text += l + "\n";
  std::vector<nlohmann::json> lines;
  std::string error;
  ASSERT_TRUE(ParseJournal(text, &lines, &error)) << error;
  FoundAttempt f = LatestAttempt(lines, c.oldName, c.newName, c.newHome);
  EXPECT_EQ(f.any, c.any);
  if (!c.any) return;
  EXPECT_EQ(f.undone, c.undone);
  EXPECT_EQ(f.attempt.ended, c.ended);
  EXPECT_EQ(f.attempt.newName, c.foundNew);
  EXPECT_EQ(f.attempt.handles, c.handles);
  EXPECT_EQ(f.attempt.flag, 15);
  EXPECT_EQ(f.attempt.attributes, (std::map<std::string, uint16_t>{{"SALES.LCF", 32}}));
}

const std::string kStart2 =
    R"({"event":"start","time":"T4","old":"JOE","new":"JOE2","flag":15,"newHome":"SYS:FAX",)"
    R"("attributes":{"SALES.LCF":32}})";
const std::string kEnd2 =
    R"({"event":"end","time":"T5","old":"JOE","new":"JOE2","flag":15,"newHome":"SYS:FAX",)"
    R"("status":0,"problems":0,"handles":[30],"files":1,"bytes":1})";
// Handles that are no 16-bit numbers are not handles.
const std::string kEndOddHandles =
    R"({"event":"end","time":"T2","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
    R"("status":0,"problems":0,"handles":[16,70000,-1,"17",1.5,17],"files":1,"bytes":1})";

INSTANTIATE_TEST_SUITE_P(
    Cases, LatestAttemptTest,
    ::testing::Values(
        FoundCase{"NotThere", {kOther}, "JOE", "", "", false, false, false, "", {}},
        FoundCase{
            "AnyCase", {kStart, kEndClean}, "joe", "", "", true, false, true, "JDOE", {16, 17}},
        FoundCase{"CutShort", {kStart}, "JOE", "", "", true, false, false, "JDOE", {}},
        FoundCase{"Undone",
                  {kStart, kEndClean, kUndo},
                  "JOE",
                  "",
                  "",
                  true,
                  true,
                  true,
                  "JDOE",
                  {16, 17}},
        FoundCase{"LatestStartWins",
                  {kStart, kEndClean, kStart2},
                  "JOE",
                  "",
                  "",
                  true,
                  false,
                  false,
                  "JOE2",
                  {}},
        FoundCase{"ByNewName",
                  {kStart, kEndClean, kStart2, kEnd2},
                  "JOE",
                  "jdoe",
                  "",
                  true,
                  false,
                  true,
                  "JDOE",
                  {16, 17}},
        FoundCase{"EndOfAnotherNameIsNotItsEnd",
                  {kStart, kEnd2},
                  "JOE",
                  "",
                  "",
                  true,
                  false,
                  false,
                  "JDOE",
                  {}},
        FoundCase{
            "ByNewHome", {kStart, kEndClean}, "JOE", "", "SYS:OTHER", false, false, false, "", {}},
        FoundCase{"OddHandles",
                  {kStart, kEndOddHandles},
                  "JOE",
                  "",
                  "sys:fax",
                  true,
                  false,
                  true,
                  "JDOE",
                  {16, 17}}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return info.param.name; });

// The handles an attempt cut short may take for its own (in use, registered nowhere): not those
// that were so when its run began, nor those another user's later end line names as its own
// (taken, say, by a user whose registration failed).
TEST(JournalTest, ACutShortAttemptNeverClaimsAHandleAnotherUserEndedWith) {
  const std::string start =
      R"({"event":"start","time":"T1","old":"JOE","new":"JDOE","flag":15,"newHome":"SYS:FAX",)"
      R"("attributes":{},"unregistered":[8,9]})";
  const std::string annStart = R"({"event":"start","time":"T","old":"ANN","new":"ANN"})";
  const std::string annEnd =
      R"({"event":"end","time":"T","old":"ANN","new":"ANN","status":0,"problems":1,)"
      R"("handles":[20,21]})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<uint16_t> unregistered;
  } cases[] = {
      {"AnotherUserEndsAfterTheStart", {start, annStart, annEnd}, {8, 9, 20, 21}},
      {"AnotherUserEndedBefore", {annStart, annEnd, start}, {8, 9}},
      {"TheAttemptEndedBefore", {start, kEndClean, annStart, annEnd}, {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const auto& l : c.lines) text += l + "\n";
    std::vector<nlohmann::json> lines;
    std::string error;
    ASSERT_TRUE(ParseJournal(text, &lines, &error)) << error;
    FoundAttempt f = LatestAttempt(lines, "JOE", "", "");
    ASSERT_TRUE(f.any);
    EXPECT_TRUE(f.attempt.hasUnregistered);
    EXPECT_EQ(f.attempt.unregistered, c.unregistered);
    const auto histories = Histories(lines);
    ASSERT_EQ(histories.count("JOE"), 1u);
    EXPECT_EQ(histories.at("JOE").attempt.unregistered, c.unregistered);
  }
}

// Every line is in the file, whole, as soon as it is appended, synced or not, when no folder
// is given whose files an end line would wait for: a run that dies leaves all it wrote. A
// journal that could not be written refuses further lines.
TEST(JournalTest, EveryLineIsInTheFileOnceAppended) {
  zvmig::testing::TestInstallation inst;
  std::string path = inst.Host("ZVMIG.JNL");
  Journal j;
  std::string error;
  ASSERT_TRUE(j.Open(path, &error)) << error;
  std::vector<nlohmann::json> lines;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(j.Append({{"event", "start"}, {"old", "U" + std::to_string(i)}}, &error));
    ASSERT_TRUE(
        j.Append({{"event", "end"}, {"old", "U" + std::to_string(i)}, {"status", 0}}, &error));
    ASSERT_TRUE(ParseJournal(zvmig::testing::ReadHostFile(path), &lines, &error));
    ASSERT_EQ(lines.size(), 2u * (i + 1));
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["old"], "U" + std::to_string(i));
  }
  EXPECT_TRUE(j.Sync(&error)) << error;
  // What it wrote is in the file only: the journal holds just the lines it read when opened.
  EXPECT_TRUE(j.lines().empty());

  // The descriptor gone (as a disk that refuses would leave it): the append fails, and so
  // does every later append and sync, so no line follows a line that is missing.
  Journal bad;
  ASSERT_TRUE(bad.Open(inst.Host("OTHER.JNL"), &error)) << error;
  bad.CloseInChild();
  EXPECT_FALSE(bad.Append({{"event", "end"}, {"old", "U9"}}, &error));
  error.clear();
  EXPECT_FALSE(bad.Append({{"event", "start"}, {"old", "U9"}}, &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(bad.Sync(&error));
  EXPECT_FALSE(error.empty());
}

// The syncs a journal makes, in order: "files" for a file system given to SyncsFilesBelow,
// "lines" for the journal itself, each with the number of end lines the journal's file held
// when the call was made ("files:0").
std::vector<std::string>& SyncsMade() {
  static std::vector<std::string> made;
  return made;
}
std::string g_journalPath;
bool g_filesSyncFails = false;

// The end lines in the journal's file now.
int EndLinesInFile() {
  const std::string text = zvmig::testing::ReadHostFile(g_journalPath);
  int n = 0;
  for (size_t at = text.find("\"event\":\"end\""); at != std::string::npos;
       at = text.find("\"event\":\"end\"", at + 1)) {
    ++n;
  }
  return n;
}
int RecordFileSystemSync(int fd) {
  SyncsMade().push_back("files:" + std::to_string(EndLinesInFile()));
  if (g_filesSyncFails) {
    errno = EIO;
    return -1;
  }
  return ::syncfs(fd);
}
int RecordLinesSync(int fd) {
  SyncsMade().push_back("lines:" + std::to_string(EndLinesInFile()));
  return ::fdatasync(fd);
}

// The journal's lines as "event USER", in the file's order.
std::vector<std::string> EventsInFile(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::string error;
  EXPECT_TRUE(ParseJournal(zvmig::testing::ReadHostFile(path), &lines, &error));
  std::vector<std::string> out;
  for (const auto& l : lines) {
    out.push_back(l["event"].get<std::string>() + " " + l["old"].get<std::string>());
  }
  return out;
}

std::atomic<int> g_aheadSyncs{0};
std::atomic<bool> g_aheadSyncsFail{false};
int CountAheadSync(int fd) {
  ++g_aheadSyncs;
  if (g_aheadSyncsFail) {
    errno = EIO;
    return -1;
  }
  return ::syncfs(fd);
}

// The file systems are written back ahead only between FlushAhead(true) and (false), and what
// that meets does not make the journal refuse its lines.
TEST(JournalTest, FilesAreWrittenBackAheadOnlyWhileAskedAndItsFailuresCountForNothing) {
  zvmig::testing::TestInstallation inst;
  Journal j;
  std::string error;
  ASSERT_TRUE(j.Open(inst.Host("ZVMIG.JNL"), &error)) << error;
  ASSERT_TRUE(j.SyncsFilesBelow(inst.Host(""), &error)) << error;
  j.SetSyncCalls({CountAheadSync, ::fdatasync});
  g_aheadSyncs = 0;
  g_aheadSyncsFail = true;
  j.FlushAhead(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (g_aheadSyncs < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  j.FlushAhead(false);
  const int made = g_aheadSyncs;
  EXPECT_GE(made, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_aheadSyncs, made);  // stopped: nothing runs on

  g_aheadSyncsFail = false;
  ASSERT_TRUE(j.Append({{"event", "end"}, {"old", "JOE"}, {"new", "JDOE"}}, &error)) << error;
  EXPECT_TRUE(j.Sync(&error)) << error;
  EXPECT_EQ(g_aheadSyncs, made + 1);  // the sync's own
}

// An end line is written to the file only after a syncfs of the new installation's file
// systems that began once it was handed in: whenever the kernel writes the journal's page, the
// files it speaks for are on the disk already. Until then it is held, through other lines,
// and a syncfs that fails leaves it unwritten for good. An undo line is written at once and
// made durable after the file systems; start lines alone claim nothing and do not wait for
// the files. Steps: "start A", "end A", "undo A" append that line for old user A; "sync"
// calls Sync.
TEST(JournalTest, EndLinesReachTheFileOnlyAfterASyncOfTheNewFilesBegunLater) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    bool folders;  // SyncsFilesBelow is given the installation's folders
    bool filesSyncFails;
    std::vector<std::string> syncs;   // as SyncsMade records them
    std::vector<std::string> events;  // the file's lines at the end
    bool lastStepSucceeds;
  };
  const Case cases[] = {
      {"start lines alone",
       {"start A", "start B", "sync"},
       true,
       false,
       {"lines:0"},
       {"start A", "start B"},
       true},
      {"an end held through other users' start lines until Sync",
       {"start A", "end A", "start B", "start C", "sync"},
       true,
       false,
       {"files:0", "lines:1"},
       {"start A", "start B", "start C", "end A"},
       true},
      {"an undo, synced as it is written",
       {"undo A"},
       true,
       false,
       {"files:0", "lines:0"},
       {"undo A"},
       true},
      {"an undo, then a start",
       {"undo A", "start B", "sync"},
       true,
       false,
       {"files:0", "lines:0", "lines:0"},
       {"undo A", "start B"},
       true},
      {"an end written by the sync of another user's undo",
       {"start A", "end A", "undo B"},
       true,
       false,
       {"files:0", "lines:1"},
       {"start A", "undo B", "end A"},
       true},
      {"the same user's next start waits for its end",
       {"start A", "end A", "start A", "sync"},
       true,
       false,
       {"files:0", "lines:1"},
       {"start A", "end A", "start A"},
       true},
      {"the same user's undo waits for its end",
       {"start A", "end A", "undo A"},
       true,
       false,
       {"files:0", "files:1", "lines:1"},
       {"start A", "end A", "undo A"},
       true},
      {"the files cannot be synced: the end is never written",
       {"start A", "end A", "start B", "sync"},
       true,
       true,
       {"files:0"},
       {"start A", "start B"},
       false},
      {"no folder to wait for: the end is written as it is appended",
       {"start A", "end A", "sync"},
       false,
       false,
       {"lines:1"},
       {"start A", "end A"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvmig::testing::TestInstallation inst;
    inst.MakeDirs("USER/JDOE");
    g_journalPath = inst.Host("ZVMIG.JNL");
    {
      Journal j;
      std::string error;
      ASSERT_TRUE(j.Open(g_journalPath, &error)) << error;
      if (c.folders) {
        // Two folders of one file system: synced once.
        ASSERT_TRUE(j.SyncsFilesBelow(inst.Host(""), &error)) << error;
        ASSERT_TRUE(j.SyncsFilesBelow(inst.Host("USER"), &error)) << error;
        EXPECT_FALSE(j.SyncsFilesBelow(inst.Host("NOWHERE"), &error));
      }
      j.SetSyncCalls({RecordFileSystemSync, RecordLinesSync});
      SyncsMade().clear();
      g_filesSyncFails = c.filesSyncFails;
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const std::string& step = c.steps[i];
        error.clear();
        bool ok = false;
        if (step == "sync") {
          ok = j.Sync(&error);
        } else {
          const std::string event = step.substr(0, step.find(' '));
          const std::string user = step.substr(step.find(' ') + 1);
          ok = j.Append({{"event", event}, {"old", user}, {"new", user}}, &error);
        }
        const bool want = i + 1 < c.steps.size() || c.lastStepSucceeds;
        ASSERT_EQ(ok, want) << step << ": " << error;
      }
      EXPECT_EQ(SyncsMade(), c.syncs);
      if (!c.lastStepSucceeds) {
        EXPECT_NE(error.find("cannot make the new files durable"), std::string::npos) << error;
        // The journal takes no further line: none may stand after lines whose files are unsure.
        EXPECT_FALSE(j.Append({{"event", "start"}, {"old", "ANN"}}, &error));
        EXPECT_FALSE(j.Sync(&error));
      }
    }  // closed: a journal that could not sync writes no held line as it goes either
    g_filesSyncFails = false;
    EXPECT_EQ(EventsInFile(g_journalPath), c.events);
  }
}

// A syncfs whose calls the test lets through one at a time: the FlushAhead thread's rounds
// stop in it until allowed, so the test knows which round began before a line was handed in.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int allowed = 0;
  int failing = 0;  // the call of this number fails
  std::vector<int> endsAtEntry;

  int Sync(int fd) {
    std::unique_lock<std::mutex> hold(mutex);
    const int call = ++entered;
    endsAtEntry.push_back(EndLinesInFile());
    changed.notify_all();
    changed.wait(hold, [&] { return allowed >= call; });
    if (call == failing) {
      errno = EIO;
      return -1;
    }
    return ::syncfs(fd);
  }
  // Waits (a minute at most) until call n has begun.
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return entered >= n; });
  }
  void Allow(int n) {
    std::lock_guard<std::mutex> hold(mutex);
    allowed = n;
    changed.notify_all();
  }
};
Gate* g_gate = nullptr;
int GatedSync(int fd) {
  return g_gate->Sync(fd);
}

// A FlushAhead round writes the end lines handed in before it began, once its syncfs has
// returned: never one handed in while it ran. A round that fails writes none, and neither does
// a later one until Sync's own syncfs has succeeded.
TEST(JournalTest, AFlushRoundWritesOnlyTheEndLinesHandedInBeforeItBegan) {
  struct Case {
    const char* what;
    int failingCall;      // of the rounds' syncfs calls, 0 for none
    int endsAfterRound2;  // end lines in the file once round 2 (the first begun after) is done
    int endsAfterRound3;
    std::vector<std::string> events;  // the file's lines at the end
  };
  const Case cases[] = {
      {"every round succeeds", 0, 1, 1, {"start JOE", "end JOE", "start ANN"}},
      // Sync writes it, after a syncfs of its own.
      {"the round that covers it fails", 2, 0, 0, {"start JOE", "start ANN", "end JOE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zvmig::testing::TestInstallation inst;
    g_journalPath = inst.Host("ZVMIG.JNL");
    Gate gate;
    gate.failing = c.failingCall;
    g_gate = &gate;
    {
      Journal j;
      std::string error;
      ASSERT_TRUE(j.Open(g_journalPath, &error)) << error;
      ASSERT_TRUE(j.SyncsFilesBelow(inst.Host(""), &error)) << error;
      j.SetSyncCalls({GatedSync, ::fdatasync});
      j.FlushAhead(true);
      ASSERT_TRUE(gate.WaitEntered(1));  // round 1 is in its syncfs
      ASSERT_TRUE(j.Append({{"event", "start"}, {"old", "JOE"}}, &error)) << error;
      ASSERT_TRUE(j.Append({{"event", "end"}, {"old", "JOE"}, {"status", 0}}, &error)) << error;
      gate.Allow(1);
      ASSERT_TRUE(gate.WaitEntered(2));  // round 1 done
      EXPECT_EQ(EndLinesInFile(), 0) << "written by a round begun before it was handed in";
      gate.Allow(2);
      ASSERT_TRUE(gate.WaitEntered(3));
      EXPECT_EQ(EndLinesInFile(), c.endsAfterRound2);
      gate.Allow(3);
      ASSERT_TRUE(gate.WaitEntered(4));
      EXPECT_EQ(EndLinesInFile(), c.endsAfterRound3);
      // A round's failure does not make the journal refuse lines.
      EXPECT_TRUE(j.Append({{"event", "start"}, {"old", "ANN"}}, &error)) << error;
      gate.Allow(1 << 30);
      j.FlushAhead(false);
      const int calls = gate.entered;
      EXPECT_TRUE(j.Sync(&error)) << error;
      EXPECT_EQ(EndLinesInFile(), 1);
      if (c.endsAfterRound3 == 0) {
        // Sync wrote what the rounds did not, after a syncfs of its own begun without it.
        EXPECT_EQ(gate.entered, calls + 1);
        EXPECT_EQ(gate.endsAtEntry.back(), 0);
      } else {
        EXPECT_EQ(gate.entered, calls);  // nothing held: nothing to wait for
      }
    }
    g_gate = nullptr;
    EXPECT_EQ(EventsInFile(g_journalPath), c.events);
  }
}

TEST(RunLockTest, ASecondTakerIsRefusedWithTheHoldersNameUntilItIsFree) {
  zvmig::testing::TestInstallation inst;
  std::string control = inst.Host("CONTROL");
  ASSERT_EQ(mkdir(control.c_str(), 0755), 0);
  std::string error;
  {
    RunLock first;
    ASSERT_EQ(TakeRunLock(&first, control, "SRV/SYS:NEW", &error), 0) << error;
    RunLock second;
    EXPECT_EQ(TakeRunLock(&second, control, "SRV/SYS:NEW", &error), 2);
    EXPECT_EQ(error.rfind("another migration of SRV/SYS:NEW is running (pid " +
                              std::to_string(getpid()) + " on ",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find(" since "), std::string::npos) << error;
  }
  RunLock again;
  EXPECT_EQ(TakeRunLock(&again, control, "SRV/SYS:NEW", &error), 0) << error;
  RunLock nowhere;
  EXPECT_EQ(TakeRunLock(&nowhere, inst.Host("MISSING"), "SRV/SYS:NEW", &error), 1);
  EXPECT_NE(error.find("cannot open the run lock"), std::string::npos) << error;
}

TEST(RunLockTest, ALockLeftByAGoneRunIsTakenOnceItsLastProcessEnds) {
  // A run killed while a user's process still holds its lock: the text names the run's own
  // process, gone, and the lock goes once the user's process has ended too.
  zvmig::testing::TestInstallation inst;
  std::string control = inst.Host("CONTROL");
  ASSERT_EQ(mkdir(control.c_str(), 0755), 0);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t left = fork();
  if (left == 0) {
    close(ready[0]);
    RunLock held;
    std::string error;
    if (TakeRunLock(&held, control, "SRV/SYS:NEW", &error) != 0) _exit(1);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string text = std::to_string(gone) + " " + host + " 2026-01-01T00:00:00+00:00\n";
    const int fd = open((control + "/ZVMIG.LCK").c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      _exit(1);
    close(fd);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  RunLock next;
  std::string error;
  EXPECT_EQ(TakeRunLock(&next, control, "SRV/SYS:NEW", &error), 0) << error;
  int ws = 0;
  ASSERT_EQ(waitpid(left, &ws, 0), left);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

}  // namespace
}  // namespace zvmig::cli
