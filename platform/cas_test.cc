/*
 * Drives HostCas through its handles and compares the text it leaves in the registry file, one
 * "SET handle path" or "CLEAR handle" line for each accepted call. A handle from Open must be
 * passed to the other calls until Close, and a refused call must leave the file unchanged. The
 * lines are then replayed with LiveRegistrations and ReadLiveRegistrations to see which
 * registrations still stand. Other cases cover forced failures, registries that cannot be written,
 * a full handle table and several processes appending to one file.
 */
#include "platform/cas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::TestInstallation;

// Only the registry path is set, so the failure settings and the event file format keep their
// defaults unless a test changes them.
WorkstationConfig CasConfig(const TestInstallation& inst) {
  WorkstationConfig cfg;
  cfg.loaded = true;
  cfg.casRegistry = inst.Host("cas-registry.txt");
  return cfg;
}

TEST(CasTest, RegistersNamesAndValidatesHandles) {
  TestInstallation inst;
  HostCas cas(CasConfig(inst));
  int16_t a = cas.Open(0, 255);
  int16_t b = cas.Open(7, 255);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(cas.SetServer(a, "SRV"), 0);
  EXPECT_EQ(cas.ServerOf(a), "SRV");
  // The event handle is recorded, the CAS handle only checked: the two lines below come from
  // different CAS handles and carry no trace of it.
  EXPECT_EQ(cas.SetEventHandle(8, "SRV/SYS:NEW/USER/A/X.LCF", a), 0);
  EXPECT_EQ(cas.SetEventHandle(32767, "SRV/SYS:NEW/USER/A/Y.RCF", b), 0);
  EXPECT_EQ(inst.Read("cas-registry.txt"),
            "SET 8 SRV/SYS:NEW/USER/A/X.LCF\nSET 32767 SRV/SYS:NEW/USER/A/Y.RCF\n");
  ASSERT_NE(cas.NameEventFile(a, 18), nullptr);
  // The default format gives four upper-case hexadecimal digits, padded with zeros: 18 is 0x12,
  // hence 0012.
  EXPECT_STREQ(cas.NameEventFile(a, 18), "0012.EVT");
  // The mask leaves 0xBCDE, the part of the number that fits in 16 bits.
  EXPECT_STREQ(cas.NameEventFile(b, 0xABCDE & 0xFFFF), "BCDE.EVT");

  cas.Close(a);
  EXPECT_EQ(cas.SetServer(a, "SRV"), kCasBadHandle);
  EXPECT_EQ(cas.SetEventHandle(9, "P", a), kCasBadHandle);
  EXPECT_EQ(cas.NameEventFile(a, 18), nullptr);
  cas.Close(a);                    // closing twice does nothing
  EXPECT_EQ(cas.Open(0, 255), a);  // the lowest free handle again
  // Handles 0 and 1 are open here, so 2 is the first one not given out, and kMaxOpenCas is one
  // past the last that can exist.
  for (int16_t bad : {int16_t{-1}, int16_t{2}, int16_t{kMaxOpenCas}, int16_t{32767}}) {
    EXPECT_EQ(cas.SetServer(bad, "SRV"), kCasBadHandle) << bad;
  }
  // The registry is read line by line, so a path with a line break would add a registration of
  // handle 11 by itself; it is refused as an argument before anything is written.
  EXPECT_EQ(cas.SetEventHandle(10, "A\nSET 11 forged", b), kCasBadArgument);
  EXPECT_EQ(cas.SetEventHandle(10, nullptr, b), kCasBadArgument);
  EXPECT_EQ(cas.SetServer(b, nullptr), kCasBadArgument);
  EXPECT_EQ(inst.Read("cas-registry.txt"),  // nothing more recorded
            "SET 8 SRV/SYS:NEW/USER/A/X.LCF\nSET 32767 SRV/SYS:NEW/USER/A/Y.RCF\n");
}

