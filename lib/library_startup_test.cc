/*
 * Checks what a load leaves behind: the stored INSTDEB, the log path and the start values of the
 * modules. The state is process-wide and outlives a single test, so the tests first spoil the
 * values whose reset they want to see. They load through TestInstallation, except the last, which
 * calls StartLibrary itself with a configuration that does not exist.
 */
#include "lib/library_startup.h"

#include <string>

#include <gtest/gtest.h>

#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "docstore/docstore_state.h"
#include "faxdb/faxdb_state.h"
#include "migrate/event_handle.h"
#include "rewrite/rewrite_state.h"
#include "tests/support/installation.h"
#include "walk/walk.h"

namespace zvmig {
namespace {

using testing::InstallationOptions;
using testing::TestInstallation;

// The first case has the letters A to Y, of which S is the 19th and last one kept. The second
// shows that case and blanks around the equals sign do not matter.
TEST(LibraryStartupTest, ReadsInstDebKeepingAtMost19Characters) {
  struct Case {
    const char* ini;  // MORLCOMM.INI, or null for none
    const char* stored;
  } cases[] = {
      {"[DEBUG]\r\nINSTDEB=ABCDEFGHIJKLMNOPQRSTUVWXY\r\n", "ABCDEFGHIJKLMNOPQRS"},  // 25 -> 19
      {"[debug]\ninstdeb = 1\n", "1"},
      {"[DEBUG]\nOTHER=1\n", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini != nullptr ? c.ini : "(no file)");
    TestInstallation inst;
    if (c.ini != nullptr) inst.Write("c/WINDOWS/MORLCOMM.INI", c.ini);
    // Without this, the cases expecting an empty value could pass on a load that never touched
    // instDeb.
    State().instDeb.Assign("stale");
    inst.Load();
    EXPECT_EQ(State().instDeb.view(), c.stored);
    EXPECT_EQ(inst.Log(), "");  // start-up writes nothing
  }
}

// Not meant to be called: its address only has to differ from that of CopyServerFile, so that the
// reset of the handler shows.
int16_t NoCopy(const char*, const char*) {
  return 0;
}

// A fresh load finds every module's values as they were at the first load, whatever the
// previous one left.
TEST(LibraryStartupTest, EveryModulesValuesAreBackToThoseAtLoad) {
  TestInstallation inst;
  inst.Load();
  // Each value set here differs from its value at load, so a missed reset fails at its own check.
  // A new value is covered only when it is both changed here and checked after the second load.
  State().continueFlag = false;
  State().firstMigrateCall = false;
  State().lcfCount = 5;
  DocState().transmitFlag = 1;
  DocState().transmitDocuments = 9;
  DocState().currentListFile.Assign("SRV/SYS:OLD/TRANSMIT.FXL");
  FaxState().oMid = 0x1234;
  FaxState().nMid.Assign("b00099");
  RewriteVars().mode = 1;
  RewriteVars().dstHandle = 4;
  RewriteVars().fieldLengthLogOnce = false;
  EventHandles().createOnce = false;
  WalkVars().listsMigrated = true;
  WalkVars().pendingSchedule = true;
  Handlers().copyServerFile = NoCopy;

  inst.Load();

  EXPECT_TRUE(State().continueFlag);
  EXPECT_TRUE(State().firstMigrateCall);
  EXPECT_EQ(State().lcfCount, 0);
  EXPECT_EQ(DocState().transmitFlag, 0);
  EXPECT_EQ(DocState().transmitDocuments, 0);
  EXPECT_TRUE(DocState().currentListFile.empty());
  EXPECT_EQ(FaxState().oMid, 0u);
  EXPECT_TRUE(FaxState().nMid.empty());
  EXPECT_EQ(RewriteVars().mode, 0);
  EXPECT_EQ(RewriteVars().dstHandle, -1);
  EXPECT_TRUE(RewriteVars().fieldLengthLogOnce);
  EXPECT_TRUE(EventHandles().createOnce);
  EXPECT_FALSE(WalkVars().listsMigrated);
  EXPECT_FALSE(WalkVars().pendingSchedule);
  EXPECT_EQ(Handlers().copyServerFile, &CopyServerFile);
}

TEST(LibraryStartupTest, LogPathIsTheWindowsDirectoryAndFAXINSTLOG) {
  TestInstallation inst;
  inst.Load();
  EXPECT_EQ(State().logPath.view(), "C:\\WINDOWS/FAXINST.LOG");
  EXPECT_EQ(State().hInstance, 1u);
  EXPECT_TRUE(State().continueFlag);
  EXPECT_TRUE(State().firstMigrateCall);
  EXPECT_TRUE(State().firstConvertCall);
  EXPECT_TRUE(State().firstLogWrite);
  EXPECT_EQ(LogText("x"), kLogWritten);
  EXPECT_FALSE(inst.Log().empty());
}

TEST(LibraryStartupTest, WindowsDirectoryTooLongForTheLogPathMeansNoLog) {
  // 115 characters + "/FAXINST.LOG" is 127 and fits; one more would not.
  for (size_t length : {size_t{115}, size_t{116}}) {
    SCOPED_TRACE(length);
    InstallationOptions options;
    // "C:\\" takes 3 characters, so a length of 115 leaves 112 for the name.
    options.windowsDir = "C:\\" + std::string(length - 3, 'W');
    TestInstallation inst(options);
    // The directory exists for both lengths, so the missing log at 116 comes from the path length
    // and not from a missing folder.
    inst.MakeDirs("c/" + std::string(length - 3, 'W'));
    inst.Load();
    if (length == 115) {
      EXPECT_EQ(State().logPath.size(), 127u);
      EXPECT_EQ(LogText("x"), kLogWritten);
    } else {
      EXPECT_TRUE(State().logPath.empty());
      EXPECT_EQ(LogText("x"), kLogNotOpened);
      // LogMessage still answers its message number when nothing can be written, so callers can
      // return it as their status.
      EXPECT_EQ(LogMessage(kMsgNoMemory), kMsgNoMemory);
      // An empty listing shows that no file with a cut name was made either.
      EXPECT_TRUE(inst.List("c/" + std::string(length - 3, 'W')).empty());
    }
  }
}

TEST(LibraryStartupTest, MissingConfigurationStillStarts) {
  setenv("ZVMIG_CONFIG", "/nonexistent/workstation.ini", 1);
  // 7 differs from the 1 that TestInstallation passes, so the check below proves that this call
  // stored it.
  EXPECT_EQ(StartLibrary(7), 1);
  EXPECT_EQ(State().hInstance, 7u);
  EXPECT_TRUE(State().continueFlag);
  EXPECT_TRUE(State().instDeb.empty());
  EXPECT_EQ(LogText("nowhere"), kLogNotOpened);
}

}  // namespace
}  // namespace zvmig
