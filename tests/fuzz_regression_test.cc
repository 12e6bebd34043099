// Inputs the fuzz targets (fuzz/) found crashing, replayed as ordinary tests: each states the
// files and the fault the fuzzer had put in place and the behaviour the fix gives.
#include <string>

#include <gtest/gtest.h>

#include "common/fixed_string.h"
#include "common/library_state.h"
#include "common/mail_record.h"
#include "migrate/mail_config.h"
#include "platform/platform.h"
#include "rewrite/rewrite_client_file.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

class FuzzRegressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.MakeDirs("servers/SRV/SYS/OLD/USER/JOE");
    inst_.MakeDirs("servers/SRV/SYS/TMP/USER/JDOE");
    inst_.Load();
    LibraryState& st = State();
    st.host = "SRV";
    st.oldHome = "SYS:OLD";
    st.tmp = "SYS:TMP";
    st.newHome = "SYS:NEW";
    st.newUserDir.Assign("/JDOE");
  }
  std::string Log() const { return LogLines(inst_.Log()); }

  TestInstallation inst_;
};

// mail_config_fuzz: a WSRM.CFG longer than its 624-byte record, and the file's length asked
// for after the record was read failing (the third file operation: open, read, length). The
// unknown length (-1) passed the "longer than a record" test, and the server copy then wrote
// the whole 646-byte file from the 624-byte record on the stack: a read past its end. The
// failed length is now reported as a read failure and nothing is written.
TEST_F(FuzzRegressionTest, MailRecordWhoseLengthCannotBeHadIsNotCopiedFromTheRecord) {
  // The file of the crashing input: its first 25 bytes as found (the mail directory field
  // holds "SYS:OLDMAIL"), then the record's pattern up to the file's 646 bytes.
  std::string wsrm("\r\r\r\r\r\r\r\r\r\r\r\r\rSYS:OLDMAIL", 24);
  wsrm += '\0';
  for (size_t i = wsrm.size(); i < 646; ++i) wsrm += static_cast<char>('A' + i % 23);
  ASSERT_EQ(wsrm.size(), 646u);
  inst_.Write("servers/SRV/SYS/OLD/USER/JOE/WSRM.CFG", wsrm);

  FaultyPlatform faults = InstallFaults();
  faults.fs->Arm({Fault::kENOSPC, 1, FsOp::kLength});
  PathBuffer src("SRV/SYS:OLD/USER/JOE/WSRM.CFG");
  PathBuffer dst("SRV/SYS:TMP/USER/JDOE/WSRM.CFG");

  EXPECT_EQ(ConvertMailConfig(&src, &dst), 413);
  EXPECT_EQ(faults.fs->fired(), 1);
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/TMP/USER/JDOE/WSRM.CFG"));
  EXPECT_NE(Log().find("Failed to read file SRV/SYS:OLD/USER/JOE/WSRM.CFG\nno free space.\n"),
            std::string::npos)
      << Log();
  // The same record read alone fails the same way (the lack of space had stopped the library).
  State().continueFlag = true;
  faults.fs->Arm({Fault::kENOSPC, 1, FsOp::kLength});
  uint8_t record[kMailRecordSize];
  EXPECT_EQ(ReadMailRecord("SRV/SYS:OLD/USER/JOE/WSRM.CFG", record), 413);
}

// ini_rewrite_fuzz: an old prefix that begins with a carriage return. Its match lies on the
// line end, so the piece to rewrite was empty, and the search went on from that same line end
// and found the same match again: the replacement was written for ever. A match on a line end
// is now passed over. The disk is made to fill after 50 writes, so a return of the endless loop
// fails the test rather than hanging it.
TEST_F(FuzzRegressionTest, IniOldPrefixAtALineEndDoesNotRepeatForEver) {
  const std::string text(
      "P=SYE:\xff\xff\xff\xff\xff\xff\xff\xffRJ\\O\\U.OET\r\nA=S;SYS:/FAX/B\r\n");
  inst_.Write("servers/SRV/SYS/OLD/USER/JOE/VODEZ.INI", text);
  struct Case {
    const char* oldPrefix;
    std::string expected;
  } cases[] = {
      {"\r", text},     // the input the fuzzer found
      {"\r\nA", text},  // a prefix that runs on into the next line
      {"SYS:", "P=SYE:\xff\xff\xff\xff\xff\xff\xff\xffRJ\\O\\U.OET\r\nA=S;VOL1:/FAXNEW/FAX/B\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldPrefix);
    FaultyPlatform faults = InstallFaults();
    faults.fs->Arm({Fault::kENOSPC, 50, FsOp::kWrite, true});
    EXPECT_EQ(RewriteClientFile("SRV/SYS:OLD/USER/JOE/VODEZ.INI", "SRV/SYS:TMP/USER/JDOE/VODEZ.INI",
                                c.oldPrefix, "VOL1:/FAXNEW", 0),
              0);
    EXPECT_EQ(faults.fs->fired(), 0);
    EXPECT_EQ(inst_.Read("servers/SRV/SYS/TMP/USER/JDOE/VODEZ.INI"), c.expected);
    inst_.Load();
  }
}

}  // namespace
}  // namespace zvmig::testing
