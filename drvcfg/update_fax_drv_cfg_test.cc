/*
 * Runs UpdateFaxDrvCfg on configuration files written into a test installation and checks the
 * destination's bytes, the returned status and the log. Record builds a source record and WithKey
 * lays the expected key bytes over it, so an expected record differs from its source only where
 * the key was rewritten. The fixture's host paths and the server paths in Update name the same
 * three files: a test writes and reads through the first, the call opens the second. The later
 * tests cover failures, where the point is whether the destination is kept or removed.
 */
#include "drvcfg/update_fax_drv_cfg.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drvcfg/drvcfg_format.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::Fault;
using testing::FsOp;
using testing::InstallFaults;
using testing::LogLines;
using testing::TestInstallation;

// One record: a pattern of bytes, the lookup flag and the key field as given (padded with
// 'k' after its text so that bytes left behind by a shorter new key show).
std::string Record(uint8_t flag, const std::string& key, char fill = 'k') {
  std::string r(drvcfg::kRecordSize, '\0');
  // The pattern runs from 1 to 200 and starts again, so it holds no zero: a byte wrongly cleared
  // or moved shows in the comparison.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(1 + i % 200);
  r[drvcfg::kLookupFlagOffset] = static_cast<char>(flag);
  std::string field = key;
  // Brings the key to exactly 67 bytes, so the record stays 256 long. A key passed without its own
  // zero, such as "A", runs on through the fill to the end of the field.
  field.resize(drvcfg::kScriptKeyWidth, fill);
  r.replace(drvcfg::kScriptKeyOffset, field.size(), field);
  return r;
}

std::string WithKey(std::string record, const std::string& bytes) {
  // Overwrites as many bytes as it is given and leaves the length alone; the terminator must be
  // part of bytes.
  record.replace(drvcfg::kScriptKeyOffset, bytes.size(), bytes);
  return record;
}

class UpdateFaxDrvCfgTest : public ::testing::Test {
 protected:
  void SetUp() override { inst.Load(); }
  int16_t Update() {
    return UpdateFaxDrvCfg("SRV/SYS:DRV/OLD.CFG", "SRV/SYS:DRV/NEW.CFG", "SRV/SYS:DRV/MAP.INI");
  }
  std::string Log() const { return LogLines(inst.Log()); }

  TestInstallation inst;
  const std::string src = "servers/SRV/SYS/DRV/OLD.CFG";
  const std::string dst = "servers/SRV/SYS/DRV/NEW.CFG";
  const std::string map = "servers/SRV/SYS/DRV/MAP.INI";
};

