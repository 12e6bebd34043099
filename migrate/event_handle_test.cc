#include "migrate/event_handle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/library_state.h"
#include "common/testing/install_layer.h"
#include "migrate/fax_seq_format.h"
#include "migrate/testing/config_fixture.h"
#include "platform/forwarding_file_system.h"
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
  // Writable, as every allocation opens it for writing.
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

void MakeReadOnly(const std::string& host) {
  std::filesystem::permissions(host, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
}

bool Writable(const std::string& host) {
  return (std::filesystem::status(host).permissions() & std::filesystem::perms::owner_write) !=
         std::filesystem::perms::none;
}

// Files that are not a creation left unfinished: handles may have been taken from them, so
// nothing in them is made again.
TEST_F(EventHandleTest, BrokenFilesAreReportedAndLeftAlone) {
  const std::string read = "Failed to read file " + std::string(kSeqPath) + "\n[0]\n";
  const std::string inUse =
      "Failed to open file " + std::string(kSeqPath) + "\nfile is being used.\n";
  struct Case {
    const char* name;
    std::string file;
    bool readOnly;
    std::string logged;
  } cases[] = {
      {"swapped signature words", SeqFile({}, fax_seq::kSignature2, fax_seq::kSignature1), false,
       " Invalid signature " + std::string(kSeqPath) + "\n"},
      {"shorter than 4100 bytes, handles marked", SeqFile({{1, 0x01}}).substr(0, 4099), false,
       read},
      {"short, a mark past an empty byte 1", SeqFile({{2, 0x10}}).substr(0, 100), false, read},
      {"short, other signature words", SeqFile({}, 0x1234, 0x5678).substr(0, 10), false, read},
      {"short, byte 0 set", SeqFile({{0, 0x01}}).substr(0, 5), false, read},
      {"read-only, whole, handles marked", SeqFile({{1, 0x03}}), true, inUse},
      {"read-only, short, handles marked", SeqFile({{1, 0x03}}).substr(0, 6), true, inUse},
  };
  const std::string host = inst.Host(kSeqHost);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host);
    std::filesystem::remove(inst.LogPath());
    inst.Write(kSeqHost, c.file);
    if (c.readOnly) MakeReadOnly(host);
    EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
    EXPECT_TRUE(inst.Read(kSeqHost) == c.file);
    EXPECT_EQ(Writable(host), !c.readOnly);
    EXPECT_EQ(Log(), c.logged);
  }
}

// What a creator that died before its initial bytes were committed leaves, with nobody holding
// the file: the next allocation finishes the creation and hands out the first handle.
TEST_F(EventHandleTest, UnfinishedCreationNobodyHoldsIsFinished) {
  const std::string initial = SeqFile({});
  struct Case {
    const char* name;
    std::string file;
    bool readOnly;
  } cases[] = {
      {"empty", "", false},
      // As creations that made the file read-only while it was being made left it.
      {"empty, read-only", "", true},
      {"first signature word only", initial.substr(0, 2), false},
      {"signature words only, read-only", initial.substr(0, 4), true},
      {"all but its last byte", initial.substr(0, 4099), false},
      {"whole, never used, still read-only", initial, true},
  };
  const std::string host = inst.Host(kSeqHost);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host);
    std::filesystem::remove(inst.LogPath());
    inst.Write(kSeqHost, c.file);
    if (c.readOnly) MakeReadOnly(host);
    EXPECT_EQ(TakeEventHandle(kSeqPath), 8);
    EXPECT_TRUE(inst.Read(kSeqHost) == SeqFile({{1, 0x01}}));
    EXPECT_TRUE(Writable(host));
    EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
    EXPECT_EQ(Log(), "");
  }
}

