/*
 * Runs .EMA conversions against a file tree set up by the fixture and compares the destination
 * byte for byte, along with the returned status and the log. Most tests go through Run, which
 * stores the source, passes a conversion record and calls Convert; the ReadWsrmText tests call
 * that function directly. The expected headers carry version 3 and a count worked out from the
 * source's count, so they check the bookkeeping of dropped and appended entries too. The last
 * tests make a write or the close fail and check that the destination is gone and the library has
 * stopped.
 */
#include "faxdb/ema_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "common/library_state.h"
#include "faxdb/testing/faxdb_fixture.h"
#include "tests/support/fault_injection.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSrc[] = "SRV/SYS:FAX/DB/old.ema";
constexpr char kDst[] = "SRV/SYS:NEW/NEW.EMA";
// Short and distinctive, so that its place in an expected line shows where the configuration text
// went.
constexpr char kConfigText[] = "MAILCFG";

class EmaConvertTest : public FaxDbTest {
 protected:
  // The record lies under FAX because that is the first directory on the volume in kSrc, where
  // ReadWsrmText looks for USER/1/WSRM.CFG.
  void SetUp() override {
    FaxDbTest::SetUp();
    inst_.Write("servers/SRV/SYS/FAX/USER/1/WSRM.CFG", MailRecord(kConfigText));
  }
  // Stores the source anew on each call, so one test can convert several in turn. With the
  // defaults no supervisor entry is completed or appended.
  int16_t Run(const std::string& bytes, const std::string& supUser = "", uint16_t repFlag = 0) {
    inst_.Write("servers/SRV/SYS/FAX/DB/old.ema", bytes);
    return Convert(kSrc, kDst, kNoTree, ConversionRecord(kNewTree, supUser, repFlag));
  }
  std::string Out() const { return inst_.Read("servers/SRV/SYS/NEW/NEW.EMA"); }
  bool OutExists() const { return inst_.Exists("servers/SRV/SYS/NEW/NEW.EMA"); }
};

TEST_F(EmaConvertTest, Version2Lines) {
  const std::string src = DbHeader(2, 6) +
                          "*JOE,12,dead entry\n"  // left out, nothing looked up
                          "xZENTRIVO,12,abc\n"    // the fax server's own account
                          " SUPERVISOR,1,2\n"     // left out without a log line
                          "+JOE,,\r\n"            // marker replaced, CR carried over
                          " NOBODY,3,4\n"         // cannot be mapped
                          " ANN,5,6,7";           // no line feed: not written, not counted
  EXPECT_EQ(Run(src), 0);
  // The three subtracted are the dead JOE, SUPERVISOR and NOBODY. ANN's line has no line feed, so
  // it is neither written nor subtracted.
  EXPECT_EQ(Out(), DbHeader(3, 6 - 3) + " 1f00a,12,abc\n c0002,,\r\n");
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("version 2; repFlag: 0; supUser: ; rep: \n"));
  EXPECT_THAT(log, HasSubstr("who: NOBODY\n"));
  // SUPERVISOR is dropped silently, unlike NOBODY, which leaves a "who:" line.
  EXPECT_THAT(log, Not(HasSubstr("who: SUPERVISOR")));
  EXPECT_THAT(log, Not(HasSubstr("who: JOE")));
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[SRV/SYS:FAX/DB/old.ema] to\n[SRV/SYS:NEW/NEW.EMA]\n"));
}

TEST_F(EmaConvertTest, Version3LinesUseOldMailDirectories) {
  // The first call of the load set up the identities with the old tree.
  inst_.Write("servers/SRV/SYS/FAX/DB/old.ema", DbHeader(3, 3) + " 1A2B,1,x\n F01,2,y\n 777,3,z\n");
  EXPECT_EQ(Convert(kSrc, kDst, kOldTree, ConversionRecord()), 0);
  // The identifier 777 has no counterpart, so its line is dropped and the count goes from 3 to 2.
  EXPECT_EQ(Out(), DbHeader(3, 2) + " d0002,1,x\n 1f00a,2,y\n");
}

TEST_F(EmaConvertTest, HeaderOnly) {
  EXPECT_EQ(Run(DbHeader(2, 0)), 0);
  // With no lines to convert, the header is still rewritten from version 2 to 3.
  EXPECT_EQ(Out(), DbHeader(3, 0));
}

TEST_F(EmaConvertTest, RepFlag2AppendsTheSupervisor) {
  EXPECT_EQ(Run(DbHeader(2, 0), "ADMIN", 2), 0);
  // The count is 0 from the source plus 1 for the appended line.
  EXPECT_EQ(Out(), DbHeader(3, 1) + " c0004,57,MAILCFG,\n");
  EXPECT_THAT(Log(), HasSubstr("version 2; repFlag: 2; supUser: ADMIN; rep: ADMIN\n"));
}

