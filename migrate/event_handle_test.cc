#include "migrate/event_handle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/library_state.h"
#include "migrate/fax_seq_format.h"
#include "migrate/testing/config_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::ConfigFixture;
using testing::Fault;
using testing::FaultyPlatform;
using testing::FsFault;
using testing::FsOp;
using testing::InstallFaults;
using testing::InstallFaultyFileSystem;
using testing::WriteHostFile;

// An allocation file with the given bitmap bytes set (index, value).
std::string SeqFile(std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                    uint16_t sig1 = fax_seq::kSignature1, uint16_t sig2 = fax_seq::kSignature2) {
  std::string file(fax_seq::kFileSize, '\0');
  EncodeFixed16(file.data() + fax_seq::kSignature1Offset, sig1);
  EncodeFixed16(file.data() + fax_seq::kSignature2Offset, sig2);
  for (auto [i, v] : bytes) file[fax_seq::kBitmapOffset + i] = static_cast<char>(v);
  return file;
}

uint8_t BitmapByte(const std::string& file, size_t i) {
  return static_cast<uint8_t>(file[fax_seq::kBitmapOffset + i]);
}

class EventHandleTest : public ConfigFixture {};

TEST_F(EventHandleTest, MissingFileIsCreatedOnceAndHandsOutFromEight) {
  ASSERT_FALSE(inst.Exists(kSeqHost));
  EXPECT_EQ(TakeEventHandle(kSeqPath), 8);
  EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
  EXPECT_EQ(TakeEventHandle(kSeqPath), 10);

  std::string file = inst.Read(kSeqHost);
  ASSERT_EQ(file.size(), 4100u);
  EXPECT_EQ(DecodeFixed16(file.data()), 0x5110);
  EXPECT_EQ(DecodeFixed16(file.data() + 2), 0x0484);
  EXPECT_EQ(BitmapByte(file, 0), 0x00);
  EXPECT_EQ(BitmapByte(file, 1), 0x07);
  EXPECT_EQ(file.find_first_not_of('\0', fax_seq::kBitmapOffset + 2), std::string::npos);
  // Born read-only while its initial bytes go in, writable once they are.
  EXPECT_NE(std::filesystem::status(inst.Host(kSeqHost)).permissions() &
                std::filesystem::perms::owner_write,
            std::filesystem::perms::none);

  // Deleted after the creation of this load: reported, not made again.
  std::filesystem::remove(inst.Host(kSeqHost));
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  EXPECT_FALSE(inst.Exists(kSeqHost));
  EXPECT_NE(Log().find(" Error, missing: " + std::string(kSeqPath) + "\n"), std::string::npos);
}

