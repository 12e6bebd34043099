// zvmig convert-faxdb and zvmig show end to end: the command loads the library once for all
// its pairs, the library finds users through directory.ini, and show reads the results back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "faxdb/testing/faxdb_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The header's last eight bytes are 0x11, so the expected outputs show which of them the
// conversion clears.
std::string Header(int16_t version, uint16_t count, uint16_t groups) {
  return faxdb::DbHeaderBytes(version, count, groups, std::string(8, '\x11'));
}

constexpr char kDirectory[] =
    "[bindery.SRV]\n"
    "ZENTRIVO = 0x00010001\n"
    "JOE = 0x00010002\n"
    "ADMIN = 0x00010004\n"
    "[nds.00000011]\n"
    "user.FAXSRV.ACME = 0x00A00001\n"
    "maildir.00A00001 = 0x00000F01\n"
    "maildir.00A00002 = 0x00001A2B\n"
    "maildir.00A00003 = 0x00001A2C\n"
    "[nds.00000022]\n"
    "maildir.00B00001 = 0x0001F00A\n"
    "maildir.00010002 = 0x000C0002\n"
    "maildir.00010004 = 0x000C0004\n"
    "maildir.00A00002 = 0x000D0002\n";

class FaxDbCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Write("directory.ini", kDirectory);
    inst_.MakeDirs("servers/SRV/SYS/NEW");
    inst_.Write("servers/SRV/SYS/FAX/USER/1/WSRM.CFG", MailRecord("CFGTEXT"));
    // Version 2 .EMA: login names.
    inst_.Write("servers/SRV/SYS/FAX/DB/USERS.EMA",
                Header(2, 4, 0) + " JOE,12,abc\n SUPERVISOR,1,2\n*ANN,1,2\n ZENTRIVO,3,4\n");
    // Version 3 fax.ird: old mail directories; the member for 1A2C has no new one, the one
    // for 0BAD is unknown, so members 1 and 3 are left out and the groups renumbered.
    inst_.Write("servers/SRV/SYS/FAX/DB/FAX.IRD",
                Header(3, 4, 2) + IrdMember("Joe", "1A2B") + IrdMember("Ann", "1A2C") +
                    IrdMember("Fax", "f01") + IrdMember("Bad", "0BAD") +
                    IrdGroup("All", "", {0, 1, 2, 3}) + IrdGroup("Two", "", {3, 2}));
  }

  std::vector<std::string> Args(std::vector<std::string> files) const {
    std::vector<std::string> a = {"--config",
                                  inst_.configPath(),
                                  "convert-faxdb",
                                  "--cid",
                                  "1",
                                  "--old-nds",
                                  "0x11",
                                  "--new-nds",
                                  "34",
                                  "--fax-id",
                                  "0x00B00001",
                                  "--fax-name",
                                  "FAXSRV.ACME",
                                  "--sup-user",
                                  "ADMIN",
                                  "--rep-flag",
                                  "2"};
    a.insert(a.end(), files.begin(), files.end());
    return a;
  }

  TestInstallation inst_;
};

