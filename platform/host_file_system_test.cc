#include "platform/host_file_system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zvmig {
namespace {

namespace fs = std::filesystem;

constexpr int kReadOnly = kO_RDONLY | kO_BINARY;
constexpr int kReadWrite = kO_RDWR | kO_BINARY;
constexpr int kWriteCreateTrunc = kO_WRONLY | kO_CREAT | kO_TRUNC | kO_BINARY;
constexpr int kLogAppend = kO_RDWR | kO_CREAT | kO_APPEND | kO_TEXT;

// Server SRV with volume SYS, drive D on the host's /dev and drive P on /proc (a file system
// without user extended attributes).
class HostFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-hostfs-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/SRV/SYS/DIR");
    cfg_.loaded = true;
    cfg_.defaultServer = "SRV";
    cfg_.drives = {{'D', "/dev"}, {'P', "/proc"}};
    cfg_.servers = {{"SRV", root_ + "/SRV"}};
    fs_ = MakeHostFileSystem(cfg_);
  }
  void TearDown() override {
    fs_.reset();
    fs::remove_all(root_);
  }

  std::string Vol(const std::string& rel) const { return root_ + "/SRV/SYS/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Vol(rel), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Vol(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int WriteText(int fd, const std::string& text) {
    return fs_->Write(fd, text.data(), static_cast<uint32_t>(text.size()));
  }
  std::string ReadAll(int fd) {
    std::string out;
    char buf[333];
    for (int n; (n = fs_->Read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  std::string root_;
  WorkstationConfig cfg_;
  std::unique_ptr<FileSystem> fs_;
};

TEST_F(HostFileSystemTest, TextModeStoresLineFeedsAsCrLfAndAppendsAtTheEnd) {
  int fd = fs_->Open("SRV/SYS:DIR/LOG.TXT", kLogAppend, kSH_DENYNO, kS_IREAD | kS_IWRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteText(fd, "one\ntwo\r\n"), 9);  // the caller's count
  ASSERT_EQ(fs_->Seek(fd, 0, kSEEK_SET), 0);
  EXPECT_EQ(WriteText(fd, "three\n"), 6);  // appended all the same
  EXPECT_EQ(fs_->Length(fd), 18);
  ASSERT_EQ(fs_->Close(fd), 0);
  EXPECT_EQ(Get("DIR/LOG.TXT"), "one\r\ntwo\r\r\nthree\r\n");

  Put("DIR/IN.TXT", "a\r\nb\rc\r\n\r");
  fd = fs_->Open("SRV/SYS:DIR/IN.TXT", kO_RDONLY | kO_TEXT, kSH_DENYNO, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "a\nb\rc\n\r");
  fs_->Close(fd);
  fd = fs_->Open("SRV/SYS:DIR/IN.TXT", kReadOnly, kSH_DENYNO, 0);
  EXPECT_EQ(ReadAll(fd), "a\r\nb\rc\r\n\r");
  fs_->Close(fd);
}

// Many small writes, seeks back over collected bytes, reads between them: the file must end up
// exactly as the same operations on a plain byte array give.
TEST_F(HostFileSystemTest, BufferedHandlesGiveByteExactResults) {
  int fd = fs_->Open("SRV/SYS:DIR/REC.DAT", kReadWrite | kO_CREAT, kSH_DENYNO, kS_IWRITE);
  ASSERT_GE(fd, 0);
  std::string model;
  int64_t pos = 0;
  auto write = [&](const std::string& bytes) {
    ASSERT_EQ(WriteText(fd, bytes), static_cast<int>(bytes.size()));
    if (model.size() < pos + bytes.size()) model.resize(pos + bytes.size(), '\0');
    model.replace(static_cast<size_t>(pos), bytes.size(), bytes);
    pos += static_cast<int64_t>(bytes.size());
  };
  for (int i = 0; i < 3000; ++i) {
    write("rec" + std::to_string(i) + ";");
    if (i % 97 == 0) {
      pos = (i * 37) % static_cast<int64_t>(model.size());
      ASSERT_EQ(fs_->Seek(fd, pos, kSEEK_SET), pos);
      char got[5] = {};
      int n = fs_->Read(fd, got, 4);
      std::string want = model.substr(static_cast<size_t>(pos), 4);
      ASSERT_EQ(std::string(got, static_cast<size_t>(n)), want);
      pos += n;
      write(std::string(1, static_cast<char>('A' + i % 26)));
      ASSERT_EQ(fs_->Length(fd), static_cast<int64_t>(model.size()));
      pos = static_cast<int64_t>(model.size());
      ASSERT_EQ(fs_->Seek(fd, 0, kSEEK_END), pos);
    }
  }
  write(std::string(20000, 'z'));  // larger than the buffer: written through
  pos -= 20001;
  ASSERT_EQ(fs_->Seek(fd, -20001, kSEEK_CUR), pos);
  write("!");
  // A second handle on the same file sees what the first has collected.
  int other = fs_->Open("SRV/SYS:DIR/REC.DAT", kReadOnly, kSH_DENYNO, 0);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(ReadAll(other) == model);
  fs_->Close(other);
  ASSERT_EQ(fs_->Close(fd), 0);
  EXPECT_TRUE(Get("DIR/REC.DAT") == model);
}

// Handles keep each other in step while others on the same file come and go, also when they
// reach it under another name (a hard link is the same file).
TEST_F(HostFileSystemTest, HandlesOnOneFileStayInStepAsOthersOpenAndClose) {
  Put("DIR/SHARED.DAT", std::string(100, '.'));
  ASSERT_EQ(link(Vol("DIR/SHARED.DAT").c_str(), Vol("DIR/ALIAS.DAT").c_str()), 0);
  auto readAt = [&](int fd, int64_t pos, size_t n) {
    std::string got(n, '\0');
    EXPECT_EQ(fs_->Seek(fd, pos, kSEEK_SET), pos);
    int r = fs_->Read(fd, got.data(), static_cast<uint32_t>(n));
    got.resize(r < 0 ? 0 : static_cast<size_t>(r));
    return got;
  };
  int first = fs_->Open("SRV/SYS:DIR/SHARED.DAT", kReadWrite, kSH_DENYNO, 0);
  int reader = fs_->Open("SRV/SYS:DIR/ALIAS.DAT", kReadOnly, kSH_DENYNO, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(readAt(reader, 0, 4), "....");  // the reader now holds the start in its buffer
  ASSERT_EQ(fs_->Seek(first, 0, kSEEK_SET), 0);
  ASSERT_EQ(WriteText(first, "AB"), 2);  // collected, not yet in the file
  EXPECT_EQ(readAt(reader, 0, 4), "AB..");
  EXPECT_EQ(fs_->Length(reader), 100);

  int second = fs_->Open("SRV/SYS:DIR/shared.dat", kReadWrite, kSH_DENYNO, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(fs_->Close(first), 0);  // the handle that opened the file first leaves
  ASSERT_EQ(fs_->Seek(second, 98, kSEEK_SET), 98);
  ASSERT_EQ(WriteText(second, "YZ!"), 3);
  EXPECT_EQ(readAt(reader, 96, 8), "..YZ!");
  EXPECT_EQ(fs_->Length(reader), 101);
  ASSERT_EQ(fs_->Close(second), 0);
  ASSERT_EQ(fs_->Close(reader), 0);

  // Once all are closed the file starts afresh with new handles.
  int writer = fs_->Open("SRV/SYS:DIR/ALIAS.DAT", kReadWrite, kSH_DENYNO, 0);
  int late = fs_->Open("SRV/SYS:DIR/SHARED.DAT", kReadOnly, kSH_DENYNO, 0);
  ASSERT_GE(writer, 0);
  ASSERT_GE(late, 0);
  EXPECT_EQ(readAt(late, 0, 3), "AB.");
  ASSERT_EQ(WriteText(writer, "q"), 1);
  EXPECT_EQ(readAt(late, 0, 3), "qB.");
  fs_->Close(late);
  ASSERT_EQ(fs_->Close(writer), 0);
  EXPECT_EQ(Get("DIR/SHARED.DAT"), "qB" + std::string(96, '.') + "YZ!");
}

TEST_F(HostFileSystemTest, CreateTruncateExclusiveAndReadOnly) {
  Put("DIR/OLD.DAT", "old contents");
  int fd = fs_->Open("SRV/SYS:DIR/old.dat", kWriteCreateTrunc, 0, kS_IWRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs_->Length(fd), 0);
  fs_->Close(fd);

  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/OLD.DAT", kReadWrite | kO_CREAT | kO_EXCL, 0, kS_IWRITE), -1);
  EXPECT_EQ(fs_->LastError(), kEEXIST);

  // Created without write permission: writable through this handle, read-only afterwards,
  // also for a privileged process.
  fd = fs_->Open("SRV/SYS:DIR/RO.DAT", kWriteCreateTrunc, 0, kS_IREAD);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteText(fd, "kept"), 4);
  EXPECT_EQ(fs_->Close(fd), 0);
  EXPECT_EQ(Get("DIR/RO.DAT"), "kept");
  char mark[8] = {};
  EXPECT_EQ(getxattr(Vol("DIR/RO.DAT").c_str(), kDosAttribXattr, mark, sizeof mark), 3);
  EXPECT_STREQ(mark, "0x1");  // the attribute says read-only too, for a Samba client
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/RO.DAT", kReadWrite, 0, 0), -1);
  EXPECT_EQ(fs_->LastError(), kEACCES);
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/RO.DAT", kWriteCreateTrunc, 0, kS_IWRITE), -1);
  EXPECT_EQ(fs_->Access("SRV/SYS:DIR/RO.DAT", 2), -1);
  EXPECT_EQ(fs_->Access("SRV/SYS:DIR/RO.DAT", 0), 0);
  EXPECT_EQ(fs_->Remove("SRV/SYS:DIR/RO.DAT"), -1);
  EXPECT_EQ(fs_->LastError(), kEACCES);
  EXPECT_EQ(Get("DIR/RO.DAT"), "kept");
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/RO.DAT", 0), 0);
  EXPECT_EQ(getxattr(Vol("DIR/RO.DAT").c_str(), kDosAttribXattr, mark, sizeof mark), -1);
  EXPECT_EQ(fs_->Remove("SRV/SYS:DIR/RO.DAT"), 0);
  EXPECT_FALSE(fs::exists(Vol("DIR/RO.DAT")));
}

TEST_F(HostFileSystemTest, FailuresLeaveTheDosErrorCodes) {
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  };
  fs::create_directories(Vol("DIR/SUB"));
  std::vector<Case> cases = {
      {"open missing", [&] { return fs_->Open("SRV/SYS:DIR/NONE", kReadOnly, 0, 0); }, kENOENT},
      {"open in a missing folder",
       [&] { return fs_->Open("SRV/SYS:NODIR/F", kWriteCreateTrunc, 0, kS_IWRITE); }, kENOENT},
      {"open outside the volume", [&] { return fs_->Open("SRV/SYS:../x", kReadOnly, 0, 0); },
       kENOENT},
      {"open a folder", [&] { return fs_->Open("SRV/SYS:DIR/SUB", kReadOnly, 0, 0); }, kEACCES},
      {"make an existing folder", [&] { return fs_->MakeDir("SRV/SYS:DIR/SUB"); }, kEACCES},
      {"make a folder in a missing one", [&] { return fs_->MakeDir("SRV/SYS:NO/SUB"); }, kENOENT},
      {"remove a folder", [&] { return fs_->Remove("SRV/SYS:DIR/SUB"); }, kEACCES},
      {"remove missing", [&] { return fs_->Remove("SRV/SYS:DIR/NONE"); }, kENOENT},
      {"access missing", [&] { return fs_->Access("SRV/SYS:DIR/NONE", 0); }, kENOENT},
      {"close a bad handle", [&] { return fs_->Close(77); }, kEBADF},
      {"read a bad handle", [&] { return fs_->Read(3, nullptr, 1); }, kEBADF},
      {"seek before the start",
       [&] {
         Put("DIR/F", "x");
         int fd = fs_->Open("SRV/SYS:DIR/F", kReadOnly, 0, 0);
         int rc = static_cast<int>(fs_->Seek(fd, -2, kSEEK_END));
         int e = fs_->LastError();
         fs_->Close(fd);
         fs_->SetLastError(e);
         return rc;
       },
       kEINVAL},
  };
  for (const Case& c : cases) {
    fs_->SetLastError(0);
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(fs_->LastError(), c.error) << c.what;
  }
  EXPECT_EQ(fs_->MakeDir("SRV/SYS:DIR/NEW"), 0);
  EXPECT_TRUE(fs::is_directory(Vol("DIR/NEW")));
}

TEST_F(HostFileSystemTest, HandlesRunOutWithEmfile) {
  Put("DIR/F", "x");
  std::vector<int> fds;
  for (int fd; (fd = fs_->Open("SRV/SYS:DIR/F", kReadOnly, kSH_DENYNO, 0)) >= 0;) {
    fds.push_back(fd);
    ASSERT_LE(fds.size(), static_cast<size_t>(kMaxHandles));
  }
  EXPECT_EQ(fs_->LastError(), kEMFILE);
  EXPECT_EQ(fds.size(), static_cast<size_t>(kMaxHandles));
  EXPECT_EQ(fds.front(), kFirstHandle);
  for (int fd : fds) fs_->Close(fd);
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/F", kReadOnly, kSH_DENYNO, 0), kFirstHandle);
}

// Runs check in a child process whose files may not grow past limit bytes (writes beyond it
// fail with EFBIG, which the file system reports as a full disk); true when check did.
bool InChildWithFileLimit(rlim_t limit, const std::function<bool()>& check) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(HostFileSystemTest, WriteErrorsAreReportedWhenTheBytesAreStored) {
  // A file that may not grow refuses every byte as a full disk does.
  Put("DIR/FULL", "");
  EXPECT_TRUE(InChildWithFileLimit(0, [&] {
    int fd = fs_->Open("SRV/SYS:DIR/FULL", kO_WRONLY | kO_BINARY, kSH_DENYNO, 0);
    if (fd < 0) return false;
    bool ok = WriteText(fd, "small") == 5;  // collected, not yet stored
    ok = ok && fs_->Close(fd) == -1 && fs_->LastError() == kENOSPC;

    fd = fs_->Open("SRV/SYS:DIR/FULL", kO_WRONLY | kO_BINARY, kSH_DENYNO, 0);
    ok = ok && fd >= 0 && WriteText(fd, std::string(kIoBufferSize, 'x')) == -1 &&
         fs_->LastError() == kENOSPC;
    ok = ok && WriteText(fd, "a") == 1;
    ok = ok && fs_->Seek(fd, 0, kSEEK_SET) == -1 && fs_->LastError() == kENOSPC;  // stored here
    return ok && fs_->Close(fd) == 0;
  }));
  EXPECT_EQ(Get("DIR/FULL"), "");

  // A file size limit stops a large write part way: the count stored comes back.
  EXPECT_TRUE(InChildWithFileLimit(10000, [&] {
    int out = fs_->Open("SRV/SYS:DIR/BIG", kWriteCreateTrunc, 0, kS_IWRITE);
    int n = WriteText(out, std::string(30000, 'b'));
    return n == 10000 && fs_->LastError() == kENOSPC;
  }));
  EXPECT_EQ(fs::file_size(Vol("DIR/BIG")), 10000u);
}

// What is not a regular file is never opened, for reading or writing: a FIFO would make the
// open wait for a writer (or a read wait for bytes), a device would give endless bytes or take
// any number of them. Each open answers at once, as for a file that is not there, and leaves
// the entry as it was.
TEST_F(HostFileSystemTest, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkfifo(Vol("DIR/FIFO").c_str(), 0666), 0);
  ASSERT_EQ(mknod(Vol("DIR/ZERO").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);  // as /dev/zero
  ASSERT_EQ(mknod(Vol("DIR/NULL").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
  const struct {
    const char* name;
    mode_t type;
  } entries[] = {{"FIFO", S_IFIFO}, {"ZERO", S_IFCHR}, {"NULL", S_IFCHR}};
  const struct {
    const char* what;
    int oflag;
    int shflag;
  } opens[] = {
      {"read only", kReadOnly, kSH_DENYNO},
      {"read only, deny write", kReadOnly, kSH_DENYWR},
      {"read-write", kReadWrite, kSH_DENYNO},
      {"write only", kO_WRONLY | kO_BINARY, 0},
      {"create and truncate", kWriteCreateTrunc, 0},
      {"append, text", kLogAppend, 0},
      {"text read", kO_RDONLY | kO_TEXT, 0},
  };
  alarm(30);  // a hang here is the fault itself: end the test program rather than wait
  for (const auto& e : entries) {
    for (const auto& o : opens) {
      SCOPED_TRACE(std::string(e.name) + ", " + o.what);
      fs_->SetLastError(0);
      EXPECT_EQ(
          fs_->Open((std::string("SRV/SYS:DIR/") + e.name).c_str(), o.oflag, o.shflag, kS_IWRITE),
          -1);
      EXPECT_EQ(fs_->LastError(), kENOENT);
      struct stat st;
      ASSERT_EQ(lstat(Vol(std::string("DIR/") + e.name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, e.type);
    }
  }
  // Also reached through a link that stays inside the volume, and the host's own devices.
  fs::create_symlink("FIFO", Vol("DIR/LINK"));
  for (const char* path : {"SRV/SYS:DIR/LINK", "D:\\zero", "D:\\full", "D:\\null"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs_->Open(path, kReadOnly, kSH_DENYNO, 0), -1);
    EXPECT_EQ(fs_->LastError(), kENOENT);
    EXPECT_EQ(fs_->Open(path, kWriteCreateTrunc, 0, kS_IWRITE), -1);
  }
  alarm(0);
  // No handle was used up, and a regular file still opens and blocks as a file does.
  Put("DIR/F", "plain");
  int fd = fs_->Open("SRV/SYS:DIR/F", kReadOnly, kSH_DENYNO, 0);
  EXPECT_EQ(fd, kFirstHandle);
  int host = fs_->HostDescriptor(fd);
  ASSERT_GE(host, 0);
  EXPECT_EQ(fcntl(host, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(ReadAll(fd), "plain");
  fs_->Close(fd);
}

struct ShareCase {
  int firstFlags, firstShare, secondFlags, secondShare;
  bool secondOpens;
};

TEST_F(HostFileSystemTest, SharingModesBetweenHandlesOfOneProcess) {
  Put("DIR/S.DAT", "shared");
  const ShareCase cases[] = {
      {kReadOnly, kSH_DENYRW, kReadOnly, kSH_DENYNO, false},
      {kReadOnly, kSH_DENYNO, kReadOnly, kSH_DENYRW, false},
      {kO_WRONLY, kSH_DENYNO, kReadOnly, kSH_DENYRW, false},
      {kReadOnly, kSH_COMPAT, kReadWrite, kSH_DENYRW, false},
      {kReadOnly, kSH_DENYWR, kReadOnly, kSH_DENYWR, true},
      {kReadOnly, kSH_DENYWR, kReadWrite, kSH_DENYNO, false},
      {kReadWrite, kSH_DENYWR, kReadOnly, kSH_DENYWR, false},
      {kReadWrite, kSH_DENYNO, kReadOnly, kSH_DENYWR, false},
      {kO_WRONLY, kSH_DENYRD, kO_WRONLY, kSH_DENYRD, true},
      {kO_WRONLY, kSH_DENYRD, kReadOnly, kSH_COMPAT, false},
      {kReadWrite, kSH_DENYNO, kReadWrite, kSH_DENYNO, true},
      {kReadOnly, kSH_COMPAT, kReadWrite, kSH_COMPAT, true},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "first " << c.firstFlags << "/" << c.firstShare
                                      << ", second " << c.secondFlags << "/" << c.secondShare);
    int first = fs_->Open("SRV/SYS:DIR/S.DAT", c.firstFlags, c.firstShare, 0);
    ASSERT_GE(first, 0);
    int second = fs_->Open("SRV/SYS:DIR/S.DAT", c.secondFlags, c.secondShare, 0);
    EXPECT_EQ(second >= 0, c.secondOpens);
    if (second >= 0) {
      fs_->Close(second);
    } else {
      EXPECT_EQ(fs_->LastError(), kEACCES);
    }
    fs_->Close(first);
    // Closing releases the share: the second open now succeeds.
    second = fs_->Open("SRV/SYS:DIR/S.DAT", c.secondFlags, c.secondShare, 0);
    EXPECT_GE(second, 0);
    fs_->Close(second);
  }
  // A truncating open that is refused must not have truncated.
  int holder = fs_->Open("SRV/SYS:DIR/S.DAT", kReadOnly, kSH_DENYWR, 0);
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/S.DAT", kWriteCreateTrunc, kSH_DENYNO, kS_IWRITE), -1);
  EXPECT_EQ(Get("DIR/S.DAT"), "shared");
  fs_->Close(holder);
}

TEST_F(HostFileSystemTest, SharingModesHoldBetweenProcesses) {
  Put("DIR/SEQ", "0123");
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Another workstation: its own file system, holding the file with writing denied.
    auto other = MakeHostFileSystem(cfg_);
    int fd = other->Open("SRV/SYS:DIR/SEQ", kReadOnly, kSH_DENYWR, 0);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);
    other->Close(fd);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int reader = fs_->Open("SRV/SYS:DIR/SEQ", kReadOnly, kSH_DENYNO, 0);
  EXPECT_GE(reader, 0);
  fs_->Close(reader);
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/SEQ", kReadWrite, kSH_DENYNO, 0), -1);
  EXPECT_EQ(fs_->LastError(), kEACCES);
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/SEQ", kReadOnly, kSH_DENYRW, 0), -1);
  EXPECT_EQ(fs_->LastError(), kEACCES);
  ASSERT_EQ(write(toChild[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  int fd = fs_->Open("SRV/SYS:DIR/SEQ", kReadWrite, kSH_DENYRW, 0);
  EXPECT_GE(fd, 0);

  // And the other way round: while this process holds it deny-all, the other cannot open it.
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto other = MakeHostFileSystem(cfg_);
    bool refused = other->Open("SRV/SYS:DIR/SEQ", kReadOnly, kSH_DENYNO, 0) == -1 &&
                   other->LastError() == kEACCES;
    _exit(refused ? 0 : 1);
  }
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs_->Close(fd);
  for (int p : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(p);
}

TEST_F(HostFileSystemTest, ForeignLocksAreSharingConflicts) {
  // Another open file description (as another program's tool takes it) holds a lock over the
  // whole file, or over a range that covers the bytes the sharing check uses.
  struct Case {
    const char* name;
    short type;
    off_t start;
    off_t len;
    int oflag;
    bool refused;
  } cases[] = {
      {"write lock on the whole file, reading", F_WRLCK, 0, 0, kReadOnly, true},
      {"write lock on the whole file, writing", F_WRLCK, 0, 0, kReadWrite, true},
      {"read lock on the whole file, reading", F_RDLCK, 0, 0, kReadOnly, true},
      {"read lock on the whole file, writing", F_RDLCK, 0, 0, kReadWrite, true},
      {"write lock from the markers on", F_WRLCK, kShareMarkerBase, 0, kReadOnly, true},
      {"write lock on the data only", F_WRLCK, 0, 4096, kReadWrite, false},
  };
  Put("DIR/LOCKED", "0123");
  for (const Case& c : cases) {
    int other = ::open(Vol("DIR/LOCKED").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock fl = {};
    fl.l_type = c.type;
    fl.l_whence = SEEK_SET;
    fl.l_start = c.start;
    fl.l_len = c.len;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0) << c.name;
    fs_->SetLastError(0);
    int fd = fs_->Open("SRV/SYS:DIR/LOCKED", c.oflag, kSH_DENYNO, 0);
    if (c.refused) {
      EXPECT_EQ(fd, -1) << c.name;
      EXPECT_EQ(fs_->LastError(), kEACCES) << c.name;
    } else {
      EXPECT_GE(fd, 0) << c.name;
    }
    if (fd >= 0) fs_->Close(fd);
    ::close(other);
    // Once the lock is gone the file opens.
    fd = fs_->Open("SRV/SYS:DIR/LOCKED", c.oflag, kSH_DENYNO, 0);
    EXPECT_GE(fd, 0) << c.name;
    if (fd >= 0) fs_->Close(fd);
  }
}

TEST_F(HostFileSystemTest, ForeignLockReleasedDuringTheRetriesLetsTheOpenThrough) {
  Put("DIR/LOCKED", "0123");
  int other = ::open(Vol("DIR/LOCKED").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The lock goes with the last descriptor of its description: the child's copy and ours.
    usleep(kShareRetryPauseMs * 1000 / 2);
    _exit(0);
  }
  ::close(other);  // the child still holds the description until it exits
  int fd = fs_->Open("SRV/SYS:DIR/LOCKED", kReadWrite, kSH_DENYNO, 0);
  EXPECT_GE(fd, 0) << fs_->LastError();
  int status = 0;
  waitpid(pid, &status, 0);
  if (fd >= 0) fs_->Close(fd);
}

TEST_F(HostFileSystemTest, SambaRecordsKeepTheirFieldsAndReadOnlyLivesInBoth) {
  Put("DIR/F.DAT", "data");
  const std::string host = Vol("DIR/F.DAT");
  auto value = [&] {
    std::vector<char> buf(1024);
    ssize_t n = getxattr(host.c_str(), kDosAttribXattr, buf.data(), buf.size());
    return n < 0 ? std::string("absent") : std::string(buf.data(), static_cast<size_t>(n));
  };
  auto writable = [&] {
    return (fs::status(host).permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                              fs::perms::others_write)) != fs::perms::none;
  };
  // As Samba writes it for a file a client marked read-only: attribute 0x01, create time.
  const std::string samba("\0\0\5\0\5\0\0\0\x11\0\0\0\x01\0\0\0\x10\x41\xac\x1d\xec\x93\xdd\x01",
                          24);
  ASSERT_EQ(setxattr(host.c_str(), kDosAttribXattr, samba.data(), samba.size(), 0), 0);
  ASSERT_TRUE(writable());
  unsigned attrib = 0;
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.DAT", &attrib), 0);
  EXPECT_EQ(attrib, kAttrReadOnly);
  // Read-only in the attribute alone holds as the permission bits do.
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/F.DAT", kReadWrite, kSH_DENYNO, 0), -1);
  EXPECT_EQ(fs_->LastError(), kEACCES);
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/F.DAT", kWriteCreateTrunc, kSH_DENYNO, kS_IWRITE), -1);
  EXPECT_EQ(fs_->Access("SRV/SYS:DIR/F.DAT", 2), -1);
  EXPECT_EQ(fs_->Remove("SRV/SYS:DIR/F.DAT"), -1);
  EXPECT_EQ(fs_->LastError(), kEACCES);
  EXPECT_EQ(fs::file_size(host), 4u);

  // Hidden and archive: only the attribute byte changes; the file loses its read-only mark.
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/F.DAT", kAttrHidden | kAttrArchive), 0);
  std::string expected = samba;
  expected[12] = 0x22;
  EXPECT_EQ(value(), expected);
  EXPECT_TRUE(writable());
  // Read-only goes into both.
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/F.DAT", kAttrReadOnly), 0);
  expected[12] = 0x01;
  EXPECT_EQ(value(), expected);
  EXPECT_FALSE(writable());
  // None: the record stays, with its create time, and the attribute field empty.
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/F.DAT", 0), 0);
  expected[12] = 0;
  EXPECT_EQ(value(), expected);
  EXPECT_TRUE(writable());
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.DAT", &attrib), 0);
  EXPECT_EQ(attrib, 0u);

  // A value longer than any buffer we might have guessed.
  std::string longer("\0\0\2\0\2\0\0\0", 8);
  longer += std::string(4, '\0') + std::string("\x06\0\0\0", 4) + std::string(44, '\0');
  longer += std::string(500, 'n') + std::string(1, '\0');
  ASSERT_EQ(setxattr(host.c_str(), kDosAttribXattr, longer.data(), longer.size(), 0), 0);
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.DAT", &attrib), 0);
  EXPECT_EQ(attrib, kAttrHidden | kAttrSystem);

  // A value that is neither form is an error, not "no attributes"; and it is not overwritten.
  ASSERT_EQ(setxattr(host.c_str(), kDosAttribXattr, "\xff\xee\xdd", 3, 0), 0);
  EXPECT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.DAT", &attrib), kEIO);
  EXPECT_EQ(fs_->LastError(), kEIO);
  EXPECT_EQ(fs_->SetAttributes("SRV/SYS:DIR/F.DAT", kAttrHidden), kEIO);
  EXPECT_EQ(value(), std::string("\xff\xee\xdd"));
  EXPECT_EQ(fs_->Open("SRV/SYS:DIR/F.DAT", kReadWrite, kSH_DENYNO, 0), -1);
  EXPECT_EQ(fs_->LastError(), kEIO);
}

class FindTest : public HostFileSystemTest {
 protected:
  std::vector<std::string> Found(const std::string& pattern, unsigned attrib) {
    std::vector<std::string> names;
    FindRecord rec;
    for (int rc = fs_->FindFirst(pattern.c_str(), attrib, &rec); rc == 0;
         rc = fs_->FindNext(&rec)) {
      names.push_back(rec.name() + std::string(":") + std::to_string(rec.attrib()));
    }
    return names;
  }
};

TEST_F(FindTest, ReportsVisibleDosNamesInUpperCaseSortedAndFiltered) {
  for (const char* name :
       {"b.fxl", "A.FXL", "RO.FXL", "HID.FXL", "SYS.FXL", "LONGNAME1.FXL", "x.y.fxl", "c d.fxl",
        "DUP.FXL", "Dup.fxl", "NOEXT", "readme.txt", ".PROFILE"}) {
    Put(std::string("DIR/") + name, "data");
  }
  fs::create_directories(Vol("DIR/Sub"));
  fs::create_directories(Vol("DIR/Sub Folder"));
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/RO.FXL", kAttrReadOnly | kAttrArchive), 0);
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/HID.FXL", kAttrHidden), 0);
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/SYS.FXL", kAttrSystem), 0);
  std::vector<std::string> skipped;
  fs_->SetSkippedNameObserver(
      [&](const std::string& host, const char* reason) { skipped.push_back(host + "|" + reason); });

  using V = std::vector<std::string>;
  EXPECT_EQ(Found("SRV/SYS:DIR/*.FXL", 0), (V{"A.FXL:0", "B.FXL:0", "DUP.FXL:0", "RO.FXL:33"}));
  std::sort(skipped.begin(), skipped.end());
  const std::string dos = "|not a DOS name";
  EXPECT_EQ(skipped,
            (V{Vol("DIR/Dup.fxl") + dos, Vol("DIR/HID.FXL|hidden"), Vol("DIR/LONGNAME1.FXL") + dos,
               Vol("DIR/c d.fxl") + dos, Vol("DIR/x.y.fxl") + dos}));
  skipped.clear();
  EXPECT_EQ(Found("SRV/SYS:DIR/*.*", 0x35),
            (V{"A.FXL:0", "B.FXL:0", "DUP.FXL:0", "NOEXT:0", "README.TXT:0", "RO.FXL:33", "SUB:16",
               "SYS.FXL:4"}));
  EXPECT_EQ(skipped.size(), 7u);  // and .PROFILE and "Sub Folder"
  fs_->SetSkippedNameObserver(nullptr);
  EXPECT_EQ(Found("\\\\SRV\\SYS\\DIR\\*", 0), (V{"NOEXT:0"}));
  EXPECT_EQ(Found("SYS:dir/?.fxl", 0), (V{"A.FXL:0", "B.FXL:0"}));
  EXPECT_EQ(Found("SRV/SYS:DIR/readme.TXT", 0), (V{"README.TXT:0"}));
  EXPECT_EQ(Found("SRV/SYS:*.*", 0x10), (V{"DIR:16"}));
  EXPECT_EQ(Found("SRV/SYS:DIR/HID.FXL", 0x37), V{});

  FindRecord rec;
  EXPECT_EQ(fs_->FindFirst("SRV/SYS:DIR/*.DBF", 0, &rec), kENOENT);
  EXPECT_EQ(fs_->FindFirst("SRV/SYS:NODIR/*.*", 0, &rec), kENOENT);
  EXPECT_EQ(fs_->FindFirst("SRV/SYS:../*.*", 0x10, &rec), kENOENT);
}

TEST_F(FindTest, RecordCarriesSizeDosTimeAndItsOwnPosition) {
  Put("DIR/ONE.TXT", std::string(1234, 'x'));
  Put("DIR/TWO.TXT", "");
  struct tm tm = {};
  tm.tm_year = 101;  // 2001-02-03 04:05:06, local time
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  struct timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Vol("DIR/ONE.TXT").c_str(), times, 0), 0);
  FindRecord rec;
  ASSERT_EQ(fs_->FindFirst("SRV/SYS:DIR/*.TXT", 0, &rec), 0);
  EXPECT_STREQ(rec.name(), "ONE.TXT");
  EXPECT_EQ(rec.size(), 1234u);
  const uint8_t* b = rec.bytes;
  EXPECT_EQ(b[find_record::kDateOffset] | (b[find_record::kDateOffset + 1] << 8),
            (21 << 9) | (2 << 5) | 3);
  EXPECT_EQ(b[find_record::kTimeOffset] | (b[find_record::kTimeOffset + 1] << 8),
            (4 << 11) | (5 << 5) | 3);
  FindRecord copy = rec;
  ASSERT_EQ(fs_->FindNext(&rec), 0);
  EXPECT_STREQ(rec.name(), "TWO.TXT");
  EXPECT_EQ(rec.size(), 0u);
  ASSERT_EQ(fs_->FindNext(&copy), 0);  // the copy goes on from where it was taken
  EXPECT_STREQ(copy.name(), "TWO.TXT");
  EXPECT_EQ(fs_->FindNext(&rec), kENOENT);  // the end releases the search
  EXPECT_EQ(fs_->FindNext(&copy), kEBADF);
}

TEST_F(FindTest, AbandonedSearchesAreDroppedOldestFirst) {
  Put("DIR/A", "");
  Put("DIR/B", "");
  std::vector<FindRecord> recs(kMaxSearches + 1);
  for (auto& rec : recs) ASSERT_EQ(fs_->FindFirst("SRV/SYS:DIR/*", 0, &rec), 0);
  EXPECT_EQ(fs_->FindNext(&recs[0]), kEBADF);
  EXPECT_EQ(fs_->FindNext(&recs[1]), 0);
  EXPECT_EQ(fs_->FindNext(&recs.back()), 0);
}

TEST_F(HostFileSystemTest, DosAttributesLiveInTheExtendedAttribute) {
  Put("DIR/F.LCF", "x");
  const std::string host = Vol("DIR/F.LCF");
  auto xattr = [&]() -> std::string {
    char buf[64];
    ssize_t n = getxattr(host.c_str(), kDosAttribXattr, buf, sizeof buf);
    return n < 0 ? "absent" : std::string(buf, static_cast<size_t>(n));
  };
  unsigned attrib = 99;
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.LCF", &attrib), 0);
  EXPECT_EQ(attrib, 0u);
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/F.LCF", 0x27), 0);
  EXPECT_EQ(xattr(), "0x27");
  EXPECT_EQ(fs::status(host).permissions() & fs::perms::all &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.LCF", &attrib), 0);
  EXPECT_EQ(attrib, 0x27u);
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR/F.LCF", 0), 0);
  EXPECT_EQ(xattr(), "absent");
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.LCF", &attrib), 0);
  EXPECT_EQ(attrib, 0u);
  EXPECT_EQ(fs_->Access("SRV/SYS:DIR/F.LCF", 2), 0);

  // Written by someone else, with the terminator some writers leave.
  ASSERT_EQ(setxattr(host.c_str(), kDosAttribXattr, "0x22", 5, 0), 0);
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.LCF", &attrib), 0);
  EXPECT_EQ(attrib, 0x22u);
  ASSERT_EQ(std::system(("setfattr -n user.DOSATTRIB -v '\"0x4\"' '" + host + "'").c_str()), 0);
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR/F.LCF", &attrib), 0);
  EXPECT_EQ(attrib, 0x04u);

  // A plain folder is exactly the directory bit; one with the archive bit is 0x30.
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR", &attrib), 0);
  EXPECT_EQ(attrib, 0x10u);
  ASSERT_EQ(fs_->SetAttributes("SRV/SYS:DIR", kAttrArchive), 0);
  ASSERT_EQ(fs_->GetAttributes("SRV/SYS:DIR", &attrib), 0);
  EXPECT_EQ(attrib, 0x30u);
  EXPECT_EQ(fs_->SetAttributes("SRV/SYS:DIR/NONE", 0), kENOENT);

  // Where the host keeps no user attributes, hiding a file fails rather than pretending.
  EXPECT_EQ(fs_->SetAttributes("P:\\version", kAttrHidden), ENOTSUP);
  EXPECT_EQ(fs_->LastError(), ENOTSUP);
  ASSERT_EQ(fs_->GetAttributes("P:\\version", &attrib), 0);
  EXPECT_EQ(attrib, kAttrReadOnly);
}

// Inside a walk a folder is read once for the case-blind check before a new name; what this
// file system makes and removes there keeps that reading current. Each step changes the folder
// (through the file system, or on the host where the walk's reading must not go stale) and then
// creates a name in a spelling the folder may hold otherwise: the folder must end up with
// exactly one spelling of each name, as a fresh reading of it gives.
TEST_F(HostFileSystemTest, AWalkSeesItsOwnNamesInTheFoldersItFills) {
  const std::string dir = Vol("DIR");
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  auto create = [&](const std::string& name) {
    int fd = fs_->Open(("SRV/SYS:DIR/" + name).c_str(), kWriteCreateTrunc, 0, kS_IWRITE);
    if (fd >= 0) fs_->Close(fd);
    return fd >= 0;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* create;  // through the file system
    bool opens;
    std::vector<std::string> want;
  };
  Put("DIR/old.dat", "x");
  fs_->WalkSpan(true);
  const Step steps[] = {
      {"the first new name reads the folder", [] {}, "NEW.DAT", true, {"NEW.DAT", "old.dat"}},
      {"a name the folder had before", [] {}, "OLD.DAT", true, {"NEW.DAT", "old.dat"}},
      {"a name made here", [] {}, "new.dat", true, {"NEW.DAT", "old.dat"}},
      {"a name removed here",
       [&] { ASSERT_EQ(fs_->Remove("SRV/SYS:DIR/NEW.DAT"), 0); },
       "new.dat",
       true,
       {"new.dat", "old.dat"}},
      {"a folder made here",
       [&] { ASSERT_EQ(fs_->MakeDir("SRV/SYS:DIR/SUB"), 0); },
       "sub",
       false,
       {"SUB", "new.dat", "old.dat"}},
      {"another new name, read again",
       [] {},
       "TWO.DAT",
       true,
       {"SUB", "TWO.DAT", "new.dat", "old.dat"}},
      {"the folder replaced on the host",
       [&] {
         fs::rename(dir, Vol("GONE"));
         fs::create_directory(dir);
         Put("DIR/fresh.dat", "x");
       },
       "FRESH.DAT",
       true,
       {"fresh.dat"}},
      {"the next walk, a name made on the host between the two",
       [&] {
         ASSERT_TRUE(create("LATER.DAT"));
         fs_->WalkSpan(false);
         Put("DIR/other.dat", "x");
         fs_->WalkSpan(true);
       },
       "OTHER.DAT",
       true,
       {"LATER.DAT", "fresh.dat", "other.dat"}},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(create(step.create), step.opens) << step.what;
    EXPECT_EQ(names(), step.want) << step.what;
  }
  fs_->WalkSpan(false);
}

// A server or drive folder reached through symbolic links is named by the folder itself, so
// that containment compares real names; one that is no folder maps nothing.
TEST_F(HostFileSystemTest, RootsAreNamedByTheFolderBehindTheirLinks) {
  fs::create_directories(root_ + "/real/vol/SUB");
  fs::create_directory_symlink(root_ + "/real", root_ + "/abs");
  fs::create_directory_symlink("abs/../real", root_ + "/rel");
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  Put("DIR/FILE", "x");
  cfg_.drives = {
      {'E', root_ + "/abs/vol"},  {'F', root_ + "/rel/vol/"}, {'G', root_ + "/abs/../real/vol"},
      {'H', root_ + "/dangling"}, {'I', Vol("DIR/FILE")},     {'J', root_ + "/missing"}};
  fs_ = MakeHostFileSystem(cfg_);
  const struct {
    const char* path;
    std::string want;  // "" maps onto nothing
  } cases[] = {
      {"E:\\SUB\\X", root_ + "/real/vol/SUB/X"},
      {"F:\\sub", root_ + "/real/vol/SUB"},
      {"G:\\", root_ + "/real/vol"},
      {"H:\\X", ""},
      {"I:\\X", ""},
      {"J:\\X", ""},
  };
  for (const auto& c : cases) {
    std::string host;
    const bool mapped = fs_->HostPath(c.path, &host);
    EXPECT_EQ(mapped ? host : "", c.want) << c.path;
  }
}

TEST_F(HostFileSystemTest, HostViewFlushesCollectedBytes) {
  int fd = fs_->Open("SRV/SYS:DIR/H.DAT", kWriteCreateTrunc, 0, kS_IWRITE);
  ASSERT_EQ(WriteText(fd, "collected"), 9);
  int host = fs_->HostDescriptor(fd);
  ASSERT_GE(host, 0);
  struct stat st;
  ASSERT_EQ(fstat(host, &st), 0);
  EXPECT_EQ(st.st_size, 9);
  EXPECT_EQ(fs_->HostDescriptor(fd + 1), -1);
  fs_->Close(fd);
  std::string path;
  ASSERT_TRUE(fs_->HostPath("srv/sys:dir/h.dat", &path));
  EXPECT_EQ(path, Vol("DIR/H.DAT"));
  EXPECT_FALSE(fs_->HostPath("SRV/SYS:../H.DAT", &path));
}

TEST(DosNames, ValidityAndPatternMatching) {
  for (const char* name : {"A", "ABCDEFGH.XYZ", "a.b", "$#&'()-@.^_`", "{}~!%.1"}) {
    EXPECT_TRUE(IsDosName(name)) << name;
  }
  for (const char* name : {"", ".", "ABCDEFGHI", "A.BCDE", "A.B.C", "A.", ".A", "A B", "A+B",
                           "A[1]", "\xC3\xA9.TXT"}) {
    EXPECT_FALSE(IsDosName(name)) << name;
  }
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "A", true},         {"*.*", "ABC.DEF", true},   {"*", "ABC", true},
      {"*", "ABC.DEF", false},    {"*.FXL", "A.FXL", true},   {"*.fxl", "A.FXX", false},
      {"A?.TXT", "A.TXT", true},  {"A?.TXT", "AB.TXT", true}, {"A?.TXT", "ABC.TXT", false},
      {"AB*X.*", "ABQQ.C", true}, {"*.", "NOEXT", true},      {"*.", "X.Y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace zvmig
