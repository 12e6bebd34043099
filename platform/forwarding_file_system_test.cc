/*
 * Checks that the forwarding layers pass calls on unaltered, with a mock standing where the real
 * target would be. Each test creates a strict mock, keeps a reference to it, moves it into a
 * layer, states what the mock expects and answers, and only then calls the layer and compares
 * results. Expectations have to be set before the calls they describe. Because the layer owns the
 * mock, a call that never arrived is reported when the layer is destroyed at the end of the test.
 * No sequence is declared, so the order of arrival is not checked.
 */
#include "platform/forwarding_file_system.h"
#include "platform/forwarding_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zvmig {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrEq;

// The override on each mocked method makes the compiler refuse a signature that differs from the
// one in FileSystem, so a changed interface shows up here before a test runs.
class MockFileSystem : public FileSystem {
 public:
  MOCK_METHOD(int, Open, (const char*, int, int, int), (override));
  MOCK_METHOD(int, Read, (int, void*, uint32_t), (override));
  MOCK_METHOD(int, Write, (int, const void*, uint32_t), (override));
  MOCK_METHOD(int64_t, Seek, (int, int64_t, int), (override));
  MOCK_METHOD(int64_t, Length, (int), (override));
  MOCK_METHOD(int, Close, (int), (override));
  MOCK_METHOD(int, Commit, (int), (override));
  MOCK_METHOD(int, CloseCommitted, (int), (override));
  MOCK_METHOD(int, FindFirst, (const char*, unsigned, FindRecord*), (override));
  MOCK_METHOD(int, FindNext, (FindRecord*), (override));
  MOCK_METHOD(int, Access, (const char*, int), (override));
  MOCK_METHOD(int, MakeDir, (const char*), (override));
  MOCK_METHOD(int, Remove, (const char*), (override));
  MOCK_METHOD(int, SetAttributes, (const char*, unsigned), (override));
  MOCK_METHOD(int, GetAttributes, (const char*, unsigned*), (override));
  MOCK_METHOD(int, LastError, (), (override));
  MOCK_METHOD(void, SetLastError, (int), (override));
  MOCK_METHOD(int, HostDescriptor, (int), (override));
  MOCK_METHOD(bool, HostPath, (const char*, std::string*), (override));
  MOCK_METHOD(void, SetSkippedNameObserver, (SkippedNameObserver), (override));
};

