/*
 * Checks the hexadecimal conversions on their own, then the set-up and the mapping against the
 * directory, bindery and log that the FaxDbTest fixture provides. The mapping tests call
 * SetUpIdentityMap first, because the fax server's entries are answered from the state it fills.
 * Expected log text is checked along with results, since the log tells which lookup failed.
 */
#include "faxdb/identity_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "faxdb/faxdb_state.h"
#include "faxdb/testing/faxdb_fixture.h"
#include "platform/win_format.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Parsing stops at the first other character: "12G4" gives 1, then (1 << 4) | 2 = 0x12, and the 4
// is not reached.
TEST(ParseHexNumberTest, TakesLeadingHexDigitsOnly) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"12G4", 0x12},
      {"", 0},
      {"G1", 0},
      {"1A2B", 0x1A2B},
      {"1a2b", 0x1A2B},
      {"ffffffff", 0xFFFFFFFF},
      {"123456789", 0x23456789},  // nine digits keep the low 32 bits
      {"0", 0},
      {"00A0,x", 0xA0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHexNumber(c.text), c.value) << c.text;
}

TEST(FormatIdentifierTextTest, LowerCaseWithoutLeadingZeros) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {0xA0, "a0"}, {0x1F00A, "1f00a"}, {0xFFFFFFFF, "ffffffff"}};
  for (const Case& c : cases) {
    IdentifierText out;
    // Old content shows that the function clears its output; appending alone would give "stale0"
    // for 0.
    out.Assign("stale");
    FormatIdentifierText(c.value, &out);
    EXPECT_EQ(out.view(), c.text);
  }
}

// Adds a reading position in the log, so that a test can look at the output of one call alone.
class IdentityMapTest : public FaxDbTest {
 protected:
  // The log written since the last call.
  std::string NewLog() {
    std::string all = Log();
    std::string fresh = all.substr(seen_);
    // Moves the position to the end of the log, so the next call returns only what is written
    // after this one.
    seen_ = all.size();
    return fresh;
  }
  size_t seen_ = 0;
};

TEST_F(IdentityMapTest, SetUpFindsBothIdentifiersOfTheFaxServer) {
  auto rec = ConversionRecord();
  EXPECT_EQ(SetUpIdentityMap(kCid, kOldTree, rec.data()), 0);
  EXPECT_EQ(FaxState().oMid, 0xF01u);
  EXPECT_EQ(FaxState().nMid.view(), "1f00a");
  // Compared whole, which pins the case too: oMid is logged in upper case as a number, nMid as its
  // lower-case text.
  EXPECT_EQ(NewLog(),
            "\n\n*****\tcid: 1; oNdsID: 11; nNdsID: 22\n\tFAXSRV.ACME; faxID: B00001\n"
            "rc: 0; oMid: F01; nMid: 1f00a\n");
}