// The same files while their creator holds them (it is alive and at work, here or on another
// workstation): the allocation fails as for a file in use and changes nothing; once the
// creator lets go of them the next allocation goes on.
TEST_F(EventHandleTest, UnfinishedCreationItsCreatorHoldsIsLeftToIt) {
  const std::string initial = SeqFile({});
  struct Case {
    const char* name;
    std::string file;
    bool readOnly;
  } cases[] = {
      {"empty", "", false},
      {"empty, read-only", "", true},
      {"signature words only", initial.substr(0, 4), false},
      {"whole, never used, still read-only", initial, true},
  };
  const std::string host = inst.Host(kSeqHost);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(host);
    std::filesystem::remove(inst.LogPath());
    inst.Write(kSeqHost, c.file);
    if (c.readOnly) MakeReadOnly(host);
    int creator =
        Sys().fs->Open(kSeqPath, c.readOnly ? kOpenReadOnly : kOpenReadWrite, kSH_DENYRW, 0);
    ASSERT_GE(creator, 0);
    EXPECT_EQ(TakeEventHandle(kSeqPath), -1);
    EXPECT_TRUE(inst.Read(kSeqHost) == c.file);
    EXPECT_EQ(Writable(host), !c.readOnly);
    EXPECT_EQ(Log(), "Failed to open file " + std::string(kSeqPath) + "\nfile is being used.\n");
    Sys().fs->Close(creator);
    EXPECT_EQ(TakeEventHandle(kSeqPath), 8);
    EXPECT_TRUE(inst.Read(kSeqHost) == SeqFile({{1, 0x01}}));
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

// Another workstation is creating the file: it holds the file, as a creator does, while its
// bytes go in. The allocation waits for it (the sharing retries) rather than finishing the
// file behind the creator's back or failing as if the file were in use.
TEST_F(EventHandleTest, FileBeingCreatedElsewhereIsWaitedFor) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t creator = fork();
  ASSERT_GE(creator, 0);
  if (creator == 0) {
    close(ready[0]);
    inst.Load();
    int fd = Sys().fs->Open(kSeqPath, kOpenReadWriteCreate | kO_EXCL, kSH_DENYRW, kS_IWRITE);
    char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || fd < 0) _exit(1);
    usleep(100 * 1000);
    std::string bytes = SeqFile({{1, 0x01}});
    bool ok = Sys().fs->Write(fd, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                  static_cast<int>(bytes.size()) &&
              Sys().fs->Close(fd) == 0;
    _exit(ok ? 0 : 1);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
  int status = 0;
  waitpid(creator, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(inst.Read(kSeqHost) == SeqFile({{1, 0x03}}));
  EXPECT_EQ(Log(), "");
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

// Records every Write, Commit, CloseCommitted and Close on a handle, as "Op path" with the path
// the handle was opened with; while commitError is set, commits fail with it without reaching
// the file system underneath (CloseCommitted still closes the handle there).
class CommitWatch : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::vector<std::string> calls;
  int commitError = 0;

  int Open(const char* path, int oflag, int shflag, int pmode) override {
    int fd = ForwardingFileSystem::Open(path, oflag, shflag, pmode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int Write(int fd, const void* buffer, uint32_t count) override {
    Note("Write", fd);
    return ForwardingFileSystem::Write(fd, buffer, count);
  }
  int Commit(int fd) override {
    Note("Commit", fd);
    if (commitError == 0) return ForwardingFileSystem::Commit(fd);
    SetLastError(commitError);
    return -1;
  }
  int CloseCommitted(int fd) override {
    Note("CloseCommitted", fd);
    paths_.erase(fd);
    if (commitError == 0) return ForwardingFileSystem::CloseCommitted(fd);
    ForwardingFileSystem::Close(fd);
    SetLastError(commitError);
    return -1;
  }
  int Close(int fd) override {
    Note("Close", fd);
    paths_.erase(fd);
    return ForwardingFileSystem::Close(fd);
  }

 private:
  void Note(const char* op, int fd) { calls.push_back(std::string(op) + " " + paths_[fd]); }
  std::map<int, std::string> paths_;
};

// A handle is handed out only once its mark is committed, and a created or finished file is
// used only once its initial bytes are: nothing is written to FAX.SEQ after its last commit.
TEST_F(EventHandleTest, EveryWriteIsCommittedBeforeTheHandleIsHandedOut) {
  CommitWatch* watch = testing::InstallLayer<CommitWatch>(Sys().fs);
  const std::string p = kSeqPath;
  const std::vector<std::string> once = {"Write " + p, "CloseCommitted " + p};
  std::vector<std::string> twice = {"Write " + p, "Commit " + p, "Close " + p};
  twice.insert(twice.end(), once.begin(), once.end());

  EXPECT_EQ(TakeEventHandle(kSeqPath), 8);  // the creation, then the mark
  EXPECT_EQ(watch->calls, twice);
  watch->calls.clear();
  EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
  EXPECT_EQ(watch->calls, once);

  // An unfinished creation is finished and committed under the allocation's own hold.
  std::filesystem::remove(inst.Host(kSeqHost));
  inst.Write(kSeqHost, "");
  watch->calls.clear();
  EXPECT_EQ(TakeEventHandle(kSeqPath), 8);
  EXPECT_EQ(watch->calls, (std::vector<std::string>{"Write " + p, "Commit " + p, "Write " + p,
                                                    "CloseCommitted " + p}));
}

// A commit that fails hands out nothing: the creation is removed again (this load creates no
// other), the mark is reported as a write failure, and no handle is handed out twice.
TEST_F(EventHandleTest, FailedCommitHandsOutNothing) {
  constexpr int kEIO = 5;
  CommitWatch* watch = testing::InstallLayer<CommitWatch>(Sys().fs);
  watch->commitError = kEIO;
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);  // the creation's commit
  EXPECT_FALSE(inst.Exists(kSeqHost));
  EXPECT_EQ(Log(), " Error, missing: " + std::string(kSeqPath) + "\n");

  inst.Write(kSeqHost, SeqFile({}));
  std::filesystem::remove(inst.LogPath());
  EXPECT_EQ(TakeEventHandle(kSeqPath), -1);  // the mark's commit
  EXPECT_EQ(Log(), "Failed to write file " + std::string(kSeqPath) + "\n[5]\n");
  watch->commitError = 0;
  // The close still stored the mark: that handle is lost, never handed out.
  EXPECT_EQ(BitmapByte(inst.Read(kSeqHost), 1), 0x01);
  EXPECT_EQ(TakeEventHandle(kSeqPath), 9);
}

}  // namespace
}  // namespace zvmig
