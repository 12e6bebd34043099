// A user's census on its way from the child to the parent, which writes it into the journal's
// start line: what arrives is what was taken, whatever bytes the names hold, and a text that was
// cut or garbled is refused rather than read as another census. And the count of what a user's
// migration wrote: every regular file below the destination changed since the user started, by
// kind, and nothing else.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tools/zvmig/migrate_run.h"

namespace zvmig::cli::migrate {
namespace {

using Census = std::map<std::string, uint16_t>;

TEST(CensusRecordTest, EveryCensusArrivesAsItWasTaken) {
  const std::string binary("A\0B\n\xFF 9", 7);
  const std::vector<Census> cases = {
      {},
      {{"SALES.LCF", 32}},
      {{"0101.EVT", 2}, {"SUB/0201.EVT", 0x22}, {"SUB/DEEP/0301.EVT", 0}},
      {{"WITH BLANK.LCF", 1}, {"12 34", 7}, {"", 5}},  // blanks and digits inside a name
      {{binary, 0xFFFF}, {std::string(300, 'N'), 65535}},
  };
  for (const Census& census : cases) {
    const std::string text = EncodeCensus(census);
    Census back = {{"LEFT.OVER", 9}};  // what the call is given is replaced, not added to
    ASSERT_TRUE(DecodeCensus(text, &back)) << text;
    EXPECT_EQ(back, census) << text;
  }
}

TEST(CensusRecordTest, ATextCutOrGarbledIsRefused) {
  const std::string whole = EncodeCensus({{"SALES.LCF", 32}, {"0101.EVT", 2}});
  Census taken;
  ASSERT_TRUE(DecodeCensus(whole, &taken));
  ASSERT_EQ(taken.size(), 2u);
  // Every cut but the one between the two entries leaves an entry unfinished.
  const std::string first = EncodeCensus({{"0101.EVT", 2}});
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    Census out;
    EXPECT_EQ(DecodeCensus(whole.substr(0, cut), &out), cut == first.size()) << cut;
  }
  const std::vector<std::string> garbled = {
      "32",              // no length
      "32 9",            // no blank after the length
      "32 9 SALES.LC",   // the name is shorter than its length
      "65536 1 A",       // beyond an attribute word
      "-1 1 A",          // not a number
      " 1 A",            // no attribute
      "32 x SALES.LCF",  // no length
      "32 99999999999999999999 A",
  };
  for (const std::string& text : garbled) {
    Census out;
    EXPECT_FALSE(DecodeCensus(text, &out)) << text;
  }
}

// A start time after everything written so far. A file's times can lie up to a step of the
// coarse clock ahead of what the clock itself says, so two of its steps are waited out.
struct timespec StartAfterTwoSteps() {
  struct timespec now {};
  for (int step = 0; step < 2; ++step) {
    struct timespec before {};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    do {
      usleep(1000);
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec == before.tv_sec && now.tv_nsec == before.tv_nsec);
  }
  return now;
}

TEST(CountOutputsTest, OnlyRegularFilesChangedSinceTheStartAreCountedByKind) {
  zvmig::testing::TestInstallation inst;
  const std::string dest = "servers/SRV/SYS/NEW/USER/JOE";
  inst.Write(dest + "/OLD.TXT", "there before");
  inst.Write(dest + "/SUB/OLDER.DBF", "there before too");
  inst.Write(dest + "/GROWN.TXT", "12");
  UserResult r;
  r.destHost = inst.Host(dest);
  r.start = StartAfterTwoSteps();
  inst.Write(dest + "/A.INI", "abc");
  inst.Write(dest + "/B.DBF", "12345");
  inst.Write(dest + "/GROWN.TXT", "1234");  // rewritten since: counted at its length now
  inst.Write(dest + "/NOEXT", "x");
  inst.Write(dest + "/FAX/00000001.DCX", "1234567");
  inst.Write(dest + "/FAX/NOTADOC.DCX", "12");
  inst.Write(dest + "/SUB/DEEP/WSRM.CFG", "123456");
  inst.Write(dest + "/SUB/DEEP/MORE/FOLDER.MAP", "1234");
  inst.MakeDirs(dest + "/EMPTY");
  const std::string host = inst.Host(dest);
  ASSERT_EQ(symlink("A.INI", (host + "/LINK.INI").c_str()), 0);  // a link to a file
  ASSERT_EQ(symlink("SUB", (host + "/LINKDIR").c_str()), 0);     // a link to a folder
  ASSERT_EQ(symlink("/nowhere", (host + "/DANGLING.INI").c_str()), 0);
  ASSERT_EQ(mkfifo((host + "/PIPE.FIF").c_str(), 0644), 0);

  r.files = 99;  // what it held before is replaced
  r.kinds["STALE"] = 3;
  CountOutputs(&r);
  EXPECT_EQ(r.files, 8u);
  EXPECT_EQ(r.bytes, 3u + 5 + 4 + 1 + 7 + 2 + 6 + 4);
  EXPECT_EQ(r.documents, 1u);
  const std::map<std::string, uint64_t> kinds = {{"INI", 1},
                                                 {"DBF", 1},
                                                 {"TXT", 1},
                                                 {"other", 1},
                                                 {"document", 1},
                                                 {"DCX", 1},
                                                 {"mail configuration", 1},
                                                 {"FOLDER.MAP", 1}};
  EXPECT_EQ(r.kinds, kinds);
}

TEST(CountOutputsTest, AFolderListedInManyPiecesIsCountedWhole) {
  // More names than one reading of a folder returns: every piece of the listing is counted.
  zvmig::testing::TestInstallation inst;
  const std::string dest = "servers/SRV/SYS/NEW/USER/JOE";
  inst.MakeDirs(dest);
  UserResult r;
  r.destHost = inst.Host(dest);
  r.start = StartAfterTwoSteps();
  uint64_t bytes = 0;
  for (int i = 0; i < 700; ++i) {
    const std::string body(static_cast<size_t>(i % 7), 'x');
    inst.Write(dest + "/SUB/FILE_WITH_A_LONG_NAME_" + std::to_string(i) + ".DAT", body);
    bytes += body.size();
  }
  inst.Write(dest + "/LAST.INI", "1");
  CountOutputs(&r);
  EXPECT_EQ(r.files, 701u);
  EXPECT_EQ(r.bytes, bytes + 1);
  EXPECT_EQ(r.kinds, (std::map<std::string, uint64_t>{{"DAT", 700}, {"INI", 1}}));
}

TEST(CountOutputsTest, NoDestinationCountsNothing) {
  zvmig::testing::TestInstallation inst;
  for (const std::string& destHost :
       {std::string(), inst.Host("servers/SRV/SYS/NEW/USER/NONE"), inst.Host("workstation.ini")}) {
    SCOPED_TRACE(destHost);
    UserResult r;
    r.destHost = destHost;
    r.files = r.bytes = r.documents = 5;
    r.kinds["INI"] = 5;
    CountOutputs(&r);
    EXPECT_EQ(r.files + r.bytes + r.documents, 0u);
    EXPECT_TRUE(r.kinds.empty());
  }
}

}  // namespace
}  // namespace zvmig::cli::migrate
