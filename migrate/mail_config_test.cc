/*
 * Runs the mail configuration conversion on real files in the fixture's old and new directories
 * and compares the written bytes, the log text and the returned status. A test writes a record
 * with WriteOld, calls Convert and reads the result back with ReadNew. The path buffers are
 * changed by the conversion itself, so their final names also tell whether the template step was
 * reached. Settings such as the new home and the stop flag live in the shared State(), which a
 * test changes before it converts.
 */
#include "migrate/mail_config.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/library_state.h"
#include "common/mail_record.h"
#include "common/mail_record_format.h"
#include "migrate/mail_config_steps.h"
#include "migrate/testing/config_fixture.h"
#include "migrate/testing/mail_record_builder.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using testing::ConfigFixture;

using testing::MailRecord;

// record with its mail directory field replaced by text and its terminator.
std::string WithMailDir(std::string record, const std::string& text) {
  // Exactly as many bytes are replaced as are written, so the record keeps its length and whatever
  // followed the new terminator in the field stays, just as the converter leaves it.
  record.replace(mail_record::kMailDirOffset, text.size() + 1, text.c_str(), text.size() + 1);
  return record;
}

class MailConfigTest : public ConfigFixture {
 protected:
  // Both paths are assigned anew on each call, because a successful conversion leaves them naming
  // ASRM.CFG and a second call in a loop would otherwise start from the template.
  int16_t Convert() {
    src.Assign(OldPath("WSRM.CFG"));
    dst.Assign(NewPath("WSRM.CFG"));
    return ConvertMailConfig(&src, &dst);
  }
  PathBuffer src, dst;
};

TEST_F(MailConfigTest, UserRecordUnderTheOldHomeMovesToTheNewUserDirectory) {
  std::string record = MailRecord("SYS:OLD/USER/JOE/MAIL", "");
  WriteOld("WSRM.CFG", record);

  EXPECT_EQ(Convert(), 0);
  EXPECT_EQ(ReadNew("WSRM.CFG"), WithMailDir(record, "SYS:FAXHOME/USER/JDOE\\"));
  EXPECT_EQ(Log(), "[0] Copy\n[" + OldPath("WSRM.CFG") + "] to\n[" + NewPath("WSRM.CFG") + "].\n");
  // No template beside it: nothing more, but both names now point at the template.
  EXPECT_EQ(std::string(src.c_str()), OldPath("ASRM.CFG"));
  EXPECT_EQ(std::string(dst.c_str()), NewPath("ASRM.CFG"));
  // The record's companion name is empty, so the record itself must be the only file written.
  EXPECT_EQ(inst.List(kNewDir), std::vector<std::string>{"WSRM.CFG"});
}

TEST_F(MailConfigTest, MailDirectoryRules) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"SRV/SYS:MAIL/0042", "SYS:MAIL/0042\\"},  // the server name is dropped
      {"F:\\MAIL\\", "F:\\MAIL\\"},              // a drive path stays; no second backslash
      {"F:\\MAIL", "F:\\MAIL\\"},
      {"MAIL/X", "MAIL/X\\"},                  // a "/" without a colon after it
      {"", ""},                                // none stays none
      {"S:SYS:OLD/USER", "S:SYS:OLD/USER\\"},  // second character a colon: not replaced
      {"SRV/SYS:OLD/USER/JOE", "SYS:FAXHOME/USER/JDOE\\"},
      // Read within the field: 81 bytes without a terminator, but under the old home.
      {"SYS:OLD/" + std::string(73, 'M'), "SYS:FAXHOME/USER/JDOE\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    std::string record = MailRecord(c.before, "");
    WriteOld("WSRM.CFG", record);
    ASSERT_EQ(Convert(), 0) << Log();
    // For the 81-byte case, the 22 characters of the new directory and its terminator cover 23
    // bytes, and the remaining 58 letters M must still be there.
    EXPECT_EQ(ReadNew("WSRM.CFG"), WithMailDir(record, c.after));
  }
}

