/*
 * Checks the renumbering of group lists on its own and the conversion of whole fax.ird files
 * through the exported entry point. The file tests build source bytes with the fixture's builders,
 * convert them inside a test installation, and compare the status, the destination's bytes and the
 * log. Expected identifiers come from the mail directories in kDirectoryIni, so a change there
 * changes the results here. Failing sources and short writes must leave no destination behind.
 */
#include "faxdb/ird_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "faxdb/testing/faxdb_fixture.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

// Runs RemoveGroupMembers on the 16-bit byte form of numbers and decodes what remains; taken
// receives the count it returned.
std::vector<uint16_t> Renumber(std::vector<uint16_t> numbers, std::vector<uint16_t> removed,
                               size_t total, size_t* taken) {
  std::string bytes;
  for (uint16_t n : numbers) bytes += Word(n);
  RemovedMembers gone{removed.data(), removed.size(), total};
  *taken = RemoveGroupMembers(reinterpret_cast<uint8_t*>(bytes.data()), numbers.size(), gone);
  std::vector<uint16_t> out;
  // Only the front of the buffer is valid after compaction. The bound is a sum because
  // numbers.size() - *taken would wrap if too large a count were returned.
  for (size_t k = 0; k + *taken < numbers.size(); ++k) {
    out.push_back(DecodeFixed16(bytes.data() + 2 * k));
  }
  return out;
}

// Each case gives the listed numbers, the removed positions and the expected list, for a member
// list of five. In the first, removing 2 drops that number and turns 4 into 3, while 1 has nothing
// removed below it and stays.
TEST(RemoveGroupMembersTest, KeepsNamingTheSameMembers) {
  struct Case {
    std::vector<uint16_t> numbers;
    std::vector<uint16_t> removed;
    std::vector<uint16_t> expected;
  } cases[] = {
      {{1, 2, 4}, {2}, {1, 3}},       {{0, 3}, {2}, {0, 2}}, {{0, 1, 2, 3, 4}, {1, 3}, {0, 1, 2}},
      {{4, 0, 2}, {1, 3}, {2, 0, 1}},  // order kept
      {{3, 4}, {0}, {2, 3}},           // no removed member listed, still lowered
      {{1, 3}, {1, 3}, {}},           {{}, {0}, {}},
  };
  for (const Case& c : cases) {
    size_t taken = 0;
    EXPECT_EQ(Renumber(c.numbers, c.removed, 5, &taken), c.expected);
    // Renumber must run first, as it fills taken. Checking the count separately matters because
    // ConvertIrdGroup computes the new group count from it.
    EXPECT_EQ(taken, c.numbers.size() - c.expected.size());
  }
}

class IrdConvertTest : public FaxDbTest {
 protected:
  static constexpr char kSrc[] = "SRV/SYS:FAX/DB/fax.ird";
  static constexpr char kDst[] = "SRV/SYS:NEW/FAX.IRD";

  // Stores bytes as the source file and converts it with the old tree and the default conversion
  // record, returning the exported function's status.
  int16_t Run(const std::string& bytes) {
    inst_.Write("servers/SRV/SYS/FAX/DB/fax.ird", bytes);
    return Convert(kSrc, kDst, kOldTree, ConversionRecord());
  }
  std::string Out() const { return inst_.Read("servers/SRV/SYS/NEW/FAX.IRD"); }
  bool OutExists() const { return inst_.Exists("servers/SRV/SYS/NEW/FAX.IRD"); }
};

// Header of a converted file: version 3, byte 8 kept, bytes 9-15 cleared.
std::string ConvertedHeader(uint16_t members, uint16_t groups) {
  // Four words, the kept byte and seven zeros make up the 16 header bytes. 0x5A is the value
  // DbHeader puts in byte 8, and the zeros replace its 0x77 filler.
  return Word(0xE3E4) + Word(3) + Word(members) + Word(groups) + std::string(1, '\x5A') +
         std::string(7, '\0');
}