TEST_F(FaxDbCliTest, ConvertsSeveralFilesInOneLoad) {
  CliResult r = RunZvmig(Args({"SRV/SYS:FAX/DB/USERS.EMA", "SRV/SYS:NEW/USERS.EMA",
                               "SRV/SYS:FAX/DB/FAX.IRD", "SRV/SYS:NEW/FAX.IRD"}));
  // Two members of FAX.IRD have no identity in the new tree: left out, counted, and exit 1.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("SRV/SYS:FAX/DB/FAX.IRD -> SRV/SYS:NEW/FAX.IRD: kept 2 of 4 "
                               "entries, 2 left out: 2 problems, see FAXINST.LOG\n"));
  EXPECT_THAT(r.err, HasSubstr("SRV/SYS:FAX/DB/FAX.IRD: failed to get user object ID [FC]; who: "
                               "0BAD\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("USERS.EMA")));
  EXPECT_THAT(r.out, HasSubstr("2 of 2 file(s) converted, 1 with problems"));

  // Entries left out (SUPERVISOR, the dead ANN), one supervisor line appended: 4 - 2 + 1.
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/NEW/USERS.EMA"),
            Word(0xE3E4) + Word(3) + Word(3) + Word(0) + std::string(8, '\x11') +
                " c0002,12,abc\n 1f00a,3,4\n c0004,57,CFGTEXT,\n");
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/NEW/FAX.IRD"),
            Word(0xE3E4) + Word(3) + Word(2) + Word(2) + std::string(1, '\x11') +
                std::string(7, '\0') + IrdMember("Joe", "d0002") + IrdMember("Fax", "1f00a") +
                IrdGroup("All", "", {0, 1}) + IrdGroup("Two", "", {1}));

  // One load: the identities were set up once, for the first file.
  const std::string log = LogLines(inst_.Log());
  EXPECT_EQ(log.find("*****"), log.rfind("*****"));
  EXPECT_THAT(log, HasSubstr("rc: 0; oMid: F01; nMid: 1f00a\n"));
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[SRV/SYS:FAX/DB/FAX.IRD] to\n[SRV/SYS:NEW/FAX.IRD]\n"));

  CliResult shown = RunZvmig({"show", inst_.Sys("NEW/FAX.IRD")});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_THAT(shown.out, HasSubstr("version 3, 2 members, 2 groups"));
  EXPECT_THAT(shown.out, HasSubstr("member 1: Fax  id 1f00a\n"));
  EXPECT_THAT(shown.out, HasSubstr("group 0: All /   members 0 1\n"));
  EXPECT_THAT(shown.out, Not(HasSubstr("warning")));

  shown = RunZvmig({"show", inst_.Sys("NEW/USERS.EMA")});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_THAT(shown.out, HasSubstr("version 3, header count 3, 3 live and 0 dead entries"));
  EXPECT_THAT(shown.out, HasSubstr("who c0004"));
}

// What each run gives: the line per file and the exit status. A new tree id the directory
// does not know leaves every entry out; a tree that knows every user keeps them all.
TEST_F(FaxDbCliTest, EntriesLeftOutAreCountedPerFileAndFailTheRun) {
  struct Case {
    const char* newNds;
    std::vector<std::string> files;
    int exitCode;
    std::string line;
  };
  const Case cases[] = {
      {"34",
       {"SRV/SYS:FAX/DB/FAX.IRD", "SRV/SYS:NEW/A.IRD"},
       1,
       "SRV/SYS:FAX/DB/FAX.IRD -> SRV/SYS:NEW/A.IRD: kept 2 of 4 entries, 2 left out: 2 "
       "problems, see FAXINST.LOG\n"},
      {"0x99",
       {"SRV/SYS:FAX/DB/USERS.EMA", "SRV/SYS:NEW/B.EMA"},
       1,
       "SRV/SYS:FAX/DB/USERS.EMA -> SRV/SYS:NEW/B.EMA: kept 0 of 3 entries, 3 left out: 3 "
       "problems, see FAXINST.LOG\n"},
      {"34",
       {"SRV/SYS:FAX/DB/USERS.EMA", "SRV/SYS:NEW/C.EMA"},
       0,
       // SUPERVISOR is left out by the rule that appends the supervisor's own entry (rep
       // flag 2): counted, but no problem.
       "SRV/SYS:FAX/DB/USERS.EMA -> SRV/SYS:NEW/C.EMA: kept 3 of 4 entries, 1 left out\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = Args(c.files);
    auto nds = std::find(args.begin(), args.end(), "--new-nds");
    ASSERT_NE(nds, args.end());
    *(nds + 1) = c.newNds;
    CliResult r = RunZvmig(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.line << "\n" << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.line)) << r.err;
  }
}