TEST_F(MailConfigTest, TemplateIsConvertedWithPlaceholdersAndItsCompanionFile) {
  WriteOld("WSRM.CFG", MailRecord("SYS:OLD/USER/JOE/MAIL", "USER.SIG"));
  WriteOld("USER.SIG", "user signature");
  std::string tmpl = MailRecord("SYS:OLD/USER/TEMPLATE", "TMPL.SIG", "someone");
  WriteOld("ASRM.CFG", tmpl);
  WriteOld("TMPL.SIG", "template signature");

  EXPECT_EQ(Convert(), 0);
  std::string expected = WithMailDir(tmpl, "User's Mail Directory");
  // The count 16 takes in the 15 letters and the terminator. Starting from the source template
  // means that every byte outside the two replaced texts must survive.
  expected.replace(mail_record::kLoginNameOffset, 16, "User Login Name\0", 16);
  EXPECT_EQ(ReadNew("ASRM.CFG"), expected);
  EXPECT_EQ(ReadNew("USER.SIG"), "user signature");
  EXPECT_EQ(ReadNew("TMPL.SIG"), "template signature");
  // One copy report, for the user's record; the template's is the walk's to log.
  EXPECT_EQ(Log(), "[0] Copy\n[" + OldPath("WSRM.CFG") + "] to\n[" + NewPath("WSRM.CFG") + "].\n");
}

