/*
 * Checks the registration of a converted file against a recording CAS and a real FAX.SEQ in a
 * temporary installation. The fake's results are set per case, and the tests compare the recorded
 * calls, the log, the returned handle and the bitmap on disk. A second fixture also catches what
 * the library reports on the problem channel.
 */
#include "migrate/cas_registration.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/library_state.h"
#include "migrate/fax_seq_format.h"
#include "migrate/testing/config_fixture.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using testing::ConfigFixture;

class CasRegistrationTest : public ConfigFixture {};

constexpr const char* kDst = "SRV/SYS:NEWTMP/USER/JDOE/A.LCF";

TEST_F(CasRegistrationTest, RegistersUnderAFreshHandleOpeningAndClosingOnce) {
  uint16_t handle = 0;
  ASSERT_FALSE(inst.Exists(kSeqHost));
  EXPECT_EQ(RegisterEventHandle(kDst, &handle), 0);
  // Allocation starts at byte 1 of the bitmap, so the first handle is 8 * 1 + 0.
  EXPECT_EQ(handle, 8);  // the missing FAX.SEQ was made by this first call
  // 7 is the CAS value and 255 the open mode. The 3 answered by the open must come back in each
  // later call.
  EXPECT_EQ(cas->calls,
            (std::vector<std::string>{"open 7 255", "server 3 SRV",
                                      "event 8 " + std::string(kDst) + " 3", "close 3"}));
  EXPECT_EQ(RegisterEventHandle(kDst, &handle), 0);
  EXPECT_EQ(handle, 9);
  EXPECT_EQ(Log(), "");
}

TEST_F(CasRegistrationTest, EachFailureIsLoggedOnceAndPassedOn) {
  struct Case {
    const char* name;
    int16_t open, setServer, setEvent;
    bool brokenSeq;
    int16_t status;
    std::string logged;
    int closes;
    uint8_t bitmapByte1;  // what FAX.SEQ holds afterwards
  } cases[] = {
      {"open fails", -3, 0, 0, false, -3, "[3] Failed to open CAS.\n", 0, 0x00},
      {"set server fails", 3, -5, 0, false, -5, "[5] Failed to set CAS server SRV.\n", 1, 0x00},
      {"no event handle", 3, 0, 0, true, -1,
       " Invalid signature " + std::string(kSeqPath) +
           "\n[FFFF] Failed to allocate event handle.\n",
       1, 0x00},
      // The handle taken stays marked although it could not be set.
      {"set event fails", 3, 0, -2, false, -2, "[2] Failed to set event handle.\n", 1, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A full-size file with an empty bitmap for each case, so a bit found set afterwards was set
    // by that case. The first four bytes are the two signature words, and 0x11 in place of 0x10
    // breaks the first.
    std::string seq(fax_seq::kFileSize, '\0');
    seq[0] = c.brokenSeq ? 0x11 : 0x10;
    seq[1] = 0x51;
    seq[2] = static_cast<char>(0x84);
    seq[3] = 0x04;
    inst.Write(kSeqHost, seq);
    std::filesystem::remove(inst.LogPath());
    cas->calls.clear();
    cas->openResult = c.open;
    cas->setServerResult = c.setServer;
    cas->setEventResult = c.setEvent;

    // A recognisable value that shows whether the handle was written.
    uint16_t handle = 0xABCD;
    EXPECT_EQ(RegisterEventHandle(kDst, &handle), c.status);
    EXPECT_EQ(Log(), c.logged);
    EXPECT_EQ(cas->Count("open "), 1);
    EXPECT_EQ(cas->Count("close "), c.closes);
    // Byte 1 holds the marks of handles 8 to 15, so 0x01 means that handle 8 was taken.
    EXPECT_EQ(static_cast<uint8_t>(inst.Read(kSeqHost)[fax_seq::kBitmapOffset + 1]), c.bitmapByte1);
    if (c.setEvent == 0) {
      EXPECT_EQ(handle, 0xABCD);  // not written when none was taken
    }
  }
}

TEST_F(CasRegistrationTest, AllocateEventHandleUsesTheNewInstallationsControlFolder) {
  uint16_t handle = 0;
  EXPECT_EQ(AllocateEventHandle(&handle), 0);
  EXPECT_EQ(handle, 8);
  EXPECT_TRUE(inst.Exists(kSeqHost));

  // A path that would not fit in 128 bytes is refused, not cut.
  std::string longTmp = "SYS:" + std::string(120, 'T');
  // tmp is a plain pointer, so longTmp has to outlive the call. The path would be 4 + 124 + 16 =
  // 144 characters.
  State().tmp = longTmp.c_str();
  handle = 0;
  EXPECT_EQ(AllocateEventHandle(&handle), -1);
  EXPECT_EQ(handle, 0);
  EXPECT_NE(Log().find("CONTROL/FAX.SEQ"), std::string::npos);
}

// Every handle a load takes reaches the problem channel, also one whose registration then
// fails (its bit stays set, so the host must know of it to give it back).
class CasRegistrationChannelTest : public ConfigFixture {
 protected:
  void SetUp() override {
    fd_ = memfd_create("problems", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
    // Set before the base set-up, so that a load made there already finds the descriptor.
    setenv(ZVMIG_PROBLEM_FD_ENV, std::to_string(fd_).c_str(), 1);
    ConfigFixture::SetUp();
  }
  void TearDown() override {
    // The order matters: the library is loaded again without the variable before the descriptor is
    // closed, so later tests do not start with a channel to a closed descriptor.
    unsetenv(ZVMIG_PROBLEM_FD_ENV);
    inst.Load();
    close(fd_);
  }
  // Picks the handle records out of the channel. A record is a line starting with "handle "
  // followed by a line with the number, of which only the latter is kept, as in "8;9;".
  std::string HandleRecords() const {
    std::string bytes;
    char buf[512];
    ssize_t n;
    // pread leaves the file position alone, which the library's writes through the same descriptor
    // may depend on.
    for (off_t at = 0; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) bytes.append(buf, n);
    std::string handles;
    for (size_t at = bytes.find("handle "); at != std::string::npos;
         at = bytes.find("handle ", at + 1)) {
      size_t lf = bytes.find('\n', at);
      size_t end = bytes.find('\n', lf + 1);
      handles += bytes.substr(lf + 1, end - lf - 1) + ";";
    }
    return handles;
  }
  int fd_ = -1;
};

TEST_F(CasRegistrationChannelTest, EveryHandleTakenIsReportedWhetherOrNotItIsRegistered) {
  uint16_t handle = 0;
  EXPECT_EQ(RegisterEventHandle(kDst, &handle), 0);
  cas->setEventResult = -2;
  EXPECT_EQ(RegisterEventHandle(kDst, &handle), -2);
  cas->setEventResult = 0;
  cas->openResult = -3;  // no handle is taken
  EXPECT_EQ(RegisterEventHandle(kDst, &handle), -3);
  // 8 was registered, 9 was taken but could not be set, and the failed open took none.
  EXPECT_EQ(HandleRecords(), "8;9;");
}

}  // namespace
}  // namespace zvmig