TEST_F(FaxDbCliTest, ShowWarnsAboutADamagedSource) {
  inst_.Write("servers/SRV/SYS/FAX/DB/BAD.IRD",
              Header(2, 3, 1) + IrdMember("Joe", "JOE") + IrdMember("Ann", "ANN") +
                  IrdMember("Fax", "ZENTRIVO") + IrdGroup("G", "", {0, 5}));
  CliResult shown = RunZvmig({"show", inst_.Sys("FAX/DB/BAD.IRD")});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_THAT(shown.out, HasSubstr("warning: group 0: member number 5 beyond the member list"));
  CliResult json = RunZvmig({"show", "--json", inst_.Sys("FAX/DB/BAD.IRD")});
  EXPECT_THAT(json.out, HasSubstr("\"format\": \"fax-ird\""));
}

// show and the conversion read a damaged file the same way: show fails (exit 1, naming the
// refusal) exactly for the files the conversion refuses, and where the refusal depends on the
// directory data (a damaged group matters only once members are left out) show says when.
TEST_F(FaxDbCliTest, ShowAndTheConversionAgreeOnDamagedFiles) {
  struct Case {
    const char* name;  // the file's name in FAX/DB
    std::string bytes;
    bool refused;          // by the conversion, with the fixture's directory data
    const char* showSays;  // part of show's warning
  };
  const std::string joe = IrdMember("Joe", "JOE");
  std::string big = Header(2, 1, 0) + joe;
  big.resize(faxdb::kMaxSourceLength + 1, 'x');
  const std::vector<Case> cases = {
      {"NAME22.IRD", Header(2, 1, 0) + IrdMember(std::string(22, 'N'), "JOE"), true,
       "member 0: name of 22 bytes, over 21: the library refuses this file"},
      {"ID50.IRD", Header(2, 1, 0) + IrdMember("Joe", std::string(50, 'J')), true,
       "member 0: identifier of 50 bytes, over 49"},
      {"TAG.IRD", Header(2, 2, 0) + joe + "\xFDxyz", true, "member 1: tag FD, not FE"},
      {"PAST.IRD", Header(2, 1, 0) + joe.substr(0, joe.size() - 1), true,
       "member 0: its lengths reach past the end of the file"},
      {"COUNT.IRD", Header(2, 3, 0) + joe, true, "says 3 members, the file ends after 1"},
      {"NEGATIVE.IRD", Header(2, 0x8001, 0) + joe, true, "a count below 0"},
      {"CUT.IRD", Header(2, 1, 0).substr(0, 10), true, "header: cut short: 10 of 16 bytes"},
      {"SIGN.IRD", "\xE4\xE2" + Header(2, 1, 0).substr(2) + joe, true, "signature is not E4 E3"},
      {"BIG.IRD", big, true, "32767 bytes, over the 32766 the library loads"},
      {"CUT.EMA", Header(2, 1, 0).substr(0, 9), true, "header: cut short: 9 of 16 bytes"},
      {"SIGN.EMA", "XX" + Header(2, 1, 0).substr(2) + " JOE,1,2\n", true, "signature is not E4 E3"},
      // A whole file whose groups are damaged: no member is left out (JOE is known), so the
      // groups are copied as they stand.
      {"GROUP.IRD", Header(2, 1, 1) + joe + IrdGroup("G", "", {0, 5}), false,
       "group 0: member number 5 beyond the member list: the library refuses this file when "
       "any member is left out"},
      // The same with a member the directory does not know: now the groups are renumbered.
      {"GROUPLOST.IRD",
       Header(2, 2, 1) + joe + IrdMember("Who", "NOBODY") + IrdGroup("G", "", {0, 5}), true,
       "when any member is left out"},
      // Entries left out; the rest converted.
      {"LINES.EMA", Header(2, 3, 0) + " " + std::string(50, 'W') + ",1,2\n JOE\n JOE,1,2\n", false,
       "line 1: user identifier of 50 characters, over 49: the library leaves this entry out"},
      {"NOLF.EMA", Header(2, 2, 0) + " JOE,1,2\n ADMIN,3,4", false,
       "line 2: no line feed: the library leaves this entry out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst_.Write(std::string("servers/SRV/SYS/FAX/DB/") + c.name, c.bytes);
    CliResult shown = RunZvmig({"show", inst_.Sys(std::string("FAX/DB/") + c.name)});
    EXPECT_THAT(shown.out, HasSubstr(c.showSays)) << shown.out;
    CliResult converted = RunZvmig(
        Args({std::string("SRV/SYS:FAX/DB/") + c.name, std::string("SRV/SYS:NEW/") + c.name}));
    const bool written = inst_.Exists(std::string("servers/SRV/SYS/NEW/") + c.name);
    // Entries left out are counted problems (exit 1) in a file that is still converted.
    EXPECT_EQ(written, !c.refused) << converted.out << converted.err;
    if (c.refused) {
      EXPECT_NE(converted.exitCode, 0);
    }
    const bool conditional = shown.out.find("refuses this file when") != std::string::npos;
    if (c.refused && !conditional) {
      EXPECT_EQ(shown.exitCode, 1) << shown.out;
      EXPECT_THAT(shown.err, HasSubstr("the library refuses this file"));
    } else {
      EXPECT_EQ(shown.exitCode, 0) << shown.out << shown.err;
    }
  }
}

TEST_F(FaxDbCliTest, FailuresAreReportedAndTheOtherFilesStillConverted) {
  inst_.Write("servers/SRV/SYS/FAX/DB/BAD.EMA", "not a database");
  inst_.Write("servers/SRV/SYS/FAX/DB/USERS.DBF", "a table, not a directory database");
  CliResult r =
      RunZvmig(Args({"SRV/SYS:FAX/DB/BAD.EMA", "SRV/SYS:NEW/BAD.EMA", "SRV/SYS:FAX/DB/USERS.DBF",
                     "SRV/SYS:NEW/USERS.DBF", "SRV/SYS:FAX/DB/FAX.IRD", "SRV/SYS:NEW/FAX.IRD"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("zvmig: convert-faxdb: status -7 ("));
  EXPECT_THAT(r.err, HasSubstr("zvmig: convert-faxdb: status -6 ("));
  EXPECT_THAT(r.out, HasSubstr("1 of 3 file(s) converted"));
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/NEW/BAD.EMA"));
  EXPECT_TRUE(inst_.Exists("servers/SRV/SYS/NEW/FAX.IRD"));
}

TEST_F(FaxDbCliTest, NoNewTreeCopiesTheFilesUnchanged) {
  std::vector<std::string> a = Args({"SRV/SYS:FAX/DB/FAX.IRD", "SRV/SYS:NEW/FAX.IRD"});
  a[8] = "0xFFFFFFFF";  // --new-nds
  CliResult r = RunZvmig(a);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/NEW/FAX.IRD"),
            inst_.Read("servers/SRV/SYS/FAX/DB/FAX.IRD"));
}

TEST_F(FaxDbCliTest, UsageErrors) {
  struct Case {
    const char* name;
    int option;  // index into Args() to replace, or -1
    const char* value;
    std::vector<std::string> files;
  } cases[] = {
      {"unpaired file", -1, "", {"SRV/SYS:FAX/DB/FAX.IRD"}},
      {"three files", -1, "", {"A.EMA", "B.EMA", "C.EMA"}},
      {"malformed number", 4, "0x1G", {"A.EMA", "B.EMA"}},
      {"connection handle beyond 16 bits", 4, "65536", {"A.EMA", "B.EMA"}},
      {"directory id beyond 32 bits", 6, "0x100000000", {"A.EMA", "B.EMA"}},
      {"fax name too long for the record", 12, nullptr, {"A.EMA", "B.EMA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a = Args(c.files);
    if (c.option >= 0) a[c.option] = c.value != nullptr ? c.value : std::string(600, 'F');
    CliResult r = RunZvmig(a);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/NEW/FAX.IRD"));
  }
  EXPECT_EQ(inst_.Log(), "");  // the library was never asked
}

}  // namespace
}  // namespace zvmig::testing