// In version 2 the identifiers are bindery names: JOE is object 00010002, whose new mail directory
// 000C0002 becomes "c0002". ZENTRIVO gets 1f00a, the directory listed for kFaxId.
TEST_F(IrdConvertTest, Version2LeavesOutMembersAndRenumbersGroups) {
  const std::string src = DbHeader(2, 5, 3) + IrdMember("Joe Miller", "JOE") +
                          IrdMember("Ann", "ANN") + IrdMember("Super", "SUPERVISOR") +
                          IrdMember("Fax", "ZENTRIVO") + IrdMember("Gone", "NOBODY") +
                          IrdGroup("Sales", "s", {1, 2, 4}) + IrdGroup("Both", "", {0, 3}) +
                          IrdGroup("None", "x", {2}) + "trailing";
  EXPECT_EQ(Run(src), 0);
  // Positions 2 and 4 are left out, so {1, 2, 4} shrinks to {1}, {0, 3} becomes {0, 2} and {2}
  // ends up empty but keeps its group. The text "trailing" is gone because the groups were
  // rewritten one by one.
  EXPECT_EQ(Out(), ConvertedHeader(3, 3) + IrdMember("Joe Miller", "c0002") +
                       IrdMember("Ann", "c0003") + IrdMember("Fax", "1f00a") +
                       IrdGroup("Sales", "s", {1}) + IrdGroup("Both", "", {0, 2}) +
                       IrdGroup("None", "x", {}));
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("version 2\n"));
  EXPECT_THAT(log, HasSubstr("failed to get user object ID ["));
  EXPECT_THAT(log, HasSubstr("who: NOBODY\n"));
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[SRV/SYS:FAX/DB/fax.ird] to\n[SRV/SYS:NEW/FAX.IRD]\n"));
}

// In version 3 the identifiers are old mail directories in hexadecimal, in either letter case:
// 1A2B belongs to 00A00002, whose new directory is 000D0002.
TEST_F(IrdConvertTest, Version3MapsOldMailDirectories) {
  const std::string src = DbHeader(3, 5, 1) + IrdMember("Joe", "1A2B") + IrdMember("Lost", "1A2D") +
                          IrdMember("Ann", "1a2c") + IrdMember("Fax", "F01") +
                          IrdMember("Unknown", "4711") + IrdGroup("All", "", {0, 1, 2, 3, 4});
  EXPECT_EQ(Run(src), 0);
  // 1A2D has an owner but no new directory, and 4711 has no owner. With positions 1 and 4 left
  // out, members 0, 2 and 3 become 0, 1 and 2.
  EXPECT_EQ(Out(), ConvertedHeader(3, 1) + IrdMember("Joe", "d0002") + IrdMember("Ann", "d0003") +
                       IrdMember("Fax", "1f00a") + IrdGroup("All", "", {0, 1, 2}));
}

TEST_F(IrdConvertTest, WhenEveryMemberMapsTheRestIsCarriedOverUnchanged) {
  // Not even a damaged group is looked at: nothing needs renumbering.
  const std::string rest = IrdGroup("G", "", {1, 0}) + std::string("\x01\x02 anything");
  EXPECT_EQ(Run(DbHeader(2, 2, 1) + IrdMember("Joe", "JOE") + IrdMember("Ann", "ANN") + rest), 0);
  EXPECT_EQ(Out(),
            ConvertedHeader(2, 1) + IrdMember("Joe", "c0002") + IrdMember("Ann", "c0003") + rest);
}

// With a member count of zero nothing can be left out, so the bytes behind the header are copied
// as they are, and version 1 becomes 3 like the others.
TEST_F(IrdConvertTest, NoMembersGivesTheHeaderAndTheRest) {
  EXPECT_EQ(Run(DbHeader(1, 0, 0) + "xyz"), 0);
  EXPECT_EQ(Out(), ConvertedHeader(0, 0) + "xyz");
}

