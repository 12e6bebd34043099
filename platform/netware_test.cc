/*
 * Exercises the NetWare services and the copy function beneath them on real files in a temporary
 * folder that stands for two servers. The fixture builds the folder first, then the configuration,
 * the host file system and the NetWare object on top of them. Tests of the interface go through
 * workstation paths and open file handles, while the direct tests of CopyHostRange pass host
 * descriptors and choose between the kernel's copy and the read/write loop. Results are read back
 * from the host files, so the temporary folder's file system must support holes and user extended
 * attributes.
 */
#include "platform/netware.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "platform/host_file_system.h"
#include "platform/platform.h"

namespace zvmig {
namespace {

namespace fs = std::filesystem;

// Servers SRV (volume SYS) and SRV2 (volume VOL2), drive D on the host's /dev.
class NetWareTest : public ::testing::Test {
 protected:
  // The configuration is complete before the two objects are made from it, and stays a member
  // because a path map keeps a reference to its configuration rather than a copy.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-netware-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The temporary folder may itself be reached through a symbolic link; the canonical name keeps
    // root_ a real path, as mapped roots are.
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/SRV/SYS/FAX");
    fs::create_directories(root_ + "/SRV2/VOL2/LISTS");
    cfg_.loaded = true;
    cfg_.defaultServer = "SRV";
    cfg_.acceptNetWareForm = false;  // the NetWare services do not depend on the client's forms
    cfg_.drives = {{'D', "/dev"}};
    // The order matters: the tests expect connection 1 for the first entry and 2 for the second.
    // "Srv2" is in mixed case so that looking up "srv2" or "SRV2" succeeds only when case is
    // disregarded.
    cfg_.servers = {{"SRV", root_ + "/SRV"}, {"Srv2", root_ + "/SRV2"}};
    cfg_.directoryFile = root_ + "/directory.ini";
    fs_ = MakeHostFileSystem(cfg_);
    nw_ = MakeNetWare(cfg_, fs_.get());
  }
  // The NetWare object was given a bare pointer to the file system, so it goes first; the folder
  // is removed once neither object is left to use it.
  void TearDown() override {
    nw_.reset();
    fs_.reset();
    fs::remove_all(root_);
  }

