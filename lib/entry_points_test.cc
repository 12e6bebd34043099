/*
 * Runs the exported entry points of the library against a temporary installation and checks their
 * status, the log text and the values left in State(). The fixture loads the library before each
 * test, and a test that needs another first call loads it again. Loading does not empty the log
 * file, so a test that compares the whole log a second time removes the file first. Some
 * expectations use the raw log with its \r\n line ends, others go through LogLines and expect \n.
 */
#include <cstring>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "common/testing/spy_file_system.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using ::testing::HasSubstr;
using testing::LogLines;
using ::testing::StartsWith;
using testing::TestInstallation;
using testing::ThrowingLookupNetWare;

const std::string kSeparator = "\r\n" + std::string(70, '#') + "\r\n";

// Only the host has no default, so a test names what it varies. The returned bytes must outlive
// the calls made with them, because State().host points into them.
std::vector<uint8_t> Context(const std::string& host, const std::string& oldHome = "SYS:OLD",
                             const std::string& tmp = "SYS:TMP",
                             const std::string& newHome = "SYS:NEW") {
  return testing::HostContext(host, oldHome, tmp, newHome);
}

// The old home of JOHN and the temporary home of JDOE exist before the load, so the tests can pass
// this pair as source and destination user.
class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.MakeDirs("servers/SRV/SYS/OLD/USER/JOHN");
    inst_.MakeDirs("servers/SRV/SYS/TMP/USER/JDOE");
    inst_.Load();
  }
  TestInstallation inst_;
};

TEST_F(EntryPointsTest, WepReturnsOne) {
  EXPECT_EQ(WEP(0), 1);
  EXPECT_EQ(WEP(-5), 1);
}

TEST_F(EntryPointsTest, FirstMigrationOfALoadLogsTheHeaderWithTheConnection) {
  auto ctx = Context("SRV");
  // Flag 15 shows in the header as F, a hexadecimal digit.
  ZVMIGRATEUSERSTUFF(0x12, ctx.data(), "JOHN", "JDOE", 15);
  const std::string header =
      "\r\n=== host: SRV [1]; newHome: SYS:NEW; tmp: SYS:TMP; flag: F\r\nsrc: JOHN\r\ndst: "
      "JDOE\r\n";
  EXPECT_THAT(inst_.Log(), StartsWith(kSeparator + header));
  EXPECT_EQ(State().hostConn, 1);
  EXPECT_EQ(State().casValue, 0x12);
  EXPECT_EQ(State().newUserDir.view(), "/JDOE");
  EXPECT_STREQ(State().host, "SRV");
  // The same address, not just equal text: the library keeps a pointer into the caller's context,
  // so the context must stay alive as long as State().host is used.
  EXPECT_EQ(State().host, reinterpret_cast<const char*>(ctx.data()) + ZVMIG_CTX_HOST_OFFSET);

  // The second call, even for another server, neither looks up nor logs a header.
  auto other = Context("ELSEWHERE");
  ZVMIGRATEUSERSTUFF(0, other.data(), "JOHN", "JDOE", 15);
  std::string log = inst_.Log();
  // The first header was checked above. Searching again from one character past it must find
  // nothing, so there is exactly one.
  EXPECT_EQ(log.find("=== host:", log.find("=== host:") + 1), std::string::npos);
  EXPECT_EQ(log.find("NWGetConnectionID"), std::string::npos);
  EXPECT_EQ(State().hostConn, 1);

  // A fresh load logs the separator and the header again.
  inst_.Load();
  ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", "JDOE", 4);
  log = inst_.Log();
  size_t second = log.rfind(kSeparator);
  // rfind gives the last separator. Position 0 would mean that only the one from the first load is
  // there.
  ASSERT_NE(second, 0u);
  // The 20 characters are the \r\n and the 18 of "=== host: SRV [1];".
  EXPECT_EQ(log.substr(second, kSeparator.size() + 20), kSeparator + "\r\n=== host: SRV [1];");
}

