/*
 * Drives ConvertFaxDb through its stages: the continue flag, the path and kind checks, the
 * identity set-up on the first accepted call, then the plain copy or the load and conversion. The
 * tests write a source file, call Convert and compare status, destination and log. Because the
 * first accepted call also logs the identity set-up, tests interested in a later call remember the
 * log's size and look only at what follows. The fixture replaces the Windows memory services with
 * ones that can fail on request and checks after each test that no block is left.
 */
#include "faxdb/convert_fax_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/library_state.h"
#include "faxdb/faxdb_state.h"
#include "faxdb/testing/faxdb_fixture.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ConvertFaxDbTest : public FaxDbTest {
 protected:
  // The name is in lower case on purpose: messages about the opened file show it as OLD.EMA, while
  // the outcome line repeats the path as it was passed.
  static constexpr char kSrc[] = "SRV/SYS:FAX/DB/old.ema";
  static constexpr char kDst[] = "SRV/SYS:NEW/NEW.EMA";
  static constexpr char kSrcHost[] = "servers/SRV/SYS/FAX/DB/old.ema";
  static constexpr char kDstHost[] = "servers/SRV/SYS/NEW/NEW.EMA";

  void SetUp() override {
    FaxDbTest::SetUp();
    windows_ = InstallFaultyWindows();
  }
  void TearDown() override {
    // Covers the failing paths as well, where the block must be freed although the conversion
    // never ran.
    EXPECT_EQ(windows_->outstanding(), 0) << "a block was left allocated";
  }

  static std::string Outcome(int16_t status, const std::string& src = kSrc,
                             const std::string& dst = kDst) {
    // The status appears as 16-bit hexadecimal: -1 gives FFFF, -7 gives FFF9 and 418 gives 1A2.
    return WinFormatText("[%X] Copy\n[%s] to\n[%s]\n", status, src.c_str(), dst.c_str());
  }

  FaultyWindowsServices* windows_ = nullptr;
};

TEST_F(ConvertFaxDbTest, KindIsFoundInTheUpperCasedPath) {
  const std::string ema = DbHeader(2, 1) + " JOE,1,2\n";
  struct Case {
    const char* src;
    const char* host;
    const char* expected;  // the destination's bytes
  } cases[] = {
      {"SRV/SYS:FAX/DB/old.ema", "servers/SRV/SYS/FAX/DB/old.ema", "ema"},
      // .EMA in a folder name wins over a fax.ird file name.
      {"SRV/SYS:FAX/X.EMA/FAX.IRD", "servers/SRV/SYS/FAX/X.EMA/FAX.IRD", "ema"},
      {"SRV/SYS:FAX/DB/fax.ird", "servers/SRV/SYS/FAX/DB/fax.ird", "ird"},
  };
  // The destination is NEW.EMA in all cases, which shows that its name has no part in choosing the
  // kind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    const bool isEma = std::string(c.expected) == "ema";
    inst_.Write(c.host, isEma ? ema : DbHeader(2, 1) + IrdMember("Joe", "JOE"));
    EXPECT_EQ(Convert(c.src, kDst, kNoTree, ConversionRecord()), 0);
    // For .IRD the expected header keeps its first nine bytes and has zeros in the remaining
    // seven.
    EXPECT_EQ(inst_.Read(kDstHost), isEma ? DbHeader(3, 1) + " c0002,1,2\n"
                                          : DbHeader(3, 1).substr(0, 9) + std::string(7, '\0') +
                                                IrdMember("Joe", "c0002"));
  }
}

TEST_F(ConvertFaxDbTest, WrongSourceIsRefusedBeforeTheIdentitySetUp) {
  inst_.Write("servers/SRV/SYS/FAX/USERS.DBF", "x");
  EXPECT_EQ(Convert("SRV/SYS:FAX/users.dbf", kDst, kNoTree, ConversionRecord()), -6);
  EXPECT_EQ(Log(),
            "\n[SRV/SYS:FAX/users.dbf] --->\n[SRV/SYS:NEW/NEW.EMA]\n"
            "Wrong source [SRV/SYS:FAX/users.dbf]\n");
  // A refused call must not use up the once-only set-up, or the next good file would be converted
  // without identities.
  EXPECT_TRUE(State().firstConvertCall);

  // The next accepted call sets the identities up, once.
  inst_.Write(kSrcHost, DbHeader(2, 0));
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), 0);
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), 0);
  const std::string log = Log();
  // The first and the last heading are the same one, so the second call did not repeat the set-up.
  // The check below rules out that there was none at all.
  EXPECT_EQ(log.find("*****"), log.rfind("*****"));
  EXPECT_THAT(log, HasSubstr("rc: 0; oMid: 0; nMid: 1f00a\n"));
}