TEST_F(EventHandleTest, FailedCreationClearsTheCreateOnceFlagToo) {
  std::filesystem::remove_all(inst.Host("servers/SRV/SYS/NEWTMP/CONTROL"));
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  inst.MakeDirs("servers/SRV/SYS/NEWTMP/CONTROL");
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  EXPECT_FALSE(inst.Exists(kSeqHost));
  std::string log = Log();
  size_t first = log.find(" Error, missing: ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(" Error, missing: ", first + 1), std::string::npos);
}

struct BitmapCase {
  const char* name;
  std::initializer_list<std::pair<size_t, uint8_t>> bytes;
  int16_t expected;
  size_t changedByte;
  uint8_t changedTo;
};

TEST_F(EventHandleTest, TakesTheLowestClearBitFromByteOneOn) {
  const BitmapCase cases[] = {
      {"byte 1 full, byte 2 0x05", {{1, 0xFF}, {2, 0x05}}, 17, 2, 0x07},
      {"byte 0 is never handed out from", {{0, 0x00}}, 8, 1, 0x01},
      {"byte 0 full does not matter", {{0, 0xFF}, {1, 0x0F}}, 12, 1, 0x1F},
      {"a hole below set bits", {{1, 0xFB}}, 10, 1, 0xFF},
  };
  for (const BitmapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = SeqFile(c.bytes);
    inst.Write(kSeqHost, before);
    EXPECT_EQ(TakeEventHandle(kSeqPath), c.expected);
    std::string after = inst.Read(kSeqHost);
    ASSERT_EQ(after.size(), before.size());
    before[fax_seq::kBitmapOffset + c.changedByte] = static_cast<char>(c.changedTo);
    EXPECT_EQ(after, before);  // exactly one bit set, nothing else touched
  }
}

TEST_F(EventHandleTest, LastHandleAndNoFreeHandle) {
  std::string file = SeqFile({});
  for (size_t i = 1; i < fax_seq::kBitmapSize; ++i) file[fax_seq::kBitmapOffset + i] = '\xFF';
  file[fax_seq::kBitmapOffset + 4095] = '\x7F';
  inst.Write(kSeqHost, file);
  EXPECT_EQ(TakeEventHandle(kSeqPath), 32767);
  std::string full = inst.Read(kSeqHost);
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  EXPECT_EQ(inst.Read(kSeqHost), full);
  EXPECT_NE(Log().find(" No free event handles\n"), std::string::npos);
}

TEST_F(EventHandleTest, BrokenFilesAreReportedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string file;
    std::string logged;
  } cases[] = {
      {"swapped signature words", SeqFile({}, fax_seq::kSignature2, fax_seq::kSignature1),
       " Invalid signature " + std::string(kSeqPath) + "\n"},
      {"shorter than 4100 bytes", SeqFile({}).substr(0, 4099),
       "Failed to read file " + std::string(kSeqPath) + "\n[0]\n"},
      {"empty", "", "Failed to read file " + std::string(kSeqPath) + "\n[0]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst.Write(kSeqHost, c.file);
    EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
    EXPECT_EQ(inst.Read(kSeqHost), c.file);
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
  }
}

TEST_F(EventHandleTest, FileOpenElsewhereIsASharingFailure) {
  inst.Write(kSeqHost, SeqFile({}));
  int other = Sys().fs->Open(kSeqPath, kOpenReadWrite, kSH_DENYNO, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  Sys().fs->Close(other);
  EXPECT_NE(Log().find("Failed to open file " + std::string(kSeqPath) + "\nfile is being used.\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(BitmapByte(inst.Read(kSeqHost), 1), 0x00);
  EXPECT_EQ(TakeEventHandle(kSeqPath), 8);
}

// Another workstation is creating the file: it is read-only until its bytes are in. The
// allocation waits for it rather than failing as if the file were in use.
TEST_F(EventHandleTest, FileBeingCreatedElsewhereIsWaitedFor) {
  const std::string host = inst.Host(kSeqHost);
  inst.Write(kSeqHost, "");
  std::filesystem::permissions(host, std::filesystem::perms::owner_read);
  pid_t creator = fork();
  ASSERT_GE(creator, 0);
  if (creator == 0) {
    usleep(100 * 1000);
    // As its creator does: the bytes first, then the file made writable.
    WriteHostFile(host, SeqFile({{1, 0x01}}));
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    _exit(0);
  }
  EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
  int status = 0;
  waitpid(creator, &status, 0);
  EXPECT_EQ(Log(), "");
}

// A file that its creator never makes writable stays a file in use: nothing is read from it.
TEST_F(EventHandleTest, FileStillBeingCreatedIsInUse) {
  inst.Write(kSeqHost, "");
  std::filesystem::permissions(inst.Host(kSeqHost), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  EXPECT_EQ(Log(), "Failed to open file " + std::string(kSeqPath) + "\nfile is being used.\n");
}

// Another workstation creates the file (and takes handles) between our existence test and our
// creation: our creation must not wipe out its bitmap.
TEST_F(EventHandleTest, CreatorThatFindsTheFileMadeUsesItAsItIs) {
  inst.Write(kSeqHost, SeqFile({{1, 0x3F}}));
  InstallFaultyFileSystem()->Arm(FsFault(Fault::kENOENT, 1, FsOp::kAccess, true));
  EXPECT_EQ(TakeEventHandle(kSeqPath), 14);
  EXPECT_EQ(BitmapByte(inst.Read(kSeqHost), 1), 0x7F);
  EXPECT_EQ(Log().find(" Error, missing"), std::string::npos);
  EXPECT_FALSE(EventHandles().createOnce);
}

TEST_F(EventHandleTest, UnwrittenMarkHandsOutNothing) {
  inst.Write(kSeqHost, SeqFile({}));
  FaultyPlatform faults = InstallFaults();
  // The one-byte write of the mark, then (writes being collected) the close that stores it.
  for (FsOp op : {FsOp::kWrite, FsOp::kClose}) {
    SCOPED_TRACE(static_cast<int>(op));
    std::filesystem::remove(inst.LogPath());
    faults.fs->Arm({Fault::kEACCES, 1, op});
    EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
    EXPECT_EQ(faults.fs->fired(), 1);
    EXPECT_EQ(Log(), "Failed to write file " + std::string(kSeqPath) + "\nfile is being used.\n");
  }
  faults.fs->Disarm();
  // The failed close had stored its mark: that handle is lost, never handed out twice.
  EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
}

TEST_F(EventHandleTest, ShortCreationLeavesNoFile) {
  FaultyPlatform faults = InstallFaults();
  faults.fs->Arm({Fault::kShortWrite, 1, FsOp::kWrite});
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
  EXPECT_FALSE(inst.Exists(kSeqHost));
  EXPECT_EQ(Log(), " Error, missing: " + std::string(kSeqPath) + "\n");
}

}  // namespace
}  // namespace zvmig