TEST_F(EmaConvertTest, RepFlag2WithUnmappableSupervisorAppendsNothing) {
  EXPECT_EQ(Run(DbHeader(2, 1) + " JOE,1,2\n", "NOBODY", 2), 0);
  // The failed lookup leaves both the count and the status as they were: 1 - 0 + 0 = 1.
  EXPECT_EQ(Out(), DbHeader(3, 1) + " c0002,1,2\n");
}

TEST_F(EmaConvertTest, RepFlag1CompletesTheSupervisorsEmptyField3) {
  const std::string src = DbHeader(2, 3) +
                          " ADMIN,57,,old rest\n"  // completed; what followed is dropped
                          " ADMIN,57,set\n"        // field 3 not empty: as any other
                          " JOE,57,,\n";           // not the supervisor
  // The rep is "admin" while the lines say ADMIN, so the match also shows that case is ignored.
  // The count stays 3 because completing a line adds no entry.
  EXPECT_EQ(Run(src, "admin.ACME", 1), 0);
  EXPECT_EQ(Out(), DbHeader(3, 3) + " c0004,57,MAILCFG,\n c0004,57,set\n c0002,57,,\n");
  EXPECT_THAT(Log(), HasSubstr("version 2; repFlag: 1; supUser: admin.ACME; rep: admin\n"));
}

TEST_F(EmaConvertTest, UnreadableMailConfigurationGivesAnEmptyText) {
  std::remove(inst_.Sys("FAX/USER/1/WSRM.CFG").c_str());
  EXPECT_EQ(Run(DbHeader(2, 0), "ADMIN", 2), 0);
  // Both commas around the missing text are still written, and the conversion succeeds.
  EXPECT_EQ(Out(), DbHeader(3, 1) + " c0004,57,,\n");
  EXPECT_THAT(Log(), HasSubstr("Failed to open file SRV/SYS:FAX/USER/1/WSRM.CFG\n"));
}

TEST_F(EmaConvertTest, ReadWsrmTextFormsThePathBelowTheHomeDirectory) {
  // A second record with a different text, so that the result tells which home directory the path
  // led to.
  inst_.Write("servers/SRV/SYS/HOME/USER/1/WSRM.CFG", MailRecord("home text"));
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"SRV/SYS:FAX/DB/OLD.EMA", kConfigText},
      {"SRV/SYS:/FAX/DB/OLD.EMA", kConfigText},
      {"SRV\\SYS:HOME\\A\\B\\OLD.EMA", "home text"},
      {"SRV/SYS:FAX/OLD.EMA", kConfigText},
  };
  for (const Case& c : cases) {
    WsrmText text;
    EXPECT_STREQ(ReadWsrmText(c.source, &text), c.text) << c.source;
  }
}

TEST_F(EmaConvertTest, NoConfigurationPathGivesAnEmptyTextAndALogLine) {
  // The first has no colon, the second no slash behind the colon, and in the third the one slash
  // behind the colon follows it directly and does not end a directory name.
  for (const char* source : {"OLD.EMA", "SYS:OLD.EMA", "SRV/SYS:/OLD.EMA"}) {
    SCOPED_TRACE(source);
    const size_t before = Log().size();
    WsrmText text;
    // Old content in the buffer must not survive a path that cannot be formed.
    text.Assign("stale");
    EXPECT_STREQ(ReadWsrmText(source, &text), "");
    EXPECT_EQ(Log().substr(before), WinFormatText("No mail configuration path for %s; empty "
                                                  "configuration text\n",
                                                  source));
  }
}

// Lines the converter cannot carry over as they are: each is left out with a log line and
// counted, and the lines around it are converted.
TEST_F(EmaConvertTest, MalformedLinesAreLeftOutAndCounted) {
  struct Case {
    const char* name;
    std::string line;
    const char* logged;
  } cases[] = {
      {"one comma only", " JOE,12\n", "Entry without two fields left out: [ JOE,12]\n"},
      // The commas of the next line do not count for this one.
      {"no comma", " JOE\n", "Entry without two fields left out: [ JOE]\n"},
      {"field 1 over 49", " " + std::string(50, 'J') + ",1,2\n",
       "Entry with a user identifier over 49 characters left out: ["},
      {"converted line over 399", " JOE,1," + std::string(394, 'x') + "\n",
       "Entry longer than 399 characters once converted left out: ["},
  };
  // Each bad line stands between two good ones, so the count goes from 3 to 2 and both neighbours
  // must come through. In the last case the converted line would take 6 + 3 + 394 + 1 = 404
  // characters, over the limit of 399.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows across the cases, so only the text added since this point is searched.
    const size_t before = Log().size();
    EXPECT_EQ(Run(DbHeader(2, 3) + " ANN,1,a\n" + c.line + " JOE,2,b\n"), 0);
    EXPECT_EQ(Out(), DbHeader(3, 2) + " c0003,1,a\n c0002,2,b\n");
    EXPECT_THAT(Log().substr(before), HasSubstr(c.logged));
  }
}