TEST_F(ConvertFaxDbTest, ClearedContinueFlagReturnsAtOnce) {
  State().continueFlag = false;
  inst_.Write(kSrcHost, DbHeader(2, 0));
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), ZVMIG_STATUS_STOPPED);
  // The flag is tested before the line naming the two paths is written, so even that is absent.
  EXPECT_EQ(inst_.Log(), "");
  EXPECT_FALSE(inst_.Exists(kDstHost));
}

TEST_F(ConvertFaxDbTest, NoNewTreeCopiesByteForByte) {
  const std::string bytes = "not even a signature \x01\x02";
  inst_.Write(kSrcHost, bytes);
  // With no new tree in the record the file is copied unread, so the missing signature does not
  // matter. The identity set-up still runs first and is logged.
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord(kNoTree)), 0);
  EXPECT_EQ(inst_.Read(kDstHost), bytes);
  EXPECT_EQ(Log(),
            "\n[SRV/SYS:FAX/DB/old.ema] --->\n[SRV/SYS:NEW/NEW.EMA]\n"
            "\n\n*****\tcid: 1; oNdsID: FFFFFFFF; nNdsID: FFFFFFFF\n\tFAXSRV.ACME; faxID: B00001\n"
            "rc: 0; oMid: 0; nMid: \n" +
                Outcome(0));
  // A missing source is the copy's failure, reported by it and by the outcome line.
  const size_t before = Log().size();
  // Unlike the conversion, which takes a missing source as nothing to do, the copy returns it as a
  // failure.
  EXPECT_EQ(Convert("SRV/SYS:FAX/DB/GONE.EMA", kDst, kNoTree, ConversionRecord(kNoTree)), 418);
  EXPECT_THAT(Log().substr(before), HasSubstr(Outcome(418, "SRV/SYS:FAX/DB/GONE.EMA")));
}

TEST_F(ConvertFaxDbTest, MissingOrEmptySourceIsNoConversion) {
  ASSERT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), 0);  // missing
  inst_.Write(kSrcHost, "");
  // Leaves out the first call's lines, which include the identity set-up.
  const size_t before = Log().size();
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), 0);  // empty
  EXPECT_FALSE(inst_.Exists(kDstHost));
  // Only the opening line is logged: with a length of 0 no converter runs, and a status of 0 then
  // gives no outcome line.
  EXPECT_EQ(Log().substr(before), "\n[SRV/SYS:FAX/DB/old.ema] --->\n[SRV/SYS:NEW/NEW.EMA]\n");
  EXPECT_THAT(Log(), Not(HasSubstr("Copy")));
}

TEST_F(ConvertFaxDbTest, SizeLimit) {
  // 32,766 bytes: the header, one line, and a dead line filling the rest.
  std::string bytes = DbHeader(2, 2) + " JOE,1,2\n*";
  // Fills up to one byte short of the limit and ends the line there, giving 32,766 bytes in all.
  bytes += std::string(32766 - bytes.size() - 1, 'x') + "\n";
  ASSERT_EQ(bytes.size(), 32766u);
  inst_.Write(kSrcHost, bytes);
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), 0);
  EXPECT_EQ(inst_.Read(kDstHost), DbHeader(3, 1) + " c0002,1,2\n");

  // The successful call left a destination, which would hide whether a refused one creates its
  // own.
  std::remove(inst_.Host(kDstHost).c_str());
  // 32,767 is the first length refused. Cut to 16 bits, 65,536 would become 0 and pass for an
  // empty file, and 65,537 would become 1.
  for (size_t size : {32767u, 65536u, 65537u}) {
    SCOPED_TRACE(size);
    inst_.Write(kSrcHost, bytes + std::string(size - bytes.size(), 'y'));
    const size_t before = Log().size();
    EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), -1);
    EXPECT_FALSE(inst_.Exists(kDstHost));
    EXPECT_THAT(Log().substr(before), HasSubstr("[FFFF] Copy\n"));
  }
}

