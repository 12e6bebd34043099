/*
 * Converts routing and list files inside a test installation and checks the converted bytes, the
 * copied companion files, the log, the fax library calls and the map of old to new handles. Two
 * builders make the input with non-zero filler, so a changed byte or a lost terminator shows when
 * whole files are compared. A test writes into the user's old folder, converts by workstation path
 * and reads the new folder back. Log, recorded calls and library state carry over between
 * conversions of one test, so tests that loop or convert repeatedly reset what they check.
 */
#include "migrate/routing_list.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "base/coding.h"
#include "common/library_state.h"
#include "common/whole_file.h"
#include "migrate/routing_list_format.h"
#include "migrate/routing_list_steps.h"
#include "migrate/testing/config_fixture.h"
#include "tests/support/fault_injection.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using testing::ConfigFixture;
using testing::FaultyWindowsServices;

// A routing file of size bytes whose record offset (at 10) is record and whose referenced
// path, at record + 28, is path with its terminator. Other bytes are a recognisable pattern.
std::string RoutingFile(size_t size, uint16_t record, const std::string& path) {
  std::string file(size, '\0');
  for (size_t i = 0; i < size; ++i) file[i] = static_cast<char>('a' + i % 26);
  EncodeFixed16(file.data() + routing_list::kRecordOffsetOffset, record);
  size_t at = record + routing_list::kPathInRecord;
  // A path too long for the file is cut at its end and loses its terminator: size 78 and record 40
  // leave 10 bytes at 68, which hold SYS:OLDFAX and no zero. An offset at or past the end writes
  // no path. Both lengths in the replace are equal, so the file keeps its size.
  if (at < size)
    file.replace(at, std::min(path.size() + 1, size - at), path.c_str(),
                 std::min(path.size() + 1, size - at));
  return file;
}

// A list file of size bytes with the group field at 25 holding field (13 bytes, padded with
// 'X' after its text so that a missing cut shows).
std::string ListFile(size_t size, const std::string& field) {
  std::string file(size, 'L');
  std::string f = field;
  // Pads or cuts to exactly 13 bytes. An empty field becomes 13 X's with no terminator, which
  // names no group file.
  f.resize(routing_list::kGroupNameWidth, 'X');
  // A file that ends inside the field gets the part that fits: size 37 leaves 12 of the 13 bytes.
  if (size > routing_list::kGroupNameOffset) {
    file.replace(routing_list::kGroupNameOffset,
                 std::min(f.size(), size - routing_list::kGroupNameOffset), f, 0,
                 std::min(f.size(), size - routing_list::kGroupNameOffset));
  }
  return file;
}

class RoutingListTest : public ConfigFixture {
 protected:
  // The cover page lies outside the user's old folder, so it can be found just through the path in
  // the routing file, not by looking beside the source.
  void SetUp() override {
    ConfigFixture::SetUp();
    inst.Write("servers/SRV/SYS/OLDFAX/COVER/A.PCX", "cover page");
  }
};

TEST_F(RoutingListTest, RoutingFileGetsItsReferencedFileBesideItAndTheFieldRewritten) {
  std::string src = RoutingFile(160, 40, "SYS:OLDFAX/COVER/A.PCX");
  WriteOld("ROUTE.RCF", src);

  EXPECT_EQ(ConvertRoutingListFile(OldPath("ROUTE.RCF").c_str(), NewPath("ROUTE.RCF").c_str(), 1),
            0);

  std::string expected = src;
  std::string field = "SYS:FAXHOME/USER/JDOE/A.PCX";  // longer than the old path: runs on
  // The path starts at 40 + 28 = 68. The old one took 22 characters and a zero, the new one takes
  // 27 and a zero, so bytes 68 to 95 are replaced and the pattern from 96 on must survive.
  expected.replace(68, field.size() + 1, field.c_str(), field.size() + 1);
  EXPECT_EQ(ReadNew("ROUTE.RCF"), expected);
  // The copy lands beside the converted file under SYS:NEWTMP, although the field already names
  // its place under SYS:FAXHOME.
  EXPECT_EQ(ReadNew("A.PCX"), "cover page");
  EXPECT_EQ(cas->calls[2], "event 8 " + NewPath("ROUTE.RCF") + " 3");
  EXPECT_EQ(State().lcfCount, 0);  // routing files never add a pair
}