// Every call reaches the target once, with the caller's arguments, and its answer comes back.
TEST(ForwardingFileSystemTest, EveryCallReachesTheTargetWithItsArgumentsAndAnswer) {
  // StrictMock turns a call to a mocked method without an expectation into a failure, so a layer
  // that makes an extra call to the target is caught.
  auto owned = std::make_unique<::testing::StrictMock<MockFileSystem>>();
  // Taken before the move, which leaves owned null. The mock itself stays at the same address, so
  // m is valid for as long as fs lives.
  MockFileSystem& m = *owned;
  ForwardingFileSystem fs(std::move(owned));
  ASSERT_EQ(fs.target(), &m);

  char buffer[8] = "abcdefg";
  FindRecord rec;
  unsigned attrib = 0;
  std::string host;
  std::string observed;

  // StrEq compares the text; a bare literal here would compare the pointers instead.
  EXPECT_CALL(m, Open(StrEq("SYS:A"), kO_RDWR, kSH_DENYWR, kS_IWRITE)).WillOnce(Return(5));
  // Fewer bytes than asked for (6 of 7, and 2 of 3 for the write below), so a layer that answered
  // with the requested count would fail. The buffer is matched by address, which rules out a copy
  // in between.
  EXPECT_CALL(m, Read(5, buffer, 7u)).WillOnce(Return(6));
  EXPECT_CALL(m, Write(5, buffer, 3u)).WillOnce(Return(2));
  // 1 << 33 needs more than 32 bits: narrowed to a 32-bit int on the way back it would become 0.
  // The negative offset checks that the sign survives as well.
  EXPECT_CALL(m, Seek(5, -4, kSEEK_END)).WillOnce(Return(int64_t{1} << 33));
  EXPECT_CALL(m, Length(5)).WillOnce(Return(int64_t{77}));
  // Close, Commit and CloseCommitted take the same argument type, so each gets its own descriptor
  // (5, 6, 7). A Close forwarded to Commit by mistake would arrive as Commit(5) and match nothing,
  // although both answer -1.
  EXPECT_CALL(m, Close(5)).WillOnce(Return(-1));
  EXPECT_CALL(m, Commit(6)).WillOnce(Return(-1));
  EXPECT_CALL(m, CloseCommitted(7)).WillOnce(Return(0));
  // Some calls answer with an error code and others with -1; the layer has to return either one
  // untranslated.
  EXPECT_CALL(m, FindFirst(StrEq("SYS:*.*"), 0x16u, &rec)).WillOnce(Return(kENOENT));
  EXPECT_CALL(m, FindNext(&rec)).WillOnce(Return(0));
  EXPECT_CALL(m, Access(StrEq("SYS:B"), 2)).WillOnce(Return(-1));
  EXPECT_CALL(m, MakeDir(StrEq("SYS:D"))).WillOnce(Return(0));
  EXPECT_CALL(m, Remove(StrEq("SYS:C"))).WillOnce(Return(-1));
  EXPECT_CALL(m, SetAttributes(StrEq("SYS:E"), 0x02u)).WillOnce(Return(kEACCES));
  // The argument index of SetArgPointee counts from 0, so 0x21 is written through the second
  // argument. attrib starts at 0, so finding 0x21 in it later shows that the caller's own pointer
  // reached the target.
  EXPECT_CALL(m, GetAttributes(StrEq("SYS:F"), &attrib))
      .WillOnce(DoAll(SetArgPointee<1>(0x21u), Return(0)));
  EXPECT_CALL(m, LastError()).WillOnce(Return(kEMFILE));
  // With neither Times nor an action, gMock expects exactly one call, which is all there is to
  // check for a void method.
  EXPECT_CALL(m, SetLastError(kENOSPC));
  EXPECT_CALL(m, HostDescriptor(5)).WillOnce(Return(12));
  EXPECT_CALL(m, HostPath(StrEq("SYS:G"), &host))
      .WillOnce(DoAll(SetArgPointee<1>(std::string("/srv/sys/G")), Return(true)));
  // A callable cannot be compared with another, hence the wildcard. The mock calls what it
  // received instead, and the path recorded by the test's lambda shows that it was the caller's
  // observer.
  EXPECT_CALL(m, SetSkippedNameObserver(_)).WillOnce([](FileSystem::SkippedNameObserver observer) {
    observer("/srv/x", "hidden");
  });

  EXPECT_EQ(fs.Open("SYS:A", kO_RDWR, kSH_DENYWR, kS_IWRITE), 5);
  EXPECT_EQ(fs.Read(5, buffer, 7), 6);
  EXPECT_EQ(fs.Write(5, buffer, 3), 2);
  EXPECT_EQ(fs.Seek(5, -4, kSEEK_END), int64_t{1} << 33);
  EXPECT_EQ(fs.Length(5), 77);
  EXPECT_EQ(fs.Close(5), -1);
  EXPECT_EQ(fs.Commit(6), -1);
  EXPECT_EQ(fs.CloseCommitted(7), 0);
  EXPECT_EQ(fs.FindFirst("SYS:*.*", 0x16, &rec), kENOENT);
  EXPECT_EQ(fs.FindNext(&rec), 0);
  EXPECT_EQ(fs.Access("SYS:B", 2), -1);
  EXPECT_EQ(fs.MakeDir("SYS:D"), 0);
  EXPECT_EQ(fs.Remove("SYS:C"), -1);
  EXPECT_EQ(fs.SetAttributes("SYS:E", 0x02), kEACCES);
  EXPECT_EQ(fs.GetAttributes("SYS:F", &attrib), 0);
  EXPECT_EQ(attrib, 0x21u);
  EXPECT_EQ(fs.LastError(), kEMFILE);
  fs.SetLastError(kENOSPC);
  EXPECT_EQ(fs.HostDescriptor(5), 12);
  EXPECT_TRUE(fs.HostPath("SYS:G", &host));
  EXPECT_EQ(host, "/srv/sys/G");
  // The mock runs the observer inside this call, so observed is already filled when the next line
  // reads it.
  fs.SetSkippedNameObserver([&](const std::string& path, const char*) { observed = path; });
  EXPECT_EQ(observed, "/srv/x");
}

class MockNetWare : public NetWare {
 public:
  MOCK_METHOD(uint16_t, GetConnectionID, (const char*, int, uint16_t*), (override));
  // The last parameter is uint8_t info[36] in the forwarding class; an array parameter is really a
  // pointer, so this signature is the same.
  MOCK_METHOD(uint16_t, ScanFileInformation,
              (uint16_t, uint8_t, const char*, uint8_t, int16_t*, uint8_t*), (override));
  MOCK_METHOD(uint16_t, FileServerFileCopy, (int, int, uint32_t, uint32_t, uint32_t, uint32_t*),
              (override));
  MOCK_METHOD(uint16_t, GetObjectID, (uint16_t, const char*, uint16_t, uint32_t*), (override));
};