// Damaged sources: each stops with the message of the entry kind and its status, reads
// nothing past the data and leaves no destination behind.
TEST_F(IrdConvertTest, DamagedSourcesFailWithoutDestination) {
  const std::string joe = IrdMember("Joe", "JOE");
  const std::string sup = IrdMember("S", "SUPERVISOR");  // left out: groups get renumbered
  // Some literals are split because a \x escape would take in following hexadecimal letters such
  // as "AB", and some carry the s suffix so that their zero bytes count towards the length.
  struct Case {
    const char* name;
    std::string bytes;
    int16_t status;
    const char* logged;
  } cases[] = {
      {"member tag FD",
       DbHeader(2, 2, 0) + joe +
           "\xFD\x01\x01"
           "AB",
       -1, "fax.ird member entry is corrupted\n"},
      {"name over 21 bytes", DbHeader(2, 1, 0) + IrdMember(std::string(22, 'N'), "JOE"), -1,
       "fax.ird member entry is corrupted\n"},
      {"identifier over 49 bytes", DbHeader(2, 1, 0) + IrdMember("N", std::string(50, 'J')), -1,
       "fax.ird member entry is corrupted\n"},
      {"member past the data",
       DbHeader(2, 2, 0) + joe +
           "\xFE\x05\x09"
           "Ann",
       -1, "fax.ird member entry is corrupted\n"},
      {"member cut in its fixed part", DbHeader(2, 2, 0) + joe + "\xFE\x05", -1,
       "fax.ird member entry is corrupted\n"},
      {"member count larger than the data", DbHeader(2, 3, 0) + joe + sup, -1,
       "member count 3, but the data ends after 2 members\n"},
      {"group tag wrong", DbHeader(2, 2, 1) + joe + sup + "\xB3\x00\x00\x00\x00"s, -7,
       "fax.ird group entry is corrupted\n"},
      {"group past the data", DbHeader(2, 2, 1) + joe + sup + "\xB2\x01\x00\x09\x00G"s, -7,
       "fax.ird group entry is corrupted\n"},
      {"group cut in its fixed part", DbHeader(2, 2, 1) + joe + sup + "\xB2\x01", -7,
       "fax.ird group entry is corrupted\n"},
      {"group first text over 127",
       DbHeader(2, 2, 1) + joe + sup + IrdGroup(std::string(128, 'g'), "", {}), -7,
       "fax.ird group entry is corrupted\n"},
      {"group number beyond the members", DbHeader(2, 2, 1) + joe + sup + IrdGroup("G", "", {0, 2}),
       -7, "member number 2 beyond the 2 members\n"},
      {"group count larger than the data", DbHeader(2, 2, 2) + joe + sup + IrdGroup("G", "", {0}),
       -7, "group count 2, but the data ends after 1 groups\n"},
      {"header cut short", Word(0xE3E4) + Word(2) + Word(1), -1,
       "fax.ird header truncated: 6 bytes\n"},
      {"negative member count", DbHeader(2, 0xFFFF, 0) + joe, -1,
       "fax.ird header is corrupted: -1 members, 0 groups\n"},
      {"wrong signature", Word(0xE3E5) + DbHeader(2, 1, 0).substr(2) + joe, -7,
       "Wrong signature in SRV/SYS:FAX/DB/FAX.IRD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows from case to case, so only the part added by this run is searched; otherwise
    // an earlier case's message could satisfy the check.
    const size_t before = Log().size();
    EXPECT_EQ(Run(c.bytes), c.status);
    EXPECT_FALSE(OutExists());
    const std::string log = Log().substr(before);
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, HasSubstr(WinFormatText("[%X] Copy\n[%s] to\n[%s]\n", c.status, kSrc, kDst)));
  }
}

TEST_F(IrdConvertTest, FailedConversionRemovesWhatItWrote) {
  // The second entry has a wrong tag, so the header and Joe have already been written when the
  // conversion stops.
  EXPECT_EQ(Run(DbHeader(2, 2, 0) + IrdMember("Joe", "JOE") + "\xFD\x00\x00"s), -1);
  EXPECT_FALSE(OutExists());
  EXPECT_THAT(Log(), HasSubstr("Removed the incomplete SRV/SYS:NEW/FAX.IRD\n"));
  // A signature failure never created the destination, so an older file there stays.
  inst_.Write("servers/SRV/SYS/NEW/FAX.IRD", "older");
  // The first two bytes replace the signature, and the rest of the header stays valid.
  EXPECT_EQ(Run("\x01\x02" + DbHeader(2, 0, 0).substr(2)), -7);
  EXPECT_EQ(Out(), "older");
}

TEST_F(IrdConvertTest, ShortWritesLeaveNoDestination) {
  // Writes on the destination: the header, Joe, Ann (the supervisor is left out), the group,
  // the header again.
  const std::string src = DbHeader(2, 3, 1) + IrdMember("Joe", "JOE") +
                          IrdMember("S", "SUPERVISOR") + IrdMember("Ann", "ANN") +
                          IrdGroup("G", "", {0, 2});
  // failAt counts writes on the destination from 1. Short header and group writes return the
  // reported status 413, but a short member write gives -1, because ConvertIrdMember signals it
  // with the same 0 as a damaged entry.
  struct Case {
    int failAt;
    int16_t status;
  } cases[] = {{1, 413}, {2, -1}, {3, -1}, {4, 413}, {5, 413}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    inst_.Load();
    // Limited to the destination's path, so that writes to other files do not shift the count.
    InstallFaultyFileSystem()->Arm(
        FsFault(Fault::kENOSPC, c.failAt, FsOp::kWrite).On(PathIs(kDst)));
    EXPECT_EQ(Run(src), c.status);
    EXPECT_FALSE(OutExists());
    EXPECT_THAT(Log(), HasSubstr("Failed to write file SRV/SYS:NEW/FAX.IRD\nno free space.\n"));
  }
  // The same source converts fully without a fault, which shows that the failures above came from
  // the short writes. Position 1 is left out, so {0, 2} becomes {0, 1}.
  inst_.Load();
  EXPECT_EQ(Run(src), 0);
  EXPECT_EQ(Out(), ConvertedHeader(2, 1) + IrdMember("Joe", "c0002") + IrdMember("Ann", "c0003") +
                       IrdGroup("G", "", {0, 1}));
}

}  // namespace
}  // namespace zvmig::testing