TEST_F(EmaConvertTest, LongestLinesThatFitAreWritten) {
  // " c0002" (6) + ",1," (3) + 389 + LF = 399 characters.
  const std::string rest = ",1," + std::string(389, 'x');
  // The source line is one character shorter than the converted one, as " JOE" becomes " c0002"
  // with two more and the rest is unchanged; what counts is the length after conversion.
  EXPECT_EQ(Run(DbHeader(2, 1) + " JOE" + rest + "\n"), 0);
  EXPECT_EQ(Out(), DbHeader(3, 1) + " c0002" + rest + "\n");
  // A 49-character identifier is looked up (and here not found).
  const size_t before = Log().size();
  EXPECT_EQ(Run(DbHeader(2, 1) + " " + std::string(49, 'J') + ",1,2\n"), 0);
  EXPECT_THAT(Log().substr(before), HasSubstr("who: " + std::string(49, 'J') + "\n"));
}

TEST_F(EmaConvertTest, BlankLinesAreNoEntries) {
  // Neither the bare line feed nor the CR LF pair is subtracted, so the count stays 1.
  EXPECT_EQ(Run(DbHeader(2, 1) + " JOE,1,2\n\n\r\n"), 0);
  EXPECT_EQ(Out(), DbHeader(3, 1) + " c0002,1,2\n");
}

TEST_F(EmaConvertTest, EntriesEndAtAZeroByte) {
  EXPECT_EQ(Run(DbHeader(2, 2) + " JOE,1,2\n" + std::string(1, '\0') + " ANN,1,2\n"), 0);
  // ANN lies behind the zero byte and is not read. Nothing was removed, so the source's count of 2
  // is kept although one line is written.
  EXPECT_EQ(Out(), DbHeader(3, 2) + " c0002,1,2\n");
}

TEST_F(EmaConvertTest, SupUserTooLongForRepFailsBeforeWriting) {
  // One character over the 49 that a field 1 can have; the ".ACME" behind the dot is not part of
  // the rep.
  const std::string longRep(50, 'A');
  EXPECT_EQ(Run(DbHeader(2, 1) + " JOE,1,2\n", longRep + ".ACME", 1), -1);
  EXPECT_FALSE(OutExists());
  EXPECT_THAT(Log(), HasSubstr("supUser too long: rep is 50 characters, at most 49\n"));
}

TEST_F(EmaConvertTest, TruncatedHeaderFailsBeforeWriting) {
  // The signature is right, so the result is -1 and not the -7 of a foreign file; 2 + 2 + 3 = 7
  // bytes fall short of the 16-byte header.
  EXPECT_EQ(Run(Word(0xE3E4) + Word(2) + "abc"), -1);
  EXPECT_FALSE(OutExists());
  EXPECT_THAT(Log(), HasSubstr("Truncated header in SRV/SYS:FAX/DB/OLD.EMA: 7 bytes\n"));
}

TEST_F(EmaConvertTest, FullDiskRemovesTheDestinationAndStopsTheLibrary) {
  // The header and the first line go through, the second line meets a full disk.
  FaultyFileSystem* fs = InstallFaultyFileSystem();
  fs->Arm(FsFault(Fault::kENOSPC, 3, FsOp::kWrite).On(PathIs(kDst)));
  const int16_t status = Run(DbHeader(2, 2) + " JOE,1,2\n ANN,1,2\n", "ADMIN", 2);
  // 413 is 19D in hexadecimal, the form in which the log shows the same status.
  EXPECT_EQ(status, 413);
  EXPECT_FALSE(OutExists());
  EXPECT_FALSE(State().continueFlag);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Failed to write file SRV/SYS:NEW/NEW.EMA\nno free space.\n"));
  EXPECT_THAT(log, HasSubstr("Removed the incomplete SRV/SYS:NEW/NEW.EMA\n[19D] Copy\n"));
  EXPECT_EQ(fs->matched(), 4);  // the supervisor line is still tried; the header is not rewritten
  // The failure has cleared continueFlag, so even a source that would convert is now refused.
  EXPECT_EQ(Run(DbHeader(2, 0)), ZVMIG_STATUS_STOPPED);
}

TEST_F(EmaConvertTest, FullDiskMetAtTheCloseFailsTheConversion) {
  // All writes succeed here, the rewritten header included. The failure shows up when
  // FinishDestination closes the handle, which must turn a status of 0 into a failed write.
  InstallFaultyFileSystem()->Arm(
      FsFault(Fault::kENOSPC, 1, FsOp::kClose, true).On(PathEndsWith(kDst)));
  EXPECT_EQ(Run(DbHeader(2, 1) + " JOE,1,2\n"), 413);
  EXPECT_FALSE(OutExists());
  EXPECT_FALSE(State().continueFlag);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("Failed to write file SRV/SYS:NEW/NEW.EMA\nno free space.\n"));
  EXPECT_THAT(log, HasSubstr("Removed the incomplete SRV/SYS:NEW/NEW.EMA\n[19D] Copy\n"));
}

}  // namespace
}  // namespace zvmig::testing