TEST_F(EntryPointsTest, FailedConnectionLookupIsLoggedBeforeTheHeader) {
  auto ctx = Context("NOSUCH");
  ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", "JDOE", 1);
  const std::string lines = LogLines(inst_.Log());
  std::smatch m;
  // A failed lookup does not stop the header from being logged. The codes are captured rather than
  // spelled out: the first only has to be nonzero, and the second must be the hexadecimal form of
  // the connection kept in State().
  ASSERT_TRUE(std::regex_search(
      lines, m,
      std::regex("^failed NWGetConnectionID for NOSUCH \\[([0-9A-F]+)\\]\n\n=== host: NOSUCH "
                 "\\[([0-9A-F]+)\\]; newHome: SYS:NEW; tmp: SYS:TMP; flag: 1\nsrc: JOHN\ndst: "
                 "JDOE\n")))
      << lines;
  EXPECT_NE(m[1].str(), "0");
  EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), State().hostConn);
}

TEST_F(EntryPointsTest, DestinationNameOf18CharactersFitsAndOf19IsRefused) {
  auto ctx = Context("SRV");
  const std::string eighteen(18, 'D');
  ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", eighteen.c_str(), 15);
  EXPECT_EQ(State().newUserDir.view(), "/" + eighteen);

  // The load empties newUserDir, which still holds the 18 characters from above, and the removal
  // clears the header of the first call. The checks below therefore see only what the refused call
  // did.
  inst_.Load();
  std::remove(inst_.LogPath().c_str());
  const std::string nineteen(19, 'N');
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", nineteen.c_str(), 15), -1);
  EXPECT_TRUE(State().newUserDir.empty());
  EXPECT_EQ(LogLines(inst_.Log()),
            "dst too long (more than 18 characters), user not migrated: " + nineteen + "\n");
}

TEST_F(EntryPointsTest, AfterAFullDiskMigrationAndConversionAnswerMinusNine) {
  inst_.Write("servers/SRV/SYS/OLD/A.DAT", std::string(10000, 'a'));
  // The armed fault makes the next server copy fail as on a full disk. That failure clears
  // continueFlag, on which the rest of the test depends.
  testing::InstallFaults().netware->Arm(testing::FaultyNetWare::CopyFault::kFail);
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/A.DAT", "SRV/SYS:TMP/A.DAT"), kMsgNoFreeSpace);
  ASSERT_FALSE(State().continueFlag);
  const std::string logBefore = inst_.Log();

  // The null record would give -1 and a log line in a running migration. Here the stopped status
  // wins, so the flag is tested before the arguments.
  EXPECT_EQ(ZVCONVERTFAXDB("SRV/SYS:OLD/A.EMA", "SRV/SYS:TMP/A.EMA", 1, 0, nullptr),
            ZVMIG_STATUS_STOPPED);
  EXPECT_EQ(inst_.Log(), logBefore);  // -9 before anything is logged

  auto ctx = Context("SRV");
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", "JDOE", 15), ZVMIG_STATUS_STOPPED);
  // Repeated to show that a refused call does not clear the stop.
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", "JDOE", 15), ZVMIG_STATUS_STOPPED);
  // 30 characters exceed the limit of 18, yet the answer is the stopped status and not the -1 of a
  // long name.
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", std::string(30, 'X').c_str(), 15),
            ZVMIG_STATUS_STOPPED);
}

TEST_F(EntryPointsTest, ClientFileIsStillRewrittenAfterTheFlagWasCleared) {
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/ZVFAX.INI",
              "[Paths]\r\nFaxDir=SYS:OLD\\USER\\JOHN\\FAX\r\n");
  // Cleared by hand, so no copy has to fail first. Unlike migration and conversion, this entry
  // goes on working and answers 0.
  State().continueFlag = false;
  int16_t status = ZVUPDATECLIENTFILE("SRV/SYS:OLD/USER/JOHN/ZVFAX.INI",
                                      "SRV/SYS:TMP/USER/JDOE/ZVFAX.INI", "SYS:OLD", "SYS:NEW");
  EXPECT_EQ(status, 0);
  EXPECT_THAT(inst_.Read("servers/SRV/SYS/TMP/USER/JDOE/ZVFAX.INI"), HasSubstr("SYS:NEW"));
}

