/*
 * Exercises path building, directory creation and server-side copies against a test installation,
 * where host directories under servers/SRV/SYS play the server's SYS volume. The fixtures load the
 * installation and then set State().host, from which the path builders take the server name. A
 * copy runs in one of three forms: plain, handing back the head of the source, or overwriting the
 * destination with the caller's content. Failures are judged by the status, the log text, the
 * files left behind and continueFlag, which a full disk clears and which then makes later copies
 * return at once. Spies and faults go in after Load(), because Load() replaces the platform
 * services they sit in front of.
 */
#include "common/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/testing/spy_file_system.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using testing::FaultyNetWare;
using testing::InstallFaults;
using testing::LogLines;
using testing::TestInstallation;

// VolumePart drops a server name only when a volume follows it: SRV/SYS:FAX/A gives SYS:FAX/A,
// while FAX/A has no colon and comes back whole. ServerPath puts SRV/ before a path that names no
// server, even one without a volume, but leaves a drive path such as F:\FAX\A alone. Neither
// changes the direction of the slashes.
TEST(PathHelpersTest, VolumePartAndServerPath) {
  struct Case {
    const char* path;
    const char* volume;
    const char* qualified;  // ServerPath with server SRV
  } cases[] = {
      {"SRV/SYS:FAX/A", "SYS:FAX/A", "SRV/SYS:FAX/A"},
      {"SRV\\SYS:FAX\\A", "SYS:FAX\\A", "SRV\\SYS:FAX\\A"},
      {"SYS:FAX/A", "SYS:FAX/A", "SRV/SYS:FAX/A"},
      {"FAX/A", "FAX/A", "SRV/FAX/A"},
      {"F:\\FAX\\A", "F:\\FAX\\A", "F:\\FAX\\A"},
      {"SRV/SYS:", "SYS:", "SRV/SYS:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(VolumePart(c.path), c.volume);
    PathBuffer out;
    EXPECT_TRUE(ServerPath("SRV", c.path, &out));
    EXPECT_EQ(out.view(), c.qualified);
  }
  // ToForwardSlashes edits the text in place, so it needs a writable array here rather than a
  // pointer to a literal.
  char path[] = "SRV\\SYS:FAX\\A\\B";
  ToForwardSlashes(path);
  EXPECT_STREQ(path, "SRV/SYS:FAX/A/B");
}

class PathsTest : public ::testing::Test {
 protected:
  // The order matters: Load() sets up the state, and only then can the host be given. The tests
  // that expect an SRV/ prefix on a path passed without one depend on this value.
  void SetUp() override {
    inst_.Load();
    State().host = "SRV";
  }
  TestInstallation inst_;
};

// DestPath puts the base in place of the source's volume and first directory and keeps the rest,
// so SYS:OLD/USER/JOHN with base SYS:NEW becomes SYS:NEW/USER/JOHN. A server name appears in the
// result only if the source had one, and it is then State().host.
TEST_F(PathsTest, DestPathExchangesVolumeAndFirstDirectory) {
  struct Case {
    const char* src;
    const char* base;
    const char* dest;
  } cases[] = {
      {"SRV/SYS:OLD/USER/JOHN", "SYS:NEW", "SRV/SYS:NEW/USER/JOHN"},
      {"srv/sys:old/user/john", "SYS:NEW", "SRV/SYS:NEW/USER/JOHN"},  // upper-cased
      {"OTHER/VOL:OLD/A", "SYS:NEW", "SRV/SYS:NEW/A"},                // host, not the source's
      {"F:\\OLD\\USER", "SYS:NEW", "SYS:NEW"},                        // drive: no server
      {"SYS:OLD/USER/JOHN", "SYS:NEW", "SYS:NEW/USER/JOHN"},
      {"SRV/SYS:OLD", "SYS:NEW", "SRV/SYS:NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    PathBuffer out;
    EXPECT_TRUE(DestPath(&out, c.src, c.base));
    EXPECT_EQ(out.view(), c.dest);
  }
  // The drive path counts as handled too: it yields the bare base, returns true and leaves no log
  // line.
  EXPECT_EQ(inst_.Log(), "");
}

// The new name brings its own slash, because everything from the last slash on is replaced: /JOHN
// goes and /JDOE takes its place.
TEST_F(PathsTest, SetUserDirReplacesTheLastComponent) {
  PathBuffer dir("SRV/SYS:NEW/USER/JOHN");
  EXPECT_EQ(SetUserDir(&dir, "/JDOE"), 0);
  EXPECT_EQ(dir.view(), "SRV/SYS:NEW/USER/JDOE");

  // Without a slash there is no last component to replace. The buffer must then stay as it was,
  // and the caller learns from kLogWritten that the problem has already been logged.
  PathBuffer noSlash("SYS:NEW");
  EXPECT_EQ(SetUserDir(&noSlash, "/JDOE"), kLogWritten);
  EXPECT_EQ(noSlash.view(), "SYS:NEW");
  EXPECT_EQ(LogLines(inst_.Log()), "wrong dst dir: SYS:NEW\n");
}

TEST_F(PathsTest, BuiltPathsOver127AreRefusedNotCut) {
  const std::string base = "SYS:" + std::string(100, 'B');
  const std::string src = "SRV/SYS:OLD/USER/" + std::string(20, 'U');  // 100 + 4 + 4 + 25 > 127
  // The preset text shows that a refused path leaves the buffer untouched, rather than emptied or
  // holding the first 127 characters.
  PathBuffer out("unchanged");
  EXPECT_FALSE(DestPath(&out, src.c_str(), base.c_str()));
  EXPECT_EQ(out.view(), "unchanged");

  // The starting path fits: 8 for SRV/SYS:, 110 for the directory and 2 for /X make 120. With the
  // 19 characters of the new component it would be 137, so SetUserDir must refuse and keep the old
  // path.
  PathBuffer dir(std::string("SRV/SYS:") + std::string(110, 'D') + "/X");
  const std::string before(dir.view());
  EXPECT_EQ(SetUserDir(&dir, ("/" + std::string(18, 'J')).c_str()), kLogWritten);
  EXPECT_EQ(dir.view(), before);

  // SYS: and 123 letters make exactly 127, the longest path allowed. The server prefix takes it to
  // 131, yet the log line must still show the full name.
  const std::string deep = "SYS:" + std::string(123, 'M');  // fits, but not with "SRV/" before
  EXPECT_EQ(MakeDestDir(deep.c_str()), kMsgDirNotCreated);

  EXPECT_EQ(LogLines(inst_.Log()),
            "Path too long (more than 127 characters): SRV/" + base + "/USER/" +
                std::string(20, 'U') + "\n" +
                "Path too long (more than 127 characters): SRV/SYS:" + std::string(110, 'D') + "/" +
                std::string(18, 'J') + "\n" + "[36] Failed to create dir SRV/" + deep + ".\n");
}

TEST_F(PathsTest, MakeDestDirCreatesOneLevelAndTakesAnExistingOneAsDone) {
  bool made = false;
  EXPECT_EQ(MakeDestDir("SYS:NEW", &made), 0);
  EXPECT_TRUE(made);
  EXPECT_TRUE(inst_.Exists("servers/SRV/SYS/NEW"));
  // made still holds true from the first call, so finding it false proves that MakeDestDir writes
  // it on this path too. Callers can thus tell a directory they created from one that was already
  // there.
  EXPECT_EQ(MakeDestDir("SRV/SYS:NEW", &made), 0);  // exists: success, nothing logged
  EXPECT_FALSE(made);
  EXPECT_EQ(inst_.Log(), "");
  EXPECT_EQ(MakeDestDir("SYS:MISSING/CHILD"), kMsgDirNotCreated);  // parents are not made
  EXPECT_EQ(LogLines(inst_.Log()), "[2] Failed to create dir SRV/SYS:MISSING/CHILD.\n");
}

// Adds shorthand for files on the SYS volume: rel is relative to the volume root with forward
// slashes, so OLD/A.DAT here is the file the code under test calls SRV/SYS:OLD/A.DAT.
class ServerCopyTest : public PathsTest {
 protected:
  std::string Sys(const std::string& rel) { return inst_.Read("servers/SRV/SYS/" + rel); }
  void PutSys(const std::string& rel, const std::string& bytes) {
    inst_.Write("servers/SRV/SYS/" + rel, bytes);
  }
  bool InSys(const std::string& rel) { return inst_.Exists("servers/SRV/SYS/" + rel); }
};

// The letters A to W repeat every 23 bytes, a period that does not divide the usual power-of-two
// block sizes, so a lost or misplaced block shows up in a comparison. A shorter pattern is a
// prefix of a longer one: Pattern(100001) differs from Pattern(100000) only by its last byte.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

TEST_F(ServerCopyTest, PlainCopyMovesTheBytesAndLogsNothing) {
  // The length of 70004 does not fit in 16 bits, and the tail holds a line end, a zero byte and
  // 0x1A, which text-mode or string handling would alter or stop at. The explicit count of 4 keeps
  // the zero byte from ending the literal early.
  const std::string data = Pattern(70000) + std::string("\r\n\0\x1a", 4);
  PutSys("OLD/A.DAT", data);
  inst_.MakeDirs("servers/SRV/SYS/NEW");
  PutSys("NEW/A.DAT", "an older, longer destination that must be replaced entirely..........");
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/A.DAT", "SRV/SYS:NEW/A.DAT"), 0);
  EXPECT_EQ(Sys("NEW/A.DAT"), data);
  PutSys("OLD/EMPTY", "");
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/EMPTY", "SRV/SYS:NEW/EMPTY"), 0);
  EXPECT_TRUE(InSys("NEW/EMPTY"));
  EXPECT_EQ(inst_.Log(), "");
}

TEST_F(ServerCopyTest, EveryModeKeepsTheSourcesModificationTime) {
  // 2001-09-09 01:46:40 and a fraction: far from now, so a fresh time cannot pass for it.
  const struct timespec old = {1000000000, 123456789};
  // As long as "old contents", 12 bytes, so the size check at the end of the loop holds for the
  // overwrite mode as well.
  const std::string replacement = "NEW CONTENTS";
  std::vector<uint8_t> head(kCopyHeadSize);
  struct Case {
    const char* name;
    std::function<int16_t()> copy;
  } cases[] = {
      {"plain", [] { return CopyServerFile("SRV/SYS:OLD/SRC.DAT", "SRV/SYS:NEW/DST.DAT"); }},
      {"head",
       [&] { return ServerCopy("SRV/SYS:OLD/SRC.DAT", "SRV/SYS:NEW/DST.DAT", head.data(), 'r'); }},
      {"overwrite",
       [&] {
         return CopyServerFileWith("SRV/SYS:OLD/SRC.DAT", "SRV/SYS:NEW/DST.DAT",
                                   reinterpret_cast<const uint8_t*>(replacement.data()),
                                   replacement.size());
       }},
  };
  inst_.MakeDirs("servers/SRV/SYS/NEW");
  for (const Case& c : cases) {
    // Both files are written anew for each mode; otherwise a destination stamped in the preceding
    // round could pass for one stamped in this round.
    PutSys("OLD/SRC.DAT", "old contents");
    PutSys("NEW/DST.DAT", "an existing destination");
    const std::string src = inst_.Host("servers/SRV/SYS/OLD/SRC.DAT");
    const std::string dst = inst_.Host("servers/SRV/SYS/NEW/DST.DAT");
    // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, old};
    ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    ASSERT_EQ(c.copy(), 0) << c.name;
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, old.tv_sec) << c.name;
    // The fraction is checked separately because a copy that carried over whole seconds only would
    // pass the check above.
    EXPECT_EQ(st.st_mtim.tv_nsec, old.tv_nsec) << c.name;
    EXPECT_EQ(Sys("NEW/DST.DAT").size(), std::string("old contents").size()) << c.name;
    // The source is left as it was.
    ASSERT_EQ(stat(src.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, old.tv_sec) << c.name;
  }
  EXPECT_EQ(inst_.Log(), "");
}

TEST_F(ServerCopyTest, ClearContinueFlagTouchesNothing) {
  PutSys("OLD/A.DAT", "new");
  PutSys("NEW/A.DAT", "old");
  // The spy notes each by-name call before passing it on, so an empty list proves that not even an
  // open was tried. That is stronger than finding the files unchanged.
  auto* spy = testing::SpyFileSystem::Install();
  State().continueFlag = false;
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/A.DAT", "SRV/SYS:NEW/A.DAT"), ZVMIG_STATUS_STOPPED);
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/A.DAT", "SRV/SYS:NEW/B.DAT"), ZVMIG_STATUS_STOPPED);
  EXPECT_TRUE(spy->attempts.empty());
  EXPECT_EQ(Sys("NEW/A.DAT"), "old");
  EXPECT_FALSE(InSys("NEW/B.DAT"));
  EXPECT_EQ(inst_.Log(), "");
}

// A missing source must be noticed before the destination is opened for writing, or the existing
// NEW/A.DAT would be lost for nothing. A file that is not found does not clear continueFlag, so
// the migration can go on.
TEST_F(ServerCopyTest, UnopenableSourceOrDestinationLeavesFilesInPlace) {
  PutSys("NEW/A.DAT", "keep me");
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/MISSING.DAT", "SRV/SYS:NEW/A.DAT"), kMsgNotFound);
  EXPECT_EQ(Sys("NEW/A.DAT"), "keep me");
  PutSys("OLD/B.DAT", "source");
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/B.DAT", "SRV/SYS:NOFOLDER/B.DAT"), kMsgNotFound);
  EXPECT_EQ(Sys("OLD/B.DAT"), "source");
  EXPECT_EQ(LogLines(inst_.Log()),
            "Failed to open file SRV/SYS:OLD/MISSING.DAT\nfile not found.\n"
            "Failed to open file SRV/SYS:NOFOLDER/B.DAT\nfile not found.\n");
  EXPECT_TRUE(State().continueFlag);
}

TEST_F(ServerCopyTest, ModeRHandsBackTheHeadOfTheSource) {
  for (size_t size : {size_t{5000}, size_t{4200}, size_t{100}}) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size);
    PutSys("OLD/DOC.DCX", data);
    // The 16 extra bytes catch a write past the head. The pattern holds only the letters A to W,
    // so 0xEE cannot come from the source.
    std::vector<uint8_t> buffer(kCopyHeadSize + 16, 0xEE);
    EXPECT_EQ(ServerCopy("SRV/SYS:OLD/DOC.DCX", "SRV/SYS:DOC.DCX", buffer.data(), 'r'), 0);
    // A source shorter than kCopyHeadSize fills only as many bytes as it has; the rest of the
    // caller's buffer is not cleared.
    const size_t head = std::min(size, kCopyHeadSize);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(head)),
              data.substr(0, head));
    // Nothing beyond the head (or beyond a short source) is written.
    for (size_t i = head; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    EXPECT_EQ(Sys("DOC.DCX"), data);
  }
}