TEST_F(UpdateFaxDrvCfgTest, ScriptKeysAreRenamedThroughTheMap) {
  // FAXA also stands in an earlier section with another value, and OFF has a value that would show
  // if the flag were ignored.
  inst.Write(map,
             "[OTHER]\r\nFAXA=WRONG\r\n"
             "[script_convert]\r\n"
             "FAXA=FAXB\r\n"
             "  faxc   =   NEWC  \r\n"  // odd spacing and case
             "LONGKEYNAME=NEW\r\n"
             "EMPTY=\r\n"
             "TOOLONG=ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
             "OFF=NEVER\r\n");
  // Keys are built with an explicit length because a plain literal would end at its first zero. In
  // the shorter key case, "NEW" and its zero cover "LONG", which leaves "KEYNAME" behind them.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"renamed", Record(1, std::string("FAXA\0", 5)),
       WithKey(Record(1, std::string("FAXA\0", 5)), std::string("FAXB\0", 5))},
      {"names compared without case, blanks trimmed", Record(2, std::string("FAXC\0", 5)),
       WithKey(Record(2, std::string("FAXC\0", 5)), std::string("NEWC\0", 5))},
      {"shorter new key leaves the old bytes after its zero",
       Record(1, std::string("LONGKEYNAME\0", 12)),
       WithKey(Record(1, std::string("LONGKEYNAME\0", 12)), std::string("NEW\0KEYNAME\0", 12))},
      {"value cut to 19 characters", Record(1, std::string("TOOLONG\0", 8)),
       WithKey(Record(1, std::string("TOOLONG\0", 8)), std::string("ABCDEFGHIJKLMNOPQRS\0", 20))},
      {"flag 0: not looked up", Record(0, std::string("OFF\0", 4)),
       Record(0, std::string("OFF\0", 4))},
      {"not in the map", Record(1, std::string("OTHER\0", 6)),
       Record(1, std::string("OTHER\0", 6))},
      {"empty value", Record(1, std::string("EMPTY\0", 6)), Record(1, std::string("EMPTY\0", 6))},
      {"empty key", Record(1, std::string("\0", 1)), Record(1, std::string("\0", 1))},
      // A key that fills its field: read within the field, no terminator needed.
      {"key without terminator", Record(1, std::string(67, 'Z')), Record(1, std::string(67, 'Z'))},
  };
  std::string in, out;
  // All cases go into one source file, so a single call must keep neighbouring records apart.
  for (const Case& c : cases) {
    in += c.in;
    out += c.out;
  }
  inst.Write(src, in);
  EXPECT_EQ(Update(), 0);
  std::string got = inst.Read(dst);
  // Stops here on a wrong size, since substr throws when its start lies beyond the end.
  ASSERT_EQ(got.size(), out.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got.substr(i * 256, 256), out.substr(i * 256, 256)) << cases[i].name;
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(UpdateFaxDrvCfgTest, OnlyWholeRecordsAreCopied) {
  inst.Write(map, "[SCRIPT_CONVERT]\nFAXA=FAXB\n");
  // 1000 bytes are three whole records, 768 bytes, and a rest of 232 that is dropped. With less
  // than one record the destination still exists, but empty.
  struct Case {
    size_t size;
    size_t copied;
  } cases[] = {{0, 0}, {255, 0}, {256, 256}, {1000, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string file(c.size, 'x');
    inst.Write(src, file);
    EXPECT_EQ(Update(), 0);
    ASSERT_TRUE(inst.Exists(dst));
    EXPECT_EQ(inst.Read(dst), file.substr(0, c.copied));
  }
}

TEST_F(UpdateFaxDrvCfgTest, MissingMapFileChangesNothing) {
  std::string file = Record(1, std::string("FAXA\0", 5));
  inst.Write(src, file);
  // Without a map file the lookup yields the empty default, which leaves the key as it was.
  EXPECT_EQ(Update(), 0);
  EXPECT_EQ(inst.Read(dst), file);
}

TEST_F(UpdateFaxDrvCfgTest, MissingSourceTouchesNoDestination) {
  inst.Write(dst, "kept");
  // The source is opened first, so its failure returns before the destination could be truncated.
  EXPECT_EQ(Update(), 418);
  EXPECT_EQ(inst.Read(dst), "kept");
  EXPECT_EQ(Log(), "Failed to open file SRV/SYS:DRV/OLD.CFG\nfile not found.\n");
}

// A destination that this call could not open is someone else's file: it stays.
TEST_F(UpdateFaxDrvCfgTest, UnopenableDestinationIsNotRemoved) {
  inst.Write(src, Record(1, "A"));
  inst.Write(dst, "read-only file of that name");
  ASSERT_EQ(chmod(inst.Host(dst).c_str(), 0444), 0);
  EXPECT_EQ(Update(), -1);
  EXPECT_EQ(inst.Read(dst), "read-only file of that name");
  EXPECT_EQ(Log(), "Failed to open file SRV/SYS:DRV/NEW.CFG\nfile is being used.\n");
}

TEST_F(UpdateFaxDrvCfgTest, FailuresAfterTheDestinationWasOpenedRemoveIt) {
  // With four records, the write and read faults strike in the middle of the file, when part of
  // the destination has already been handed over. The source is closed before the destination, so
  // the second close is the one that reports collected writes.
  std::string file = Record(1, "A") + Record(1, "B") + Record(1, "C") + Record(1, "D");
  struct Case {
    const char* name;
    testing::FsFault fault;
    std::string logged;
  } cases[] = {
      {"third record written short",
       {Fault::kShortWrite, 3, FsOp::kWrite},
       "Failed to write file SRV/SYS:DRV/NEW.CFG\nno free space.\n"},
      {"collected records fail at the close",
       {Fault::kEACCES, 2, FsOp::kClose},
       "Failed to write file SRV/SYS:DRV/NEW.CFG\nfile is being used.\n"},
      // A failed read is not the end of the source: no destination cut short, no success.
      {"second read fails",
       {Fault::kEACCES, 2, FsOp::kRead},
       "Failed to read file SRV/SYS:DRV/OLD.CFG\nfile is being used.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst.Load();
    // Each case compares the whole log, so the lines of the case before must go.
    std::filesystem::remove(inst.LogPath());
    inst.Write(src, file);
    // Armed only after the source is written, so that the fault's count starts with the operations
    // of the call itself.
    auto faults = InstallFaults();
    faults.fs->Arm(c.fault);
    EXPECT_EQ(Update(), -1);
    // Shows that the failure came from the armed fault and not from something else.
    EXPECT_EQ(faults.fs->fired(), 1);
    EXPECT_FALSE(inst.Exists(dst));
    EXPECT_EQ(Log(), c.logged);
  }
}

}  // namespace
}  // namespace zvmig
