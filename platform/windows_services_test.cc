/*
 * Runs the host services against a temporary installation whose folder c plays drive C. A small
 * file system maps drive paths into that folder, and the fixture joins the two to the services
 * under test. Profile tests first write a file there, then query it by its workstation name, with
 * guard bytes behind the buffer to catch overruns. The remaining tests need no files: they check
 * the directory, the string table and the life of memory blocks.
 */
#include "platform/windows_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/forwarding_file_system.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::TestInstallation;

// Maps "C:\..." (either slash) onto the installation's folder c/; nothing else maps (the file
// system underneath has no mapping at all). Only HostPath is used by the Windows services.
class DriveCFileSystem : public ForwardingFileSystem {
 public:
  explicit DriveCFileSystem(std::string root)
      : ForwardingFileSystem(MakeHostFileSystem(WorkstationConfig{})), root_(std::move(root)) {}
  bool HostPath(const char* path, std::string* hostPath) override {
    std::string p = path;
    // The length is tested first, so p[1] is read only when it exists. A bare name without a drive
    // is refused, so such a name works only if the services have put the Windows directory in
    // front.
    if (p.size() < 2 || (p[0] != 'C' && p[0] != 'c') || p[1] != ':') return false;
    // After the slashes are turned, dropping the two drive characters makes C:\OTHER\X.INI into
    // /c/OTHER/X.INI below the root.
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    *hostPath = root_ + "/c" + p.substr(2);
    return true;
  }

 private:
  std::string root_;
};

class WindowsServicesTest : public ::testing::Test {
 protected:
  WindowsServicesTest() : fs_(inst_.root()), win_("C:\\WINDOWS", &fs_) {}

  std::string Profile(const char* section, const char* key, const char* def, int size,
                      const char* file, int* count) {
    // Four spare bytes follow the size reported to the call; the first of them must still hold its
    // mark afterwards.
    std::string buf(static_cast<size_t>(size) + 4, '#');
    *count = win_.GetPrivateProfileString(section, key, def, buf.data(), size, file);
    EXPECT_EQ(buf[static_cast<size_t>(size)], '#') << "written past the buffer";
    // Built from the count rather than up to the first zero, so name lists keep the zeros between
    // their names.
    return std::string(buf.data(), static_cast<size_t>(*count));
  }

  // The order of these members matters: fs_ needs the root of inst_, and win_ keeps a pointer to
  // fs_. They are built from top to bottom and destroyed in reverse.
  TestInstallation inst_;
  DriveCFileSystem fs_;
  HostWindowsServices win_;
};

TEST_F(WindowsServicesTest, PrivateProfileStrings) {
  // The two sections differ only in case, so Later can be reached only by a search that wrongly
  // goes on to the second. InstDeb has quotes and blanks around its value, and Long has 8
  // characters, which just fit into size 9.
  inst_.Write("c/WINDOWS/MORLCOMM.INI",
              "[Debug]\r\nInstDeb = \"verbose\"  \r\nLong=abcdefgh\r\n[DEBUG]\r\nLater=1\r\n");
  inst_.Write("c/OTHER/X.INI", "[s]\nk=other\n");
  struct {
    const char* section;
    const char* key;
    const char* def;
    int size;
    const char* file;
    const char* want;
  } cases[] = {
      {"DEBUG", "INSTDEB", "", 20, "MORLCOMM.INI", "verbose"},
      {"debug", "instdeb", "", 20, "MORLCOMM.INI", "verbose"},
      {"DEBUG", "LONG", "", 4, "MORLCOMM.INI", "abc"},  // N-1 characters
      {"DEBUG", "LONG", "", 9, "MORLCOMM.INI", "abcdefgh"},
      {"DEBUG", "LONG", "", 1, "MORLCOMM.INI", ""},
      {"DEBUG", "NONE", "dflt  \t", 20, "MORLCOMM.INI", "dflt"},  // default, blanks trimmed
      {"DEBUG", "NONE", "  lead", 20, "MORLCOMM.INI", "  lead"},
      {"DEBUG", "NONE", "default", 4, "MORLCOMM.INI", "def"},
      {"DEBUG", "NONE", nullptr, 20, "MORLCOMM.INI", ""},
      {"NONE", "INSTDEB", "d", 20, "MORLCOMM.INI", "d"},
      {"DEBUG", "INSTDEB", "d", 20, "MISSING.INI", "d"},
      {"DEBUG", "LATER", "d", 20, "MORLCOMM.INI", "d"},  // only the first [DEBUG] counts
      {"s", "k", "d", 20, "C:\\OTHER\\X.INI", "other"},  // a folder given: not the Windows dir
      {"s", "k", "d", 20, "C:/OTHER/X.INI", "other"},
      {"s", "k", "d", 20, "X.INI", "d"},
      {"s", "k", "d", 20, "Q:\\X.INI", "d"},  // maps onto nothing
  };
  for (const auto& c : cases) {
    int count = -1;
    std::string got = Profile(c.section, c.key, c.def, c.size, c.file, &count);
    EXPECT_EQ(got, c.want) << c.section << "/" << c.key << " in " << c.file;
  }
  // Size 0 must leave the buffer alone, without even a terminator.
  char untouched = 'z';
  EXPECT_EQ(win_.GetPrivateProfileString("DEBUG", "LONG", "", &untouched, 0, "MORLCOMM.INI"), 0);
  EXPECT_EQ(untouched, 'z');
}