// Trouble with the referenced path or its copy ends a routing conversion with that step's status,
// whereas a list survives a bad group file. In the second case 80 + 28 = 108 lies past the 100
// bytes; in the fourth, 27 bytes of room are one short of the 28 needed.
TEST_F(RoutingListTest, BadRoutingFilesFailWithoutWritingAnything) {
  struct Case {
    const char* name;
    std::string file;
    int16_t status;
    std::string logged;
  } cases[] = {
      {"too short for the record offset", std::string(11, 'r'), -1, "Bad routing file ["},
      {"record offset past the end", RoutingFile(100, 80, ""), -1, "Bad fax path offset [108]"},
      {"path without terminator", RoutingFile(68 + 10, 40, "SYS:OLDFAX/COVER/A.PCX"), 401,
       "Bad fax path [SYS:OLDFAX"},
      // The rewritten path (27 characters and a zero) would run past the end of the file.
      {"rewritten path does not fit", RoutingFile(68 + 27, 40, "SYS:OLDFAX/COVER/A.PCX"), -1,
       "Fax path [SYS:FAXHOME/USER/JDOE/A.PCX] does not fit in file ["},
      {"referenced name is not a file name", RoutingFile(160, 40, "SYS:OLDFAX/COVER/.."), 401,
       "Bad fax path [SRV/SYS:OLDFAX/COVER/..]"},
      {"referenced file missing", RoutingFile(160, 40, "SYS:OLDFAX/COVER/B.PCX"), 418,
       "Failed to open file SRV/SYS:OLDFAX/COVER/B.PCX\nfile not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A message or call left from the previous case would falsify the checks below.
    std::filesystem::remove(inst.LogPath());
    WriteOld("ROUTE.RCF", c.file);
    cas->calls.clear();
    EXPECT_EQ(ConvertRoutingListFile(OldPath("ROUTE.RCF").c_str(), NewPath("ROUTE.RCF").c_str(), 1),
              c.status);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_FALSE(NewExists("ROUTE.RCF"));
    // In the case where the path does not fit, A.PCX does exist on the server, so its absence here
    // shows that the room is checked before copying.
    EXPECT_FALSE(NewExists("A.PCX"));
    EXPECT_TRUE(cas->calls.empty());
  }
}

TEST_F(RoutingListTest, ListFileCopiesItsGroupFileAndRecordsTheOldAndNewHandle) {
  // The 11 characters and their zero fill offsets 25 to 36, so the padding X lands on 37, the byte
  // the conversion must overwrite.
  std::string src = ListFile(64, std::string("EXAMPLE.GCF\0", 12));
  WriteOld("A.LCF", src);
  WriteOld("EXAMPLE.GCF", "group members");
  SetOldEventNumber("A.LCF", "0x0123");

  EXPECT_EQ(ConvertRoutingListFile(OldPath("A.LCF").c_str(), NewPath("A.LCF").c_str(), 0), 0);

  std::string expected = src;
  expected[37] = '\0';  // the 13th byte of the name field is always a terminator
  EXPECT_EQ(ReadNew("A.LCF"), expected);
  EXPECT_EQ(ReadNew("EXAMPLE.GCF"), "group members");
  ASSERT_EQ(State().lcfCount, 1);
  EXPECT_EQ(State().lcfMap[0].oldNumber, 0x123);
  // The first conversion after a fresh load gets handle 8, as in the routing test.
  EXPECT_EQ(State().lcfMap[0].newNumber, 8);
}

TEST_F(RoutingListTest, GroupFieldCases) {
  struct Case {
    const char* name;
    std::string field;
    const char* copied;  // group file expected in the new directory, or null
    std::string logged;
  } cases[] = {
      {"no group file", std::string("NONE.TXT\0", 9), nullptr, ""},
      {"13 characters are cut to 12", "LONGNAME1.GCF", "LONGNAME1.GC", ""},
      {".GCF after the terminator does not count", std::string("A\0B.GCF\0", 8), nullptr, ""},
      {"parent folder", std::string("../X.GCF\0", 9), nullptr, "Bad group file name [../X.GCF]"},
      {"backslash", std::string("..\\X.GCF\0", 9), nullptr, "Bad group file name [..\\X.GCF]"},
      {"drive", std::string("C:X.GCF\0", 8), nullptr, "Bad group file name [C:X.GCF]"},
      {"group file missing", std::string("GONE.GCF\0", 9), nullptr,
       "Failed to open file SRV/SYS:OLD/USER/JOE/GONE.GCF\nfile not found."},
  };
  // These files make a wrong choice visible: A could be copied if the search for .GCF ran past the
  // zero, and the X.GCF one folder up if "../" were followed.
  WriteOld("LONGNAME1.GC", "long");
  WriteOld("A", "not a group file");
  inst.Write("servers/SRV/SYS/OLD/USER/X.GCF", "outside the user's folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(inst.LogPath());
    // The exact listing compared below would otherwise include the previous case's files.
    for (const auto& n : inst.List(kNewDir)) std::filesystem::remove(NewHost(n));
    State().lcfCount = 0;
    std::string src = ListFile(64, c.field);
    WriteOld("B.LCF", src);
    SetOldEventNumber("B.LCF", "42");

    EXPECT_EQ(ConvertRoutingListFile(OldPath("B.LCF").c_str(), NewPath("B.LCF").c_str(), 0), 0);
    std::vector<std::string> expectedFiles = {"B.LCF"};
    if (c.copied != nullptr) expectedFiles.push_back(c.copied);
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(inst.List(kNewDir), expectedFiles);
    if (!c.logged.empty()) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    } else {
      EXPECT_EQ(Log(), "");
    }
    EXPECT_EQ(State().lcfCount, 1);  // converted and recorded whatever became of the group file
    EXPECT_FALSE(inst.Exists("servers/SRV/SYS/NEWTMP/USER/X.GCF"));
  }
}