TEST_F(ServerCopyTest, ModeUPutsTheCallersContentIntoTheDestination) {
  PutSys("OLD/WSRM.CFG", "old contents");
  const std::string replacement = "NEW CONTENTS";
  EXPECT_EQ(
      CopyServerFileWith("SRV/SYS:OLD/WSRM.CFG", "SRV/SYS:WSRM.CFG",
                         reinterpret_cast<const uint8_t*>(replacement.data()), replacement.size()),
      0);
  EXPECT_EQ(Sys("WSRM.CFG"), replacement);
  EXPECT_EQ(Sys("OLD/WSRM.CFG"), "old contents");
}

TEST_F(ServerCopyTest, ServerSideFailureStopsTheMigrationAndRemovesThePartialFile) {
  PutSys("OLD/BIG.DAT", Pattern(100000));
  PutSys("NEW/BIG.DAT", "an existing file of the same name");
  // A server that answers a failure without a reason: a full disk, as it always was.
  InstallFaults().netware->Arm(FaultyNetWare::CopyFault::kFail);
  // Starts from an empty log, so the comparison below sees this copy's lines only.
  std::remove(inst_.LogPath().c_str());
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/BIG.DAT", "SRV/SYS:NEW/BIG.DAT"), kMsgNoFreeSpace);
  EXPECT_EQ(LogLines(inst_.Log()), "Failed to write file SRV/SYS:NEW/BIG.DAT\nno free space.\n");
  EXPECT_FALSE(State().continueFlag);
  // The earlier file of that name is gone too: once the copy has begun, a failure removes the
  // destination and does not bring back what it held.
  EXPECT_FALSE(InSys("NEW/BIG.DAT"));
  EXPECT_EQ(Sys("OLD/BIG.DAT"), Pattern(100000));
  // Once stopped, later copies do nothing.
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/BIG.DAT", "SRV/SYS:NEW/OTHER.DAT"), ZVMIG_STATUS_STOPPED);
  EXPECT_FALSE(InSys("NEW/OTHER.DAT"));
}