TEST_F(ConvertFaxDbTest, WrongSignature) {
  inst_.Write(kSrcHost, "\xE3\xE4" + DbHeader(2, 0).substr(2));
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), -7);
  EXPECT_FALSE(inst_.Exists(kDstHost));
  // The failure line names the upper-cased path, the outcome line the path as passed.
  EXPECT_THAT(Log(), HasSubstr("Wrong signature in SRV/SYS:FAX/DB/OLD.EMA\n" + Outcome(-7)));
  EXPECT_THAT(Log(), HasSubstr("[FFF9] Copy\n"));
}

TEST_F(ConvertFaxDbTest, MemoryFailures) {
  inst_.Write(kSrcHost, DbHeader(2, 0));
  // Every allocation fails from here until Disarm, so the loader gets no block at all.
  windows_->FailNth(1, /*sticky=*/true);
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), -1);
  windows_->Disarm();
  windows_->FailLocksAfter(1);  // the loader's lock works, the converter's does not
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), -1);
  windows_->FailLocksAfter(0);  // not even the loader can lock
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), -1);
  EXPECT_FALSE(inst_.Exists(kDstHost));
  const std::string log = Log();
  size_t outcomes = 0;
  // Moves on by one character after each match, so each of the three failed calls is counted once.
  for (size_t p = 0; (p = log.find(Outcome(-1), p)) != std::string::npos; ++p) ++outcomes;
  EXPECT_EQ(outcomes, 3u);
}

TEST_F(ConvertFaxDbTest, ShortReadFailsTheConversion) {
  auto* fs = new FaultyFileSystem(std::move(Sys().fs));
  // The faulty file system takes over the real one before it is put in its place; fs stays valid
  // as long as it is installed.
  Sys().fs.reset(fs);
  inst_.Write(kSrcHost, DbHeader(2, 1) + " JOE,1,2\n");
  // Without an error code the short read still fails rather than convert half a file.
  fs->Arm({Fault::kShortRead, 1, FsOp::kRead});
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), -1);
  fs->Arm({Fault::kEACCES, 1, FsOp::kRead});
  // When the read leaves an error code, that code itself becomes the status, here 13 for EACCES;
  // -1 is kept for a short read without one.
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, ConversionRecord()), 13);
  EXPECT_FALSE(inst_.Exists(kDstHost));
  EXPECT_THAT(Log(), HasSubstr(Outcome(13)));
}

TEST_F(ConvertFaxDbTest, SourceOpenFailureIsReported) {
  inst_.Write(kSrcHost, DbHeader(2, 0));
  // The fault is tied to the source's upper-cased name, so that other opens, such as the log's,
  // still work.
  InstallFaultyFileSystem()->Arm(
      FsFault(Fault::kEACCES, 1, FsOp::kOpen, true).On(PathContains("OLD.EMA")));
  const int16_t status = Convert(kSrc, kDst, kNoTree, ConversionRecord());
  // Only a file that does not exist counts as empty. Any other open failure returns a detail id,
  // which lies above the plain error numbers.
  EXPECT_GT(status, 400);
  EXPECT_THAT(Log(), HasSubstr("Failed to open file SRV/SYS:FAX/DB/OLD.EMA\n"));
  EXPECT_THAT(Log(), HasSubstr(Outcome(status)));
}

TEST_F(ConvertFaxDbTest, SourcePathOver255CharactersIsRefused) {
  const std::string src = "SRV/SYS:" + std::string(244, 'D') + "/OLD.EMA";  // 256
  // The path buffer holds 255 characters and a terminator. A longer path is refused rather than
  // cut, since a cut path could lose its extension or name another file.
  EXPECT_EQ(Convert(src, kDst, kNoTree, ConversionRecord()), -1);
  EXPECT_THAT(Log(), HasSubstr("Source path longer than 255 characters ["));
  EXPECT_TRUE(State().firstConvertCall);
}

TEST_F(ConvertFaxDbTest, RecordStaysTheCurrentOneForTheCall) {
  inst_.Write(kSrcHost, DbHeader(2, 0));
  auto rec = ConversionRecord(kNewTree, "ADMIN", 2);
  EXPECT_EQ(Convert(kSrc, kDst, kNoTree, rec), 0);
  // The state keeps the caller's pointer and not a copy, and it is still set after the call
  // returns, so the record must outlive its use.
  EXPECT_EQ(FaxState().currentRecord, rec.data());
  // The source has no lines, yet the result has one: the conversion itself adds this entry.
  EXPECT_EQ(inst_.Read(kDstHost), DbHeader(3, 1) + " c0004,57,,\n");
}

}  // namespace
}  // namespace zvmig::testing