TEST_F(RoutingListTest, GroupNameRunningPastItsFieldIsFoundAndCutTo12) {
  // 14 characters: the terminator and ".GCF" lie past the 13-byte field.
  std::string src = ListFile(64, "");
  // The 14 characters and their zero fill offsets 25 to 39, while the field ends at 37. The F of
  // .GCF stands at 38, so a search confined to the field would miss the extension.
  src.replace(routing_list::kGroupNameOffset, 15, std::string("LONGNAMES1.GCF\0", 15));
  WriteOld("F.LCF", src);
  WriteOld("LONGNAMES1.G", "long group");

  EXPECT_EQ(ConvertRoutingListFile(OldPath("F.LCF").c_str(), NewPath("F.LCF").c_str(), 0), 0);
  std::string expected = src;
  // Offset 25 + 12 = 37 is the one byte that changes. The search has to come before this cut,
  // since the shortened LONGNAMES1.G no longer holds .GCF.
  expected[routing_list::kGroupNameOffset + routing_list::kGroupNameMaxLength] = '\0';
  EXPECT_EQ(ReadNew("F.LCF"), expected);
  EXPECT_EQ(ReadNew("LONGNAMES1.G"), "long group");
}

TEST_F(RoutingListTest, PairsAreStoredOnlyForKnownOldNumbersAndWhileTheMapHasRoom) {
  WriteOld("C.LCF", ListFile(40, ""));
  // No old number on the server: converted and registered, no pair.
  EXPECT_EQ(ConvertRoutingListFile(OldPath("C.LCF").c_str(), NewPath("C.LCF").c_str(), 0), 0);
  EXPECT_EQ(State().lcfCount, 0);
  EXPECT_EQ(cas->Count("event "), 1);

  // A full map takes no 1025th pair.
  SetOldEventNumber("C.LCF", "77");
  // Setting the count is enough to make the map look full; an entry stored at this index would lie
  // beyond its last element.
  State().lcfCount = kLcfMapCapacity;
  EXPECT_EQ(ConvertRoutingListFile(OldPath("C.LCF").c_str(), NewPath("C.LCF").c_str(), 0), 0);
  EXPECT_EQ(State().lcfCount, kLcfMapCapacity);
  EXPECT_EQ(cas->Count("event "), 2);

  // The file information cannot be had (no connection to that server): logged, no pair.
  State().lcfCount = 0;
  // The old number 77 is still kept with the file, so the missing pair comes from the failed
  // lookup alone.
  State().hostConn = 99;
  EXPECT_EQ(ConvertRoutingListFile(OldPath("C.LCF").c_str(), NewPath("C.LCF").c_str(), 0), 0);
  EXPECT_EQ(State().lcfCount, 0);
  EXPECT_NE(Log().find("failed NWScanFileInformation " + OldPath("C.LCF") + " ["),
            std::string::npos);

  // A registration that fails leaves the converted file and stores no pair.
  State().hostConn = 1;
  // The old number can be read again here, so a count of 0 shows that a pair depends on a
  // successful registration. The library's own status is passed back to the caller.
  cas->setEventResult = -2;
  EXPECT_EQ(ConvertRoutingListFile(OldPath("C.LCF").c_str(), NewPath("C.LCF").c_str(), 0), -2);
  EXPECT_EQ(State().lcfCount, 0);
  EXPECT_TRUE(NewExists("C.LCF"));
}