TEST_F(MailConfigTest, CompanionNamesMustBePlainFileNames) {
  inst.Write("servers/SRV/SYS/OLD/USER/X.SIG", "outside");
  // This name is plain and the file exists, so only the length check can refuse it: 8 + 1 + 4 = 13
  // characters leave no room for a terminator.
  WriteOld("FULLNAME.SIGN", "thirteen");
  struct Case {
    const char* name;
    std::string companion;
    std::string logged;
  } cases[] = {
      {"parent folder", "../X.SIG", "Bad companion file name [../X.SIG]"},
      {"backslash", "..\\X.SIG", "Bad companion file name [..\\X.SIG]"},
      {"colon", "C:X.SIG", "Bad companion file name [C:X.SIG]"},
      {"dot dot", "..", "Bad companion file name [..]"},
      // 13 bytes without a terminator: the name is read within its field only.
      {"fills its field", "FULLNAME.SIGN", "Bad companion file name [FULLNAME.SIGN]"},
      {"missing file", "NONE.SIG", "Failed to open file " + OldPath("NONE.SIG")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(inst.LogPath());
    WriteOld("WSRM.CFG", MailRecord("F:\\MAIL\\", c.companion));
    // A refused or failed companion copy does not fail the record, since ConvertMailRecord ignores
    // the status of CopyCompanionFile.
    EXPECT_EQ(Convert(), 0);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(inst.List(kNewDir), std::vector<std::string>{"WSRM.CFG"});
    // The listing above covers the new directory only, so a copy that landed outside it needs its
    // own check.
    EXPECT_FALSE(inst.Exists("servers/SRV/SYS/NEWTMP/USER/X.SIG"));
  }
}

TEST_F(MailConfigTest, ShortRecordIsConvertedAsFarAsItGoes) {
  // Cutting at 60 bytes ends the file inside the mail directory field, yet the new directory still
  // fits before the cut.
  std::string record = MailRecord("SYS:OLD/USER/JOE/MAIL", "").substr(0, 60);
  WriteOld("WSRM.CFG", record);
  EXPECT_EQ(Convert(), 0);
  std::string out = ReadNew("WSRM.CFG");
  ASSERT_EQ(out.size(), 60u);
  // The explicit length keeps the terminator in the comparison: 22 characters and one zero.
  EXPECT_EQ(out.substr(2, 23), std::string("SYS:FAXHOME/USER/JDOE\\\0", 23));

  // ReadMailRecord gives zeros beyond the end of the file, not what the buffer held.
  uint8_t buffer[mail_record::kRecordSize];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(ReadMailRecord(OldPath("WSRM.CFG").c_str(), buffer), 0);
  EXPECT_EQ(std::memcmp(buffer, record.data(), 60), 0);
  for (size_t i = 60; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST_F(MailConfigTest, RecordsThatCannotBeConvertedWriteNothing) {
  struct Case {
    const char* name;
    std::string record;
    const char* newHome;
    int16_t status;
    std::string logged;
  } cases[] = {
      {"new directory over 80 characters", MailRecord("SYS:OLD/USER/JOE", "USER.SIG"),
       "SYS:HOME/FAX/UPGRADE/ABCDEFGHIJKLMNOPQRSTUVWXYZ/0123456789/ABCDEFGHIJKLMNOPQRSTU", -1,
       "Mail directory [SYS:HOME/FAX/"},
      {"81 characters without a terminator, not under the old home",
       MailRecord(std::string(81, 'D'), ""), "SYS:FAXHOME", -1,
       "Mail directory [" + std::string(81, 'D') + "\\] is longer than 80 characters"},
      {"longer than one record", MailRecord("F:\\MAIL\\", "") + "tail", "SYS:FAXHOME", -1,
       "is longer than 624 bytes; not converted."},
      {"missing", "", "SYS:FAXHOME", 418, "Failed to open file " + OldPath("WSRM.CFG")},
  };
  // The companion exists, so its absence from the new directory shows that the conversion stopped
  // before the companion step.
  WriteOld("USER.SIG", "sig");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(inst.LogPath());
    // The last case has no record text and relies on this removal; a record left by the case
    // before it would be converted instead.
    std::filesystem::remove(OldHost("WSRM.CFG"));
    if (!c.record.empty()) WriteOld("WSRM.CFG", c.record);
    State().newHome = c.newHome;
    // In the first case the new home alone has 80 characters, so adding the user directory exceeds
    // the limit. In the second, 81 letters and the added backslash make 82.
    EXPECT_EQ(Convert(), c.status);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_TRUE(inst.List(kNewDir).empty());
    EXPECT_EQ(std::string(src.c_str()), OldPath("WSRM.CFG"));  // no template attempted
  }
}

TEST_F(MailConfigTest, RecordThatCannotBeWrittenIsAFailure) {
  // Without the destination directory the record is still read and converted, and only the write
  // fails.
  std::filesystem::remove_all(inst.Host(kNewDir));
  // Replaced mail directory: 1, and the companion file is not copied.
  WriteOld("WSRM.CFG", MailRecord("SYS:OLD/USER/JOE", "USER.SIG"));
  WriteOld("USER.SIG", "sig");
  EXPECT_EQ(Convert(), 1);
  // Nothing could be written to the missing directory anyway, so the log has to show that no
  // companion copy was tried.
  EXPECT_EQ(Log().find("USER.SIG"), std::string::npos);
  // Kept mail directory: the write's own status, not success.
  WriteOld("WSRM.CFG", MailRecord("F:\\MAIL\\", ""));
  EXPECT_EQ(Convert(), 418);
  // The copy report is logged only after status 0. The log is not cleared between the two
  // conversions, so this covers both.
  EXPECT_EQ(Log().find("] Copy"), std::string::npos);
}

TEST_F(MailConfigTest, StoppedLibraryReadsNothing) {
  WriteOld("WSRM.CFG", MailRecord("F:\\MAIL\\", ""));
  State().continueFlag = false;
  uint8_t buffer[mail_record::kRecordSize];
  EXPECT_EQ(ReadMailRecord(OldPath("WSRM.CFG").c_str(), buffer), ZVMIG_STATUS_STOPPED);
  // The status of the refused read passes unchanged through ConvertMailRecord and
  // ConvertMailConfig.
  EXPECT_EQ(Convert(), ZVMIG_STATUS_STOPPED);
  EXPECT_TRUE(inst.List(kNewDir).empty());
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace zvmig