// A short copy is put on its cause. Only a write refused for space stops the migration; a
// source that is not what it was when it was opened is that file's read failure, and a
// destination that does not keep what a whole copy gave it is its write failure: the next
// file is copied as usual.
TEST_F(ServerCopyTest, ShortCopiesArePutOnTheirCause) {
  // Taken once and used by the cases across several Load() calls, so the installation has to keep
  // the same host directory.
  const std::string host = inst_.Sys("OLD/BIG.DAT");
  struct Case {
    const char* what;
    std::function<void()> meddle;  // between the source's measuring and the copy
    std::optional<FaultyNetWare::CopyFault> fault;
    const char* log;
    int16_t status;
  };
  const Case cases[] = {
      {"source truncated after it was measured", [&] { truncate(host.c_str(), 5000); },
       std::nullopt, "Failed to read file SRV/SYS:OLD/BIG.DAT\n[5]\n", kMsgIoFailed},
      {"source emptied", [&] { truncate(host.c_str(), 0); }, std::nullopt,
       "Failed to read file SRV/SYS:OLD/BIG.DAT\n[5]\n", kMsgIoFailed},
      {"source grew", [&] { testing::WriteHostFile(host, Pattern(100001)); }, std::nullopt,
       "Failed to read file SRV/SYS:OLD/BIG.DAT\n[5]\n", kMsgIoFailed},
      {"source rewritten, same length",
       [&] {
         // The rewrite has the same length and the same bytes, so only the modification time can
         // give it away. Setting that time explicitly makes the difference certain, however coarse
         // the host's clock is.
         testing::WriteHostFile(host, Pattern(100000));
         struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         utimensat(AT_FDCWD, host.c_str(), t, 0);
       },
       std::nullopt, "Failed to read file SRV/SYS:OLD/BIG.DAT\n[5]\n", kMsgIoFailed},
      {"destination shorter than the copy reported", nullptr,
       FaultyNetWare::CopyFault::kShortSilent, "Failed to write file SRV/SYS:NEW/BIG.DAT\n[5]\n",
       kMsgIoFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not once per case, so the state and the host are renewed here. The
    // faults are installed afterwards, since Load() would discard them.
    inst_.Load();
    State().host = "SRV";
    PutSys("OLD/BIG.DAT", Pattern(100000));
    PutSys("NEW/BIG.DAT", "an existing file of the same name");
    std::remove(inst_.LogPath().c_str());
    auto faults = InstallFaults();
    // The hook runs inside the copy, after the source has been measured; changing the file before
    // the call would merely have it measured at its new size.
    if (c.meddle) faults.netware->BeforeEachCopy([&](int, int) { c.meddle(); });
    if (c.fault) faults.netware->Arm(*c.fault);
    EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/BIG.DAT", "SRV/SYS:NEW/BIG.DAT"), c.status);
    EXPECT_EQ(LogLines(inst_.Log()), c.log);
    // Unlike a full disk, these failures concern one file, so the flag must stay set or the next
    // copy would return ZVMIG_STATUS_STOPPED.
    EXPECT_TRUE(State().continueFlag);
    EXPECT_FALSE(InSys("NEW/BIG.DAT"));
    // The migration goes on: the next file is copied whole.
    faults.netware->BeforeEachCopy(nullptr);
    // With the hook and the fault removed, the next copy can fail only through something the
    // failed one left behind.
    faults.netware->Disarm();
    PutSys("OLD/NEXT.DAT", Pattern(3000));
    EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/NEXT.DAT", "SRV/SYS:NEW/NEXT.DAT"), 0);
    EXPECT_EQ(Sys("NEW/NEXT.DAT"), Pattern(3000));
  }
}

TEST_F(ServerCopyTest, FailedOverwriteInModeUReportsTheWriteAndRemovesTheDestination) {
  PutSys("OLD/WSRM.CFG", "old contents");
  inst_.MakeDirs("servers/SRV/SYS/NEW");
  // The only Write of a mode 'u' copy is the overwrite; the data itself moves server-side.
  auto faults = InstallFaults();
  // Fails the first Write. By then the server-side copy has already put the old contents at the
  // destination, so it has to be removed, or unconverted data would pass for the result.
  faults.fs->Arm({testing::Fault::kEACCES, 1, testing::FsOp::kWrite});
  const std::string replacement = "NEW CONTENTS";
  EXPECT_EQ(
      CopyServerFileWith("SRV/SYS:OLD/WSRM.CFG", "SRV/SYS:NEW/WSRM.CFG",
                         reinterpret_cast<const uint8_t*>(replacement.data()), replacement.size()),
      kMsgInUse);
  // Confirms that the failure came from the armed fault and not from something else on the way.
  EXPECT_EQ(faults.fs->fired(), 1);
  EXPECT_FALSE(InSys("NEW/WSRM.CFG"));
  EXPECT_TRUE(State().continueFlag);
  // A short write on a full disk is the same failure, worded by its own code.
  PutSys("OLD/B.CFG", Pattern(3000));
  faults.fs->Arm({testing::Fault::kShortWrite, 1, testing::FsOp::kWrite});
  const std::string content = Pattern(3000);
  EXPECT_EQ(CopyServerFileWith("SRV/SYS:OLD/B.CFG", "SRV/SYS:NEW/B.CFG",
                               reinterpret_cast<const uint8_t*>(content.data()), content.size()),
            kMsgNoFreeSpace);
  EXPECT_FALSE(InSys("NEW/B.CFG"));
  // The full disk stops the migration, which is why this case comes second: after it, any further
  // copy would return ZVMIG_STATUS_STOPPED.
  EXPECT_FALSE(State().continueFlag);
  EXPECT_EQ(LogLines(inst_.Log()),
            "Failed to write file SRV/SYS:NEW/WSRM.CFG\nfile is being used.\n"
            "Failed to write file SRV/SYS:NEW/B.CFG\nno free space.\n");
}

TEST_F(ServerCopyTest, ModeURefusesASourceThatGrewPastTheConvertedContent) {
  // Another workstation wrote the source after the caller loaded it: overwriting with as many
  // bytes as the source now holds would read past the caller's content.
  PutSys("OLD/WSRM.CFG", "a longer source than was read");
  // Unlike with a source that cannot be opened, an existing destination does not survive this
  // refusal.
  PutSys("WSRM.CFG", "kept");
  // 5 bytes against the 29 the source holds. The two lengths are compared before any overwrite,
  // and the refusal returns -1 with its own log line, leaving continueFlag set.
  const std::string converted = "short";
  EXPECT_EQ(
      CopyServerFileWith("SRV/SYS:OLD/WSRM.CFG", "SRV/SYS:WSRM.CFG",
                         reinterpret_cast<const uint8_t*>(converted.data()), converted.size()),
      -1);
  EXPECT_FALSE(InSys("WSRM.CFG"));
  EXPECT_TRUE(State().continueFlag);
  EXPECT_EQ(LogLines(inst_.Log()),
            "Source [SRV/SYS:OLD/WSRM.CFG] holds 29 bytes, more than the 5 bytes converted; not "
            "copied.\n");
}

TEST_F(ServerCopyTest, FullDiskWhenTheOverwriteIsStoredAtCloseIsReported) {
  // A small overwrite is collected by the file system and stored when the file closes; a full
  // disk then must not pass for a finished copy.
  PutSys("OLD/WSRM.CFG", "old contents");
  auto faults = InstallFaults();
  // Closes: the source, then the destination after the copy and the overwrite.
  faults.fs->Arm({testing::Fault::kENOSPC, 2, testing::FsOp::kClose});
  const std::string replacement = "NEW CONTENTS";
  EXPECT_EQ(
      CopyServerFileWith("SRV/SYS:OLD/WSRM.CFG", "SRV/SYS:WSRM.CFG",
                         reinterpret_cast<const uint8_t*>(replacement.data()), replacement.size()),
      kMsgNoFreeSpace);
  // Shows that a second close did take place and was the one that failed; without this, a change
  // in the order or number of closes could go unnoticed.
  EXPECT_EQ(faults.fs->fired(), 1);
  EXPECT_FALSE(InSys("WSRM.CFG"));
  EXPECT_FALSE(State().continueFlag);
  EXPECT_EQ(LogLines(inst_.Log()), "Failed to write file SRV/SYS:WSRM.CFG\nno free space.\n");
}

TEST_F(ServerCopyTest, FailedLengthCheckAfterTheCopyRemovesTheDestination) {
  PutSys("OLD/A.DAT", Pattern(500));
  // The copy is made, then the destination's length cannot be had for the check.
  testing::FaultyFileSystem* faults = testing::InstallFaultyFileSystem();
  // The source's length is asked for as well, so the filter lets the fault hit only a path that
  // contains A.DAT but not OLD, which is the destination. A copy whose length cannot be confirmed
  // is treated as a failed write, even though the bytes may have arrived.
  faults->Arm(testing::FsFault(testing::Fault::kEMFILE, 1, testing::FsOp::kLength)
                  .On([](const std::string& path) {
                    return path.find("A.DAT") != std::string::npos &&
                           path.find("OLD") == std::string::npos;
                  }));
  EXPECT_EQ(CopyServerFile("SRV/SYS:OLD/A.DAT", "SRV/SYS:A.DAT"), kMsgNoHandles);
  EXPECT_EQ(faults->fired(), 1);
  EXPECT_FALSE(InSys("A.DAT"));
  EXPECT_EQ(LogLines(inst_.Log()), "Failed to write file SRV/SYS:A.DAT\nno more file handles.\n");
}

}  // namespace
}  // namespace zvmig