TEST(CasTest, AClearLineWithdrawsTheLatestRegistrationOfItsHandleOnly) {
  TestInstallation inst;
  HostCas cas(CasConfig(inst));
  int16_t a = cas.Open(0, 255);
  EXPECT_EQ(cas.SetEventHandle(8, "SRV/SYS:NEW/USER/A/X.LCF", a), 0);
  EXPECT_EQ(cas.SetEventHandle(9, "SRV/SYS:NEW/USER/B/Y.LCF", a), 0);
  EXPECT_EQ(cas.ClearEventHandle(8, a), 0);
  // CAS handle 5 was not opened. The refusal must add no second CLEAR line, which the comparison
  // below confirms.
  EXPECT_EQ(cas.ClearEventHandle(8, 5), kCasBadHandle);
  // Clearing appends a line and leaves the SET line in place; the withdrawal takes effect only
  // when the file is replayed.
  EXPECT_EQ(inst.Read("cas-registry.txt"),
            "SET 8 SRV/SYS:NEW/USER/A/X.LCF\nSET 9 SRV/SYS:NEW/USER/B/Y.LCF\nCLEAR 8\n");
  std::map<uint16_t, std::string> live;
  std::string error;
  ASSERT_TRUE(ReadLiveRegistrations(inst.Host("cas-registry.txt"), &live, &error)) << error;
  EXPECT_EQ(live, (std::map<uint16_t, std::string>{{9, "SRV/SYS:NEW/USER/B/Y.LCF"}}));

  // Each text is replayed from its first line. CLEAR 80 must not touch handle 8, although its
  // digits begin alike. 70000 does not fit in 16 bits and must be dropped, not wrapped to 4464,
  // and the words count in capitals only.
  struct Case {
    const char* text;
    std::map<uint16_t, std::string> live;
  } cases[] = {
      {"", {}},
      {"SET 8 P\nCLEAR 8\nSET 8 Q\n", {{8, "Q"}}},  // registered again after the withdrawal
      {"SET 8 P\nSET 8 Q\nCLEAR 8\n", {}},          // the clear withdraws the latest
      {"SET 8 P\nCLEAR 9\nCLEAR 80\n", {{8, "P"}}},
      {"SET 8 P\nCLEAR 8", {{8, "P"}}},  // a last line cut short counts for nothing
      {"SET 8 P\nCLEAR x\nSET y Q\nSET 70000 R\nclear 8\n", {{8, "P"}}},
      {"SET 8 A B\n", {{8, "A B"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(LiveRegistrations(c.text), c.live) << c.text;

  // A missing registry is read as one without registrations, not as an error. live still holds
  // handle 9 from the reading above, so the next check also shows that old content is dropped.
  EXPECT_TRUE(ReadLiveRegistrations(inst.Host("missing.txt"), &live, &error));
  EXPECT_TRUE(live.empty());
}

// A registry that is not a regular file records nothing and never waits: a FIFO without a
// reader, a device that would swallow every line.
TEST(CasTest, RegistryThatIsNoRegularFileFailsAtOnce) {
  TestInstallation inst;
  const std::string path = inst.Host("cas-registry.txt");
  const struct {
    const char* what;
    mode_t mode;
    dev_t device;
  } kinds[] = {{"FIFO", S_IFIFO | 0666, 0}, {"/dev/null", S_IFCHR | 0666, makedev(1, 3)}};
  alarm(30);  // a hang is the fault itself
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    // mknod fails when the path is taken, so the node of the previous round has to go first; in
    // the first round there may be nothing to remove.
    unlink(path.c_str());
    // Making a device node needs privileges on Linux; without them the second round stops here.
    ASSERT_EQ(mknod(path.c_str(), k.mode, k.device), 0);
    HostCas cas(CasConfig(inst));
    int16_t h = cas.Open(0, 255);
    EXPECT_EQ(cas.SetEventHandle(8, "SRV/SYS:NEW/USER/A/X.LCF", h), kCasRegistryFailed);
  }
  alarm(0);
}

TEST(CasTest, FailureSettings) {
  TestInstallation inst;
  WorkstationConfig cfg = CasConfig(inst);
  cfg.casFailSetServer = -5;
  cfg.casFailSetEvent = -2;
  cfg.casFailNameEvent = true;
  HostCas failing(cfg);
  int16_t h = failing.Open(0, 255);
  ASSERT_GE(h, 0);
  // The configured numbers come back unchanged as the results of the calls.
  EXPECT_EQ(failing.SetServer(h, "SRV"), -5);
  EXPECT_EQ(failing.SetEventHandle(8, "P", h), -2);
  EXPECT_EQ(failing.NameEventFile(h, 8), nullptr);
  // h + 1 is not open, and the answer is kCasBadHandle rather than -5: the handle is checked
  // before the configured failure applies.
  EXPECT_EQ(failing.SetServer(h + 1, "SRV"), kCasBadHandle);  // a bad handle is still one
  // A forced failure of SetEventHandle returns before the registry is created.
  EXPECT_FALSE(inst.Exists("cas-registry.txt"));

  cfg.casFailOpen = -3;
  HostCas noOpen(cfg);
  EXPECT_EQ(noOpen.Open(0, 255), -3);

  // No registry path is set at all here, while badPath below names a file in a folder that does
  // not exist; both end in the same code, and Open still succeeds.
  WorkstationConfig unset;
  HostCas noRegistry(unset);
  h = noRegistry.Open(0, 255);
  EXPECT_EQ(noRegistry.SetEventHandle(8, "P", h), kCasRegistryFailed);
  WorkstationConfig badPath = CasConfig(inst);
  badPath.casRegistry = inst.Host("no/such/folder/reg.txt");
  HostCas unwritable(badPath);
  h = unwritable.Open(0, 255);
  EXPECT_EQ(unwritable.SetEventHandle(8, "P", h), kCasRegistryFailed);
}

TEST(CasTest, HandlesRunOut) {
  TestInstallation inst;
  HostCas cas(CasConfig(inst));
  for (int i = 0; i < kMaxOpenCas; ++i) ASSERT_EQ(cas.Open(0, 255), i);
  EXPECT_EQ(cas.Open(0, 255), kCasNoFreeHandle);
  // With the table full, 17 becomes the only free handle, so the next Open has to find it in the
  // middle.
  cas.Close(17);
  EXPECT_EQ(cas.Open(0, 255), 17);
}

TEST(CasTest, EventFileFormatFromConfiguration) {
  TestInstallation inst;
  WorkstationConfig cfg = CasConfig(inst);
  cfg.casEventFileFormat = "EV%u.%s";  // %s has no text to take
  HostCas cas(cfg);
  int16_t h = cas.Open(0, 255);
  // The configured format also decides the number base: 65535 is printed in decimal here, where
  // the default would give FFFF.
  EXPECT_STREQ(cas.NameEventFile(h, 65535), "EV65535.(null)");
}

TEST(CasTest, ConcurrentProcessesNeverMixLines) {
  TestInstallation inst;
  constexpr int kProcesses = 8;
  constexpr int kEach = 200;
  const std::string longPath = "SRV/SYS:NEW/USER/" + std::string(100, 'P');
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens its own HostCas, so the processes have only the registry file in common.
      HostCas cas(CasConfig(inst));
      int16_t h = cas.Open(0, 255);
      int bad = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string path = longPath + "/" + std::to_string(p);
        // Process p uses the handles p * 200 to p * 200 + 199, so process 7 ends at 1599 and no
        // two processes share one.
        bad += cas.SetEventHandle(static_cast<uint16_t>(p * kEach + i), path.c_str(), h) != 0;
      }
      // _exit leaves without running destructors, so a child neither tears down inst nor carries
      // on with the test framework's work.
      _exit(bad == 0 ? 0 : 1);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    int status = 0;
    // All children must have ended before the file is read, or the counts below could come up
    // short.
    ASSERT_GT(wait(&status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(inst.Read("cas-registry.txt"));
  std::set<int> handles;
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    std::istringstream fields(line);
    std::string word, path;
    int handle = -1;
    fields >> word >> handle >> path;
    ASSERT_EQ(word, "SET") << line;
    // Dividing the handle gives back its writer: 1399 / 200 is 6, so that line must carry the path
    // ending in /6. A line mixed from two writers fails here or at the word.
    ASSERT_EQ(path, longPath + "/" + std::to_string(handle / kEach)) << line;
    handles.insert(handle);
  }
  EXPECT_EQ(lines, kProcesses * kEach);
  // The line count alone would miss one line lost and another doubled; 1600 distinct handles rule
  // that out.
  EXPECT_EQ(handles.size(), static_cast<size_t>(kProcesses * kEach));
}

}  // namespace
}  // namespace zvmig