// Ends the set-up at each lookup in turn. The expected oMid and nMid show how far it came: when
// only the second mail directory lookup fails, oMid is already 0xF01 and nMid still empty.
TEST_F(IdentityMapTest, SetUpOutcomes) {
  struct Case {
    const char* name;
    uint16_t cid;
    uint32_t oNds;
    uint32_t nNds;
    const char* faxName;
    uint32_t faxId;
    const char* failure;  // the failure line's text before " [", or null
    uint32_t oMid;
    const char* nMid;
  } cases[] = {
      // Without old directory services the account is confirmed in the bindery only.
      {"bindery", kCid, kNoTree, kNewTree, kFaxName, kFaxId, nullptr, 0, "1f00a"},
      // No conversion wanted: nothing is looked up.
      {"no new tree", 7, kOldTree, kNoTree, "NOBODY", kFaxId, nullptr, 0, ""},
      {"no ZENTRIVO on the connection", 7, kNoTree, kNewTree, kFaxName, kFaxId,
       "failed get user obj ID", 0, ""},
      {"unknown account", kCid, kOldTree, kNewTree, "NOBODY.ACME", kFaxId, "failed get user obj ID",
       0, ""},
      {"no old mail directory", kCid, kOldTree, kNewTree, "NOMAIL.ACME", kFaxId,
       "failed 1st FAXNDS_GetObjectMailDirID", 0, ""},
      {"no new mail directory", kCid, kOldTree, kNewTree, kFaxName, 0x00B00099,
       "failed 2nd FAXNDS_GetObjectMailDirID", 0xF01, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state outlives a row: without this reset the "1f00a" of the first row would still stand
    // in the second, which expects an empty nMid.
    FaxState() = FaxdbState();
    // Drops the text of earlier rows, so that the substring checks below cannot match it.
    NewLog();
    auto rec = ConversionRecord(c.nNds, "", 0, c.faxName, c.faxId);
    const uint16_t rc = SetUpIdentityMap(c.cid, c.oNds, rec.data());
    EXPECT_EQ(FaxState().oMid, c.oMid);
    EXPECT_EQ(FaxState().nMid.view(), c.nMid);
    const std::string log = NewLog();
    EXPECT_THAT(
        log, HasSubstr(WinFormatText("\tcid: %X; oNdsID: %lX; nNdsID: %lX\n\t%s; faxID: %lX", c.cid,
                                     c.oNds, c.nNds, c.faxName, c.faxId)));
    if (c.failure == nullptr) {
      EXPECT_EQ(rc, 0);
    } else {
      // The table fixes no particular code, only that it is not 0 and that the log shows the same
      // one.
      EXPECT_NE(rc, 0);
      EXPECT_THAT(log, HasSubstr(WinFormatText("%s [%X]\n", c.failure, rc)));
    }
    EXPECT_THAT(log, HasSubstr(WinFormatText("rc: %X; oMid: %lX; nMid: %s\n", rc, c.oMid, c.nMid)));
  }
}

// The set-up gives oMid 0xF01 and nMid "1f00a", which the rows "ZENTRIVO" in version 2 and "f01"
// in version 3 depend on. "NOBODY" fails at the first lookup, "LOST" only at the second. In
// version 3 "ZENTRIVO" is read as a number: no leading hexadecimal digit, so 0, which is not oMid.
TEST_F(IdentityMapTest, MapsEveryKindOfIdentifier) {
  auto rec = ConversionRecord();
  ASSERT_EQ(SetUpIdentityMap(kCid, kOldTree, rec.data()), 0);
  struct Case {
    int16_t version;
    const char* who;
    const char* mapped;  // "" when left out
    const char* logged;  // what the call logs (before " [" for failures); "" nothing
  } cases[] = {
      {2, "SUPERVISOR", "", ""},
      {2, "ZENTRIVO", "1f00a", ""},
      {2, "JOE", "c0002", ""},
      {2, "supervisor", "", "failed to get user object ID ["},  // compared with case
      {2, "zentrivo", "", "failed"},  // not taken for the fax server's account
      {2, "NOBODY", "", "failed to get user object ID ["},
      {2, "LOST", "", "failed FAXNDS_GetObjectMailDirID ["},
      {-1, "ANN", "c0003", ""},  // versions compare as signed numbers
      {3, "1A2B", "d0002", "who: 1A2B; mail dir id: 1A2B\n"},
      {3, "f01", "1f00a", "who: f01; mail dir id: F01\n"},
      {4, "1a2c", "d0003", "who: 1a2c; mail dir id: 1A2C\n"},
      {3, "9999", "", "failed to get user object ID ["},
      {3, "1A2D", "", "failed FAXNDS_GetObjectMailDirID ["},
      {3, "ZENTRIVO", "", "who: ZENTRIVO; mail dir id: 0\n"},
  };
  // Discards the set-up's own lines, as the first row expects an empty log.
  NewLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    IdentifierText out;
    const size_t n = MapUserIdentifier(kCid, kOldTree, kNewTree, c.who, &out, c.version);
    EXPECT_EQ(n, std::string(c.mapped).size());
    EXPECT_EQ(out.view(), c.mapped);
    const std::string log = NewLog();
    // An empty expectation needs its own check, because every string contains the empty string.
    if (*c.logged == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_THAT(log, HasSubstr(c.logged));
    }
  }
}

TEST_F(IdentityMapTest, FailureLinesNameTheEntryAndTheObject) {
  auto rec = ConversionRecord();
  ASSERT_EQ(SetUpIdentityMap(kCid, kOldTree, rec.data()), 0);
  NewLog();
  IdentifierText out;
  MapUserIdentifier(kCid, kOldTree, kNewTree, "NOBODY", &out, 2);
  EXPECT_THAT(NewLog(), ::testing::MatchesRegex("failed to get user object ID \\[[0-9A-F]+\\]; "
                                                "who: NOBODY\n"));
  // "LOST" gets an object ID before the second lookup fails, so the line names that ID in
  // hexadecimal instead of the entry's text.
  MapUserIdentifier(kCid, kOldTree, kNewTree, "LOST", &out, 2);
  EXPECT_THAT(NewLog(), ::testing::MatchesRegex("failed FAXNDS_GetObjectMailDirID "
                                                "\\[[0-9A-F]+\\]; uid: 10009\n"));
}

TEST_F(IdentityMapTest, WithoutNewIdentifierTheFaxServerEntriesAreLeftOut) {
  auto rec = ConversionRecord(kNewTree, "", 0, "NOBODY.ACME");
  // Fails at the account lookup, before either identifier is stored.
  ASSERT_NE(SetUpIdentityMap(kCid, kOldTree, rec.data()), 0);
  IdentifierText out;
  EXPECT_EQ(MapUserIdentifier(kCid, kOldTree, kNewTree, "ZENTRIVO", &out, 2), 0u);
  // oMid stayed 0, so an old identifier 0 is taken for the fax server's.
  EXPECT_EQ(MapUserIdentifier(kCid, kOldTree, kNewTree, "0", &out, 3), 0u);
  // A failed lookup would log its line straight after the "who" line. Its absence shows that the 0
  // came from the match with oMid.
  EXPECT_THAT(Log(), Not(HasSubstr("who: 0; mail dir id: 0\nfailed")));
}

}  // namespace
}  // namespace zvmig::testing