TEST_F(WindowsServicesTest, NullKeyAndSectionListNames) {
  inst_.Write("c/WINDOWS/L.INI", "[a]\nx=1\nY=2\nX=3\n[b]\n[A]\nz=4\n");
  int count;
  // X repeats x and is dropped, so two names with their zeros make 4 characters. The explicit
  // length is needed because a plain literal would end at the first zero.
  EXPECT_EQ(Profile("a", nullptr, "", 20, "L.INI", &count), std::string("x\0Y\0", 4));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Profile(nullptr, nullptr, "", 20, "L.INI", &count), std::string("a\0b\0", 4));
  // Cut: size 5 leaves room for three characters and the two closing zeros.
  char buf[5];
  EXPECT_EQ(win_.GetPrivateProfileString("a", nullptr, "", buf, 5, "L.INI"), 3);
  EXPECT_EQ(std::string(buf, 5), std::string("x\0Y\0\0", 5));
  // Listing the keys of an unknown section gives an empty list, not the default.
  EXPECT_EQ(Profile("nosuch", nullptr, "dflt", 20, "L.INI", &count), "");
}

TEST_F(WindowsServicesTest, WindowsDirectory) {
  char buf[16];
  EXPECT_EQ(win_.GetWindowsDirectory(buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  EXPECT_EQ(win_.GetWindowsDirectory(buf, 11), 10);  // just fits
  // Puts a known text into the buffer, so that finding it empty proves the failed call cleared it.
  std::memcpy(buf, "junk", 5);
  EXPECT_EQ(win_.GetWindowsDirectory(buf, 10), 11);  // too small: the size needed
  EXPECT_STREQ(buf, "");
}

TEST_F(WindowsServicesTest, LoadStringFromTheStringTable) {
  char buf[64];
  EXPECT_EQ(win_.LoadString(406, buf, sizeof buf), 36);
  EXPECT_STREQ(buf, "Sorry, not enough memory to proceed.");
  // Size 5 leaves four characters and the terminator, and the count tells what was stored, not the
  // length of the full text.
  EXPECT_EQ(win_.LoadString(418, buf, 5), 4);
  EXPECT_STREQ(buf, "file");
  EXPECT_EQ(win_.LoadString(999, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(WindowsServicesTest, MovableMemory) {
  uint32_t h = win_.GlobalAlloc(kGMEM_MOVEABLE | kGMEM_ZEROINIT, 1000);
  ASSERT_NE(h, 0u);
  auto* p = static_cast<unsigned char*>(win_.GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  p[999] = 7;
  // A second lock returns the same address and only raises the count. The unlocks then take it
  // from 2 to 1 (true) and to 0 (false), and one more changes nothing.
  EXPECT_EQ(win_.GlobalLock(h), p);  // locked twice
  EXPECT_TRUE(win_.GlobalUnlock(h));
  EXPECT_FALSE(win_.GlobalUnlock(h));
  EXPECT_FALSE(win_.GlobalUnlock(h));  // not locked any more
  // A block of no bytes still needs a handle of its own and an address that can be locked.
  uint32_t other = win_.GlobalAlloc(kGMEM_MOVEABLE, 0);
  ASSERT_NE(other, 0u);
  EXPECT_NE(other, h);
  EXPECT_NE(win_.GlobalLock(other), nullptr);
  EXPECT_EQ(win_.GlobalFree(h), 0u);
  EXPECT_EQ(win_.GlobalLock(h), nullptr);
  EXPECT_EQ(win_.GlobalFree(h), h);  // already freed
  // This block is still locked from above; the lock does not stop the release.
  EXPECT_EQ(win_.GlobalFree(other), 0u);
  void* block = win_.Allocate(300);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 300);
  win_.Release(block);
}

}  // namespace
}  // namespace zvmig
