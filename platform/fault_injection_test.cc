/*
 * Tests the fault-injecting platform itself: the armed call must fail as asked while the calls
 * around it still do their work on real files. The fixture builds a small host tree in a temporary
 * folder and installs a platform with the faults over it. The tests then make their calls through
 * Sys(), and arm faults and read counters through faults_. Files are read back from the host to
 * show which writes got through.
 */
#include "tests/support/fault_injection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zvmig::testing {
namespace {

namespace fs = std::filesystem;

// A platform for server SRV (volume SYS) in Sys(), with the faults installed over it.
class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-faults-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so tmpl must be a writable string that is used
    // again afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Resolves symbolic links in the temporary path, so the configured roots are real paths.
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/SRV/SYS");
    fs::create_directories(root_ + "/c/WINDOWS");
    WorkstationConfig cfg;
    cfg.loaded = true;
    cfg.configDir = root_;
    cfg.drives = {{'C', root_ + "/c"}};
    cfg.servers = {{"SRV", root_ + "/SRV"}};
    InstallPlatform(MakePlatform(cfg));
    faults_ = InstallFaults();
  }
  void TearDown() override {
    // The platform goes first, while the folders it was configured with still exist.
    InstallPlatform(nullptr);
    fs::remove_all(root_);
  }

  // Reads the host file directly, so the read is neither counted nor open to an armed fault. A
  // missing file gives an empty string.
  std::string Get(const std::string& rel) const {
    std::ifstream in(root_ + "/SRV/SYS/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Create(const char* path) { return Sys().fs->Open(path, 0x8301, 0, kS_IWRITE); }

  std::string root_;
  FaultyPlatform faults_;
};

TEST_F(FaultInjectionTest, TheChosenCallFailsOnceAndCallsAreCounted) {
  EXPECT_EQ(Sys().fs.get(), faults_.fs);
  int fd = Create("SRV/SYS:A.DAT");
  ASSERT_GE(fd, 0);
  // The count starts at Arm: "one" passes, "two" is the second write and fails, and "six" passes
  // because the fault fires once.
  faults_.fs->Arm({Fault::kENOSPC, 2, FsOp::kWrite});
  EXPECT_EQ(Sys().fs->Write(fd, "one", 3), 3);
  EXPECT_EQ(Sys().fs->Write(fd, "two", 3), -1);
  EXPECT_EQ(Sys().fs->LastError(), kENOSPC);
  EXPECT_EQ(Sys().fs->Write(fd, "six", 3), 3);
  EXPECT_EQ(faults_.fs->fired(), 1);
  EXPECT_EQ(faults_.fs->Calls(FsOp::kOpen), 1);
  EXPECT_EQ(faults_.fs->Calls(FsOp::kWrite), 3);

  // Counting every kind: the third call from now is the Close, which still releases the file.
  faults_.fs->Arm({Fault::kEACCES, 3});
  // The call counters run on across Arm, so only the difference is checked. Seek, Length and Close
  // make the 3; LastError is not counted.
  int before = faults_.fs->TotalCalls();
  // Two writes of 3 bytes went through; the failed one neither stored anything nor moved the
  // position.
  EXPECT_EQ(Sys().fs->Seek(fd, 0, kSEEK_END), 6);
  EXPECT_EQ(Sys().fs->Length(fd), 6);
  EXPECT_EQ(Sys().fs->Close(fd), -1);
  EXPECT_EQ(Sys().fs->LastError(), kEACCES);
  EXPECT_EQ(faults_.fs->TotalCalls() - before, 3);
  EXPECT_EQ(Get("A.DAT"), "onesix");
  fd = Sys().fs->Open("SRV/SYS:A.DAT", 0x8002, kSH_DENYRW, 0);
  EXPECT_GE(fd, 0);
  Sys().fs->Close(fd);
}

TEST_F(FaultInjectionTest, ErrorsShortTransfersAndAStickyFullDisk) {
  struct Case {
    FsFault fault;
    int error;
  } cases[] = {
      {{Fault::kEMFILE, 1, FsOp::kOpen}, kEMFILE},
      {{Fault::kENOENT, 1, FsOp::kOpen}, kENOENT},
      {{Fault::kEACCES, 1, FsOp::kOpen}, kEACCES},
  };
  // Each fault is used up by its one Create, so the Create after the FindFirst check succeeds.
  for (const Case& c : cases) {
    faults_.fs->Arm(c.fault);
    EXPECT_EQ(Create("SRV/SYS:B.DAT"), -1);
    EXPECT_EQ(Sys().fs->LastError(), c.error);
  }
  faults_.fs->Arm({Fault::kENOENT, 1, FsOp::kFindFirst});
  FindRecord rec;
  // FindFirst returns the error code itself, unlike Open and Write, which return -1 and leave the
  // code to LastError.
  EXPECT_EQ(Sys().fs->FindFirst("SRV/SYS:*.*", 0x10, &rec), kENOENT);

  int fd = Create("SRV/SYS:B.DAT");
  faults_.fs->Arm({Fault::kShortWrite, 1, FsOp::kWrite});
  // A short write stores half of the request, here 4 of 8 bytes, and sets the last error although
  // the result is not -1.
  EXPECT_EQ(Sys().fs->Write(fd, "12345678", 8), 4);
  EXPECT_EQ(Sys().fs->LastError(), kENOSPC);
  // The final true makes the fault sticky: "ab" passes as the first write, then both "cd" and "ef"
  // fail.
  faults_.fs->Arm({Fault::kENOSPC, 2, FsOp::kWrite, true});
  EXPECT_EQ(Sys().fs->Write(fd, "ab", 2), 2);
  EXPECT_EQ(Sys().fs->Write(fd, "cd", 2), -1);
  EXPECT_EQ(Sys().fs->Write(fd, "ef", 2), -1);
  // Only the two sticky failures show, not those of the faults armed earlier, so Arm starts this
  // count afresh.
  EXPECT_EQ(faults_.fs->fired(), 2);
  faults_.fs->Disarm();
  Sys().fs->Close(fd);
  EXPECT_EQ(Get("B.DAT"), "1234ab");

  fd = Sys().fs->Open("SRV/SYS:B.DAT", 0x8000, kSH_DENYNO, 0);
  faults_.fs->Arm({Fault::kShortRead, 1, FsOp::kRead});
  char buf[8];
  // The file holds 6 bytes, so the result of 3 comes from the fault and not from the end of the
  // file.
  EXPECT_EQ(Sys().fs->Read(fd, buf, 6), 3);
  EXPECT_EQ(std::string(buf, 3), "123");
  Sys().fs->Close(fd);
}

// A fault picks its calls by kind, by path (a handle's calls by the path it was opened with,
// FindNext by its FindFirst's pattern) and by count among the calls it picks.
TEST_F(FaultInjectionTest, AFaultPicksItsCallsByKindPathAndCount) {
  struct Case {
    const char* name;
    FsFault fault;
    // The labels given to note below, in call order.
    std::vector<std::string> failed;
  };
  // FindFirst and FindNext go by the pattern "SRV/SYS:*.DAT". It does not contain "B.DAT", so the
  // case for calls not on B picks them as well.
  const std::vector<Case> cases = {
      {"the first write on B",
       FsFault(Fault::kENOSPC, 1, FsOp::kWrite).On(PathEndsWith("B.DAT")),
       {"Write B"}},
      {"the second write on A and later",
       FsFault(Fault::kENOSPC, 2, FsOp::kWrite, true).On(PathContains("A.DAT")),
       {"Write A2"}},
      {"every call on B",
       FsFault(Fault::kEACCES, 1, std::nullopt, true).On(PathIs("SRV/SYS:B.DAT")),
       {"Write B", "Access B", "Close B"}},
      {"every call not on B",
       FsFault(Fault::kEACCES, 1, std::nullopt, true).On(PathNot(PathContains("B.DAT"))),
       {"Write A1", "Write A2", "FindFirst", "FindNext", "Close A"}},
      {"the FindNext of a pattern",
       FsFault(Fault::kENOENT, 1, FsOp::kFindNext).On(PathStartsWith("SRV/SYS:*")),
       {"FindNext"}},
      {"the close of A",
       FsFault(Fault::kENOSPC, 1, FsOp::kClose, true).On(PathEndsWith(":A.DAT")),
       {"Close A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are opened before Arm, so the opens are not among the calls a fault can pick.
    const int a = Create("SRV/SYS:A.DAT");
    const int b = Create("SRV/SYS:B.DAT");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    faults_.fs->Arm(c.fault);
    std::vector<std::string> failed;
    FindRecord rec;
    // Collects failures instead of asserting on each call, so that one comparison covers the calls
    // that must fail and those that must not.
    auto note = [&](const char* call, bool fails) {
      if (fails) failed.push_back(call);
    };
    note("Write A1", Sys().fs->Write(a, "a1", 2) != 2);
    note("Write B", Sys().fs->Write(b, "b1", 2) != 2);
    note("Write A2", Sys().fs->Write(a, "a2", 2) != 2);
    note("Access B", Sys().fs->Access("SRV/SYS:B.DAT", 0) != 0);
    note("FindFirst", Sys().fs->FindFirst("SRV/SYS:*.DAT", 0, &rec) != 0);
    // Both A.DAT and B.DAT match the pattern, so without a fault there is a second entry to find.
    note("FindNext", Sys().fs->FindNext(&rec) != 0);
    note("Close A", Sys().fs->Close(a) != 0);
    note("Close B", Sys().fs->Close(b) != 0);
    EXPECT_EQ(failed, c.failed);
    // Equal numbers show that each failure came from the fault and not from the file system below.
    EXPECT_EQ(faults_.fs->fired(), static_cast<int>(c.failed.size()));
    // A failed close still released the file.
    faults_.fs->Disarm();
    // Needs the Disarm before it: a sticky fault for every kind of call would fail these opens
    // too.
    for (const char* path : {"SRV/SYS:A.DAT", "SRV/SYS:B.DAT"}) {
      int fd = Sys().fs->Open(path, 0x8002, kSH_DENYRW, 0);
      EXPECT_GE(fd, 0) << path;
      Sys().fs->Close(fd);
    }
  }
  // The count is of the calls the fault picks, failed or not.
  int a = Create("SRV/SYS:A.DAT");
  faults_.fs->Arm(FsFault(Fault::kENOSPC, 2, FsOp::kWrite).On(PathContains("A.DAT")));
  // Writes 1, 3 and 4 pass and 2 fails, which leaves three bytes in the file.
  for (int i = 0; i < 4; ++i) Sys().fs->Write(a, "x", 1);
  Sys().fs->Close(a);
  EXPECT_EQ(faults_.fs->matched(), 4);
  EXPECT_EQ(faults_.fs->fired(), 1);
  EXPECT_EQ(Get("A.DAT"), "xxx");
}

TEST_F(FaultInjectionTest, NetWareCopiesThroughTheFaultyHandlesAndCanFail) {
  std::ofstream(root_ + "/SRV/SYS/SRC.DAT", std::ios::binary) << "0123456789";
  int src = Sys().fs->Open("SRV/SYS:SRC.DAT", 0x8000, kSH_DENYNO, 0);
  int dst = Create("SRV/SYS:DST.DAT");
  uint32_t copied = 0;
  EXPECT_EQ(Sys().netware->FileServerFileCopy(src, dst, 0, 0, 10, &copied), 0);
  EXPECT_EQ(copied, 10u);
  faults_.netware->Arm(FaultyNetWare::CopyFault::kFail);
  EXPECT_NE(Sys().netware->FileServerFileCopy(src, dst, 0, 0, 10, &copied), 0);
  // copied still held 10 from the first copy, so the failing call must have set it to 0.
  EXPECT_EQ(copied, 0u);
  Sys().fs->Close(dst);
  // Creating the file again empties it, so the "01234" read at the end can only come from the
  // short copy.
  dst = Create("SRV/SYS:DST.DAT");
  faults_.netware->Arm(FaultyNetWare::CopyFault::kShortSilent);
  // The short copy reports success; only copied tells that 5 of the 10 bytes arrived.
  EXPECT_EQ(Sys().netware->FileServerFileCopy(src, dst, 0, 0, 10, &copied), 0);
  EXPECT_EQ(copied, 5u);
  // Counts the failed and the short copy too, and is not reset by Arm.
  EXPECT_EQ(faults_.netware->copies(), 3);
  Sys().fs->Close(src);
  Sys().fs->Close(dst);
  EXPECT_EQ(Get("DST.DAT"), "01234");
}

TEST_F(FaultInjectionTest, MemoryRequestsFailByNumberOrSize) {
  // Allocate and GlobalAlloc share one count: the Allocate is request 1, the first GlobalAlloc is
  // request 2 and fails, and the next one passes.
  faults_.windows->FailNth(2);
  void* a = Sys().windows->Allocate(16);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(Sys().windows->GlobalAlloc(kGMEM_MOVEABLE, 16), 0u);
  uint32_t h = Sys().windows->GlobalAlloc(kGMEM_MOVEABLE, 16);
  EXPECT_NE(h, 0u);
  // The limit itself is still granted: 1001 bytes fail and 1000 pass.
  faults_.windows->FailAbove(1000);
  EXPECT_EQ(Sys().windows->Allocate(1001), nullptr);
  void* b = Sys().windows->Allocate(1000);
  EXPECT_NE(b, nullptr);
  // One failure by number and one by size; both counters run on when the rule changes.
  EXPECT_EQ(faults_.windows->fired(), 2);
  EXPECT_EQ(faults_.windows->requests(), 5);
  Sys().windows->Release(a);
  Sys().windows->Release(b);
  Sys().windows->GlobalFree(h);
}

}  // namespace
}  // namespace zvmig::testing