TEST_F(RoutingListTest, ShortListFileAndStoppedLibraryWriteNothing) {
  // One byte short of the 25 + 13 = 38 that a list file must hold.
  WriteOld("D.LCF", ListFile(37, "EXAMPLE.GCF"));
  EXPECT_EQ(ConvertRoutingListFile(OldPath("D.LCF").c_str(), NewPath("D.LCF").c_str(), 0), -1);
  EXPECT_NE(Log().find("Bad list file [" + OldPath("D.LCF") + "]: 37 bytes."), std::string::npos);

  WriteOld("E.LCF", ListFile(64, ""));
  State().continueFlag = false;
  EXPECT_EQ(ConvertRoutingListFile(OldPath("E.LCF").c_str(), NewPath("E.LCF").c_str(), 0),
            ZVMIG_STATUS_STOPPED);
  // Covers both conversions above, as neither the short file nor the stopped one may leave
  // anything in the new folder.
  EXPECT_TRUE(inst.List(kNewDir).empty());
  EXPECT_TRUE(cas->calls.empty());
}

TEST_F(RoutingListTest, LoadWholeFile) {
  // Longer than 16 bits can count: loaded whole, not cut to its low 16 bits.
  std::string big(70000, 'b');
  // A length cut to 16 bits would be 70000 - 65536 = 4464; the marker in the last byte proves that
  // the tail was loaded too.
  big[69999] = 'e';
  WriteOld("BIG.LCF", big);
  int16_t status = -5;
  uint32_t length = 0;
  uint8_t* block = LoadWholeFile(OldPath("BIG.LCF").c_str(), &status, &length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(length, 70000u);
  EXPECT_EQ(block[69999], 'e');
  // The extra zero is not counted in the length. Text searches in loaded contents, such as the one
  // for .GCF, rely on it to stop.
  EXPECT_EQ(block[70000], 0);
  FreeWholeFile(block);

  block = LoadWholeFile(OldPath("NONE.LCF").c_str(), &status, &length);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(status, 418);

  // Installed after the first block has been freed, so the count of outstanding memory at the end
  // concerns the failing calls alone.
  FaultyWindowsServices* memory = testing::InstallFaultyWindows();
  memory->FailNth(1, /*sticky=*/true);
  block = LoadWholeFile(OldPath("BIG.LCF").c_str(), &status, &length);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(status, 406);
  EXPECT_NE(Log().find("Sorry, not enough memory to proceed."), std::string::npos);
  WriteOld("F.RCF", RoutingFile(160, 40, "SYS:OLDFAX/COVER/A.PCX"));
  EXPECT_EQ(ConvertRoutingListFile(OldPath("F.RCF").c_str(), NewPath("F.RCF").c_str(), 1), 406);
  EXPECT_FALSE(NewExists("F.RCF"));
  EXPECT_EQ(memory->outstanding(), 0);
}

TEST_F(RoutingListTest, GetOldEventNumberReadsTheWordAtOffsetTwenty) {
  WriteOld("G.LCF", "x");
  SetOldEventNumber("G.LCF", "0xFFFE");
  // 0xFFFE is 65534, which as a signed 16-bit value is 65534 - 65536 = -2.
  EXPECT_EQ(GetOldEventNumber(OldPath("G.LCF").c_str()), -2);  // signed, as the map holds it
  SetOldEventNumber("G.LCF", "300");
  EXPECT_EQ(GetOldEventNumber(OldPath("G.LCF").c_str()), 300);
  EXPECT_EQ(GetOldEventNumber("G.LCF"), 0);  // no server path to look up
  EXPECT_NE(Log().find("No server path [G.LCF]"), std::string::npos);
}

}  // namespace
}  // namespace zvmig