class MockWindowsServices : public WindowsServices {
 public:
  MOCK_METHOD(int, GetPrivateProfileString,
              (const char*, const char*, const char*, char*, int, const char*), (override));
  MOCK_METHOD(int, GetWindowsDirectory, (char*, int), (override));
  MOCK_METHOD(int, LoadString, (unsigned, char*, int), (override));
  MOCK_METHOD(uint32_t, GlobalAlloc, (unsigned, uint32_t), (override));
  MOCK_METHOD(void*, GlobalLock, (uint32_t), (override));
  MOCK_METHOD(bool, GlobalUnlock, (uint32_t), (override));
  MOCK_METHOD(uint32_t, GlobalFree, (uint32_t), (override));
  MOCK_METHOD(void*, Allocate, (size_t), (override));
  MOCK_METHOD(void, Release, (void*), (override));
};

// Covers both service layers in one test, with a separate mock for each.
TEST(ForwardingServicesTest, EveryCallReachesTheTargetWithItsArgumentsAndAnswer) {
  auto ownedNet = std::make_unique<::testing::StrictMock<MockNetWare>>();
  MockNetWare& n = *ownedNet;
  ForwardingNetWare net(std::move(ownedNet));
  ASSERT_EQ(net.target(), &n);
  uint16_t conn = 0;
  int16_t iter = -1;
  uint8_t info[36] = {};
  uint32_t copied = 0, id = 0;
  // 0x8801 has its top bit set: passed through a signed 16-bit type it would come back as -30719
  // instead of 34817.
  EXPECT_CALL(n, GetConnectionID(StrEq("SRV"), 1, &conn)).WillOnce(Return(0x8801));
  EXPECT_CALL(n, ScanFileInformation(2, 3, StrEq("SYS:A"), 6, &iter, info)).WillOnce(Return(7));
  // Neighbouring parameters of one type get different values (4 and 5, then 10, 20 and 30),
  // because swapped arguments would still compile.
  EXPECT_CALL(n, FileServerFileCopy(4, 5, 10u, 20u, 30u, &copied)).WillOnce(Return(0x89));
  EXPECT_CALL(n, GetObjectID(2, StrEq("JOE"), 0x0100, &id)).WillOnce(Return(0x96));
  EXPECT_EQ(net.GetConnectionID("SRV", 1, &conn), 0x8801);
  EXPECT_EQ(net.ScanFileInformation(2, 3, "SYS:A", 6, &iter, info), 7);
  EXPECT_EQ(net.FileServerFileCopy(4, 5, 10, 20, 30, &copied), 0x89);
  EXPECT_EQ(net.GetObjectID(2, "JOE", 0x0100, &id), 0x96);

  auto ownedWin = std::make_unique<::testing::StrictMock<MockWindowsServices>>();
  MockWindowsServices& w = *ownedWin;
  ForwardingWindowsServices win(std::move(ownedWin));
  ASSERT_EQ(win.target(), &w);
  char out[16];
  // Only the address of block is used, as a recognisable pointer to return. Nothing is written
  // through it, so it need not have the 64 or 48 bytes asked for.
  int block = 0;
  EXPECT_CALL(w,
              GetPrivateProfileString(StrEq("S"), StrEq("K"), StrEq("D"), out, 16, StrEq("A.INI")))
      .WillOnce(Return(3));
  EXPECT_CALL(w, GetWindowsDirectory(out, 16)).WillOnce(Return(10));
  EXPECT_CALL(w, LoadString(408u, out, 16)).WillOnce(Return(12));
  EXPECT_CALL(w, GlobalAlloc(kGMEM_ZEROINIT, 64u)).WillOnce(Return(9u));
  EXPECT_CALL(w, GlobalLock(9u)).WillOnce(Return(&block));
  EXPECT_CALL(w, GlobalUnlock(9u)).WillOnce(Return(true));
  // 0 is also what gMock returns by default for this type, so it is the expectation, not the
  // compared value, that proves the call arrived.
  EXPECT_CALL(w, GlobalFree(9u)).WillOnce(Return(0u));
  EXPECT_CALL(w, Allocate(size_t{48})).WillOnce(Return(&block));
  EXPECT_CALL(w, Release(&block));
  EXPECT_EQ(win.GetPrivateProfileString("S", "K", "D", out, 16, "A.INI"), 3);
  EXPECT_EQ(win.GetWindowsDirectory(out, 16), 10);
  EXPECT_EQ(win.LoadString(408, out, 16), 12);
  EXPECT_EQ(win.GlobalAlloc(kGMEM_ZEROINIT, 64), 9u);
  EXPECT_EQ(win.GlobalLock(9), &block);
  EXPECT_TRUE(win.GlobalUnlock(9));
  EXPECT_EQ(win.GlobalFree(9), 0u);
  EXPECT_EQ(win.Allocate(48), &block);
  // There is no result to compare; the expectation on Release is verified when win destroys its
  // mock.
  win.Release(&block);
}

}  // namespace
}  // namespace zvmig