  // Replaces the whole file. The stream is a temporary, so it is flushed and closed at the end of
  // the statement and the next line of a test already sees the bytes.
  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so comparisons with expected contents
  // fail rather than stop the test.
  std::string Get(const std::string& rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  WorkstationConfig cfg_;
  std::unique_ptr<FileSystem> fs_;
  std::unique_ptr<NetWare> nw_;
};

TEST_F(NetWareTest, ConnectionIsThePositionOfTheServer) {
  uint16_t conn = 0;
  EXPECT_EQ(nw_->GetConnectionID("SRV", 0, &conn), 0);
  EXPECT_EQ(conn, 1);
  EXPECT_EQ(nw_->GetConnectionID("srv2", 0, &conn), 0);
  EXPECT_EQ(conn, 2);
  // A value no lookup here would give shows that a failed lookup leaves the caller's variable as
  // it was.
  conn = 77;
  EXPECT_NE(nw_->GetConnectionID("SRV3", 0, &conn), 0);
  EXPECT_EQ(conn, 77);
}

TEST_F(NetWareTest, FileInformationCarriesTheCreationDateWord) {
  // 4660 is 0x1234 in decimal, so the first two cases must give the same word. 65536 is one more
  // than 16 bits can hold and "12abc" has text after its digits, so both count as absent.
  struct Case {
    const char* xattr;  // null: none
    uint16_t word;
  } cases[] = {{"0x1234", 0x1234}, {"4660", 0x1234}, {"0XFFFF", 0xFFFF}, {"65536", 0},
               {"12abc", 0},       {"", 0},          {nullptr, 0}};
  // The host name is in mixed case while the requests are in upper case, which tests the
  // case-blind match and the upper-casing of the name in the record together.
  const std::string host = root_ + "/SRV2/VOL2/LISTS/Old.lcf";
  Put("SRV2/VOL2/LISTS/Old.lcf", std::string(300, 'l'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xattr ? c.xattr : "(none)");
    // Clears the previous case's attribute, which the case without one depends on. The result is
    // ignored because the first round has nothing to remove.
    removexattr(host.c_str(), kCreationDateXattr);
    if (c.xattr) {
      ASSERT_EQ(setxattr(host.c_str(), kCreationDateXattr, c.xattr, strlen(c.xattr), 0), 0);
    }
    uint8_t info[36];
    // With the record prefilled with nonzero bytes, the name's terminator and the zero archive
    // time can only come from the call.
    memset(info, 0xAA, sizeof info);
    int16_t iter = -1;
    // A path without a server is one on the connection's server.
    ASSERT_EQ(nw_->ScanFileInformation(2, 0, "VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
    // The low byte comes first: 0x1234 is stored as 0x34, 0x12, and the size 300 (0x012C) checked
    // below as 0x2C, 0x01.
    EXPECT_EQ(info[kFileInfoCreationDateOffset] | (info[kFileInfoCreationDateOffset + 1] << 8),
              c.word);
    EXPECT_STREQ(reinterpret_cast<const char*>(info + file_info::kNameOffset), "OLD.LCF");
    EXPECT_EQ(info[file_info::kSizeOffset] | (info[file_info::kSizeOffset + 1] << 8), 300);
    EXPECT_EQ(info[file_info::kArchiveTimeOffset], 0);
  }
  uint8_t info[36];
  int16_t iter = -1;
  // Naming the server gives the same file. Of the refusals that follow, connection 1 fails because
  // VOL2 belongs to the other server, and connection 3 because only two servers are configured.
  EXPECT_EQ(nw_->ScanFileInformation(2, 0, "SRV2/VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(1, 0, "VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(2, 0, "VOL2:LISTS/NONE.LCF", 1, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(2, 0, "VOL2:LISTS", 1, &iter, info), 0);  // a folder
  // The target folder exists and the directory bit is set, so the refusal can only come from the
  // path climbing out of its volume.
  EXPECT_NE(nw_->ScanFileInformation(2, 0, "VOL2:../../SRV/SYS/FAX", 0x10, &iter, info), 0);
  EXPECT_NE(nw_->ScanFileInformation(3, 0, "VOL2:LISTS/OLD.LCF", 1, &iter, info), 0);
}

TEST_F(NetWareTest, ServerCopyMovesEveryByteBetweenOpenFiles) {
  std::string data(5 * 1024 * 1024 + 77, '\0');
  // A fixed seed gives the same bytes on every run, and varied data shows a misplaced block that a
  // constant fill would hide.
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  Put("SRV/SYS/FAX/BIG.DCX", data);
  int src = fs_->Open("\\\\SRV\\SYS\\FAX\\BIG.DCX", 0x8000, kSH_DENYNO, 0);
  int dst = fs_->Open("\\\\SRV\\SYS\\FAX\\COPY.DCX", 0x8301, 0, kS_IWRITE);
  ASSERT_GE(src, 0);
  ASSERT_GE(dst, 0);
  // Bytes the destination's handle has collected reach the file before the copy.
  ASSERT_EQ(fs_->Write(dst, "head", 4), 4);
  uint32_t copied = 0;
  EXPECT_EQ(nw_->FileServerFileCopy(src, dst, 0, 4, static_cast<uint32_t>(data.size()), &copied),
            0);
  EXPECT_EQ(copied, data.size());
  // The copy works with explicit offsets; a seek of zero from the current position reports where
  // the handle stands without moving it.
  EXPECT_EQ(fs_->Seek(src, 0, kSEEK_CUR), 0);  // positions do not move
  // Asking for more than the source has is a failure, with the bytes there were copied.
  EXPECT_NE(nw_->FileServerFileCopy(src, dst, 1000, 0, static_cast<uint32_t>(data.size()), &copied),
            0);
  EXPECT_EQ(copied, data.size() - 1000);
  EXPECT_NE(nw_->FileServerFileCopy(src, 99, 0, 0, 1, &copied), 0);
  fs_->Close(src);
  fs_->Close(dst);
  std::string got = Get("SRV/SYS/FAX/COPY.DCX");
  ASSERT_EQ(got.size(), data.size() + 4);
  // The first copy left "head" followed by data. The second wrote data from byte 1000 over the
  // start of the file, ending at size - 1000. What follows is still the first copy's, shifted by
  // its 4 leading bytes, so file position size - 1000 holds data from size - 1004.
  EXPECT_TRUE(got.compare(0, data.size() - 1000, data, 1000, data.size() - 1000) == 0);
  EXPECT_TRUE(got.compare(data.size() - 1000, std::string::npos, data, data.size() - 1004) == 0);
}

// The read/write loop the copy uses where the kernel's copy is refused does the same work.
TEST_F(NetWareTest, ServerCopyReadWriteLoopMovesTheSameBytes) {
  // Three full buffers and 5 bytes over, 196613 in all, so the loop has to repeat and then finish
  // with a short piece.
  std::string data(3 * kCopyFallbackBufferSize + 5, '\0');
  std::mt19937 rng(11);
  for (char& c : data) c = static_cast<char>(rng());
  Put("SRV/SYS/FAX/IN.DAT", data);
  // The copy starts at offset 2, so the first two bytes must survive while the other eight are
  // overwritten.
  Put("SRV/SYS/FAX/OUT.DAT", std::string(10, 'x'));
  int src = ::open((root_ + "/SRV/SYS/FAX/IN.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  int dst = ::open((root_ + "/SRV/SYS/FAX/OUT.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(src, 0);
  ASSERT_GE(dst, 0);
  CopyResult r = CopyHostRange(src, dst, 0, 2, data.size(), /*kernelCopy=*/false);
  ::close(src);
  ::close(dst);
  EXPECT_EQ(r.status, kNwSuccess);
  EXPECT_EQ(r.copied, data.size());
  EXPECT_EQ(Get("SRV/SYS/FAX/OUT.DAT"), "xx" + data);
}

// A short copy is put on its cause: a source that is not (or no longer) as long as the copy
// asked for, or that changes while it is copied, failed its read; only a write the file system
// refuses for space is a lack of space. Each case by the kernel's copy and by the loop.
TEST_F(NetWareTest, ShortCopiesArePutOnTheirCause) {
  const std::string data(200000, 's');
  struct Case {
    const char* what;
    std::function<void(int srcFd)> meddle;  // after the handles are open, before the copy
    bool sameFile;                          // the copy writes into its own source
    rlim_t fileLimit;                       // RLIM_INFINITY: no limit on the destination
    uint16_t status;
    int error;
  };
  // In the case that copies into itself, the output starts at the source's end, so a 200000-byte
  // file grows while it is being read. The ranges do not overlap; it is the changed length that
  // makes the copy fail.
  const Case cases[] = {
      {"whole", nullptr, false, RLIM_INFINITY, kNwSuccess, 0},
      {"source truncated after it was opened",
       [&](int) { fs::resize_file(root_ + "/SRV/SYS/FAX/SRC.DAT", 1000); }, false, RLIM_INFINITY,
       kNwCopyReadFailed, kEIO},
      {"source emptied", [&](int) { fs::resize_file(root_ + "/SRV/SYS/FAX/SRC.DAT", 0); }, false,
       RLIM_INFINITY, kNwCopyReadFailed, kEIO},
      {"source grows while it is copied (into itself)", nullptr, true, RLIM_INFINITY,
       kNwCopyReadFailed, kEIO},
      {"destination may not grow", nullptr, false, 50000, kNwCopyFailed, kENOSPC},
  };
  for (bool kernel : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (kernel ? ", kernel copy" : ", read/write loop"));
      // Earlier cases shorten or lengthen the source, so it is rewritten for each round, and the
      // destination is removed so that it starts without bytes.
      Put("SRV/SYS/FAX/SRC.DAT", data);
      fs::remove(root_ + "/SRV/SYS/FAX/DST.DAT");
      int src =
          fs_->Open("\\\\SRV\\SYS\\FAX\\SRC.DAT", c.sameFile ? 0x8002 : 0x8000, kSH_DENYNO, 0);
      // When source and destination are the same file, one handle serves for both, which is why it
      // is closed only once at the end of the round.
      int dst = c.sameFile ? src : fs_->Open("\\\\SRV\\SYS\\FAX\\DST.DAT", 0x8301, 0, kS_IWRITE);
      ASSERT_GE(src, 0);
      ASSERT_GE(dst, 0);
      if (c.meddle) c.meddle(src);
      const int in = fs_->HostDescriptor(src);
      const int out = fs_->HostDescriptor(dst);
      const uint64_t outStart = c.sameFile ? data.size() : 0;
      auto copy = [&] { return CopyHostRange(in, out, 0, outStart, data.size(), kernel); };
      if (c.fileLimit == RLIM_INFINITY) {
        CopyResult r = copy();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        if (c.status == kNwSuccess) {
          EXPECT_EQ(Get("SRV/SYS/FAX/DST.DAT"), data);
        }
        // The interface's copy leaves the same error as the file system's last error.
        if (!c.sameFile && c.status != kNwSuccess) {
          // Cleared first, so that the error read afterwards must come from this call. The
          // same-file case is kept out because both offsets are zero here and the two ranges would
          // coincide.
          fs_->SetLastError(0);
          uint32_t copied = 0;
          EXPECT_EQ(
              nw_->FileServerFileCopy(src, dst, 0, 0, static_cast<uint32_t>(data.size()), &copied),
              c.status);
          EXPECT_EQ(fs_->LastError(), c.error);
        }
      } else {
        // A lowered hard limit cannot be raised again by an ordinary process and would restrict
        // every later file, so the limit is set in a child that ends with the case.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
          // signal ignored the write fails with EFBIG instead, which the copy reports as a lack of
          // space.
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit rl = {c.fileLimit, c.fileLimit};
          setrlimit(RLIMIT_FSIZE, &rl);
          CopyResult r = copy();
          // The child reports through its exit code, since its own test failures would not reach
          // the parent, and _exit keeps it from running the parent's exit handlers. The copied
          // count must be exactly 50000: the bytes up to the limit are stored before the failure.
          _exit(r.status == c.status && r.error == c.error && r.copied == c.fileLimit ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      fs_->Close(src);
      if (!c.sameFile) fs_->Close(dst);
    }
  }
}

// The allocated bytes of a host file.
uint64_t Allocated(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// A sparse source keeps its holes: a 4,000 MB file of three small islands of data does not
// become 4,000 MB of allocated blocks, by the kernel's copy or by the loop; a hole copied over
// bytes the destination had makes them zeros.
TEST_F(NetWareTest, SparseSourcesKeepTheirHoles) {
  const uint64_t size = 4000ull * 1024 * 1024;
  const std::string island(64 * 1024, 'i');
  // The last island ends exactly at size, so writing it gives the file its full length. Only 192
  // KB of the 4000 MB is data.
  const uint64_t at[] = {0, 1ull << 30, size - island.size()};
  const std::string srcPath = root_ + "/SRV/SYS/FAX/SPARSE.DAT";
  {
    int fd = ::open(srcPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    for (uint64_t a : at) {
      ASSERT_EQ(pwrite(fd, island.data(), island.size(), static_cast<off_t>(a)),
                static_cast<ssize_t>(island.size()));
    }
    ::close(fd);
  }
  const uint64_t srcAllocated = Allocated(srcPath);
  ASSERT_LT(srcAllocated, 16ull * 1024 * 1024) << "the temp folder keeps no holes";
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel copy" : "read/write loop");
    const std::string dstPath = root_ + "/SRV/SYS/FAX/COPY.DAT";
    // The destination must start without bytes, because a hole copied over existing bytes becomes
    // zeros instead of staying a hole.
    fs::remove(dstPath);
    int in = ::open(srcPath.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(dstPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    CopyResult r = CopyHostRange(in, out, 0, 0, size, kernel);
    EXPECT_EQ(r.status, kNwSuccess);
    EXPECT_EQ(fs::file_size(dstPath), size);
    // The extra megabyte allows for the file system allocating the same data somewhat differently
    // in the copy.
    EXPECT_LE(Allocated(dstPath), srcAllocated + 1024 * 1024);
    std::string got(island.size(), '\0');
    for (uint64_t a : at) {
      ASSERT_EQ(pread(out, got.data(), got.size(), static_cast<off_t>(a)),
                static_cast<ssize_t>(got.size()));
      EXPECT_EQ(got, island);
    }
    char mid[4096];
    // Offset 512 MB lies in the hole between the islands at 0 and 1 GB, and must read as zeros.
    ASSERT_EQ(pread(out, mid, sizeof mid, 1 << 29), static_cast<ssize_t>(sizeof mid));
    EXPECT_EQ(std::string(mid, sizeof mid), std::string(sizeof mid, '\0'));
    ::close(in);
    ::close(out);
  }

  // Over an existing destination: the hole's bytes become zeros, the rest stays.
  const std::string smallPath = root_ + "/SRV/SYS/FAX/SMALL.DAT";
  {
    int fd = ::open(smallPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    // Ends at exactly 3 MB and leaves a gap after "head" that was never written.
    ASSERT_EQ(pwrite(fd, "tail", 4, 3 * 1024 * 1024 - 4), 4);
    ::close(fd);
  }
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel copy, over bytes" : "read/write loop, over bytes");
    Put("SRV/SYS/FAX/FULL.DAT", std::string(5 * 1024 * 1024, 'y'));
    int in = ::open(smallPath.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open((root_ + "/SRV/SYS/FAX/FULL.DAT").c_str(), O_RDWR | O_CLOEXEC);
    // Output offset 1 puts the hole's edges off the block boundaries of the destination. Byte 0
    // and everything from 3 MB + 1 onward must remain 'y'.
    CopyResult r = CopyHostRange(in, out, 0, 1, 3 * 1024 * 1024, kernel);
    ::close(in);
    ::close(out);
    EXPECT_EQ(r.status, kNwSuccess);
    std::string expect(5 * 1024 * 1024, 'y');
    std::string copy(3 * 1024 * 1024, '\0');
    copy.replace(0, 4, "head");
    copy.replace(copy.size() - 4, 4, "tail");
    expect.replace(1, copy.size(), copy);
    EXPECT_TRUE(Get("SRV/SYS/FAX/FULL.DAT") == expect);
  }
}

TEST_F(NetWareTest, BinderyLookupByNameOnTheConnectionsServer) {
  // The IDs are given in hexadecimal and in decimal (65536 is 0x00010000), and "joe" is in lower
  // case. ANN is listed for the second server only, so finding it on connection 1 would mean that
  // the wrong section was read.
  Put("directory.ini",
      "[bindery.SRV]\r\nZENTRIVO = 0x00010001\r\njoe=0x00010002\r\nBAD = zz\r\n"
      "[bindery.SRV2]\r\nANN = 65536\r\n");
  struct Case {
    uint16_t conn;
    const char* name;
    uint16_t type;
    bool found;
    uint32_t id;
  } cases[] = {
      {1, "ZENTRIVO", 0x0100, true, 0x00010001},
      {1, "Joe", 0x0100, true, 0x00010002},
      {2, "ann", 0x0100, true, 0x00010000},
      {1, "ANN", 0x0100, false, 0},
      {1, "BAD", 0x0100, false, 0},
      {1, "JOE", 0x0200, false, 0},
      {3, "JOE", 0x0100, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t id = 0;
    uint16_t rc = nw_->GetObjectID(c.conn, c.name, c.type, &id);
    EXPECT_EQ(rc == 0, c.found) << c.conn << " " << c.name;
    if (c.found) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
  // The same object has just found this user, so the lookup must fail once the file is gone rather
  // than answer from what was read before.
  fs::remove(root_ + "/directory.ini");
  uint32_t id = 0;
  EXPECT_NE(nw_->GetObjectID(1, "JOE", 0x0100, &id), 0);
}

}  // namespace
}  // namespace zvmig