TEST_F(EntryPointsTest, DriverConfigurationHeaderComesBeforeTheWork) {
  // The test creates none of these three files and ignores the status, since only the header and
  // its place at the start of the log matter.
  ZVUPDATEFAXDRVCFG("C:\\WINDOWS/FAXDRV.CFG", "C:\\WINDOWS/FAXDRV.NEW", "C:\\WINDOWS/MAP.INI");
  EXPECT_THAT(LogLines(inst_.Log()),
              StartsWith("\n=== UpdateFaxDrvCfg ===\nsrc   : C:\\WINDOWS/FAXDRV.CFG\n"
                         "dst   : C:\\WINDOWS/FAXDRV.NEW\nmapFile: C:\\WINDOWS/MAP.INI\n"));
  inst_.Load();
  UPDATEFAXDRVCFG("C:\\WINDOWS/FAXDRV.CFG", "C:\\WINDOWS/FAXDRV.NEW", "C:\\WINDOWS/MAP.INI");
  // The log survives the load, so it still holds the header of the first call. The first and last
  // match coincide only if UPDATEFAXDRVCFG added none.
  EXPECT_EQ(LogLines(inst_.Log()).find("UpdateFaxDrvCfg ==="),
            LogLines(inst_.Log()).rfind("UpdateFaxDrvCfg ==="));  // no second header
}

TEST_F(EntryPointsTest, MissingArgumentsFailWithALogLine) {
  auto ctx = Context("SRV");
  struct Case {
    // Serves as the trace text and, with a line end added, as the whole log expected from the
    // call.
    const char* name;
    std::function<int16_t()> call;
  } cases[] = {
      {"ZVMIGRATEUSERSTUFF: missing argument ctx",
       [] { return ZVMIGRATEUSERSTUFF(0, nullptr, "JOHN", "JDOE", 15); }},
      {"ZVMIGRATEUSERSTUFF: missing argument dst",
       [&] { return ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", nullptr, 15); }},
      {"ZVUPDATECLIENTFILE: missing argument newPrefix",
       [] { return ZVUPDATECLIENTFILE("A.INI", "B.INI", "SYS:OLD", nullptr); }},
      {"ZVUPDATEFAXDRVCFG: missing argument src",
       [] { return ZVUPDATEFAXDRVCFG(nullptr, "B", "C"); }},
      {"UPDATEFAXDRVCFG: missing argument mapFile",
       [] { return UPDATEFAXDRVCFG("A", "B", nullptr); }},
      {"ZVCONVERTFAXDB: missing argument rec",
       [] { return ZVCONVERTFAXDB("A.EMA", "B.EMA", 1, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a log, so its one line can be compared as the complete text.
    std::remove(inst_.LogPath().c_str());
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(LogLines(inst_.Log()), std::string(c.name) + "\n");
  }
  EXPECT_TRUE(State().firstMigrateCall);  // refused calls did not count as the first
}

TEST_F(EntryPointsTest, ExceptionsNeverLeaveAnEntry) {
  auto ctx = Context("SRV");
  auto* netware = ThrowingLookupNetWare::Install();
  // The connection lookup comes before the header, so an exception thrown there leaves only the
  // failure line in the log.
  netware->throwOnLookup = [] { throw std::bad_alloc(); };
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", "JDOE", 15), kMsgNoMemory);
  EXPECT_EQ(LogLines(inst_.Log()), "Sorry, not enough memory to proceed.\n");

  std::remove(inst_.LogPath().c_str());
  netware->throwOnLookup = [] { throw std::runtime_error("boom"); };
  // No load in between: "boom" in the log shows that the lookup ran again, so a first call that
  // ended in an exception does not use it up.
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOHN", "JDOE", 15), -1);
  EXPECT_EQ(LogLines(inst_.Log()), "ZVMIGRATEUSERSTUFF: unexpected failure: boom\n");
}

}  // namespace
}  // namespace zvmig
