#include "platform/win_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zvmig {
namespace {

struct FormatCase {
  std::string got;
  const char* want;
};

TEST(WinFormatTest, PlaceholdersFollowTheSixteenBitRules) {
  const char* nullText = nullptr;
  FormatCase cases[] = {
      {WinFormatText("%X", -7), "FFF9"},
      {WinFormatText("%x", 0x1ABCD), "abcd"},
      {WinFormatText("%d", 65535), "-1"},
      {WinFormatText("%i", 32768), "-32768"},
      {WinFormatText("%u", -1), "65535"},
      {WinFormatText("%lX", -7), "FFFFFFF9"},
      {WinFormatText("%lx", 0x1F00AL), "1f00a"},
      {WinFormatText("%ld", 65535), "65535"},
      {WinFormatText("%ld", int64_t{0xFFFFFFFF}), "-1"},
      {WinFormatText("%lu", -1), "4294967295"},
      {WinFormatText("%04X.EVT", 18), "0012.EVT"},
      {WinFormatText("[%5d]", -42), "[  -42]"},
      {WinFormatText("[%05d]", -42), "[-0042]"},
      {WinFormatText("[%-5d]", 42), "[42   ]"},
      {WinFormatText("[%.3d]", 7), "[007]"},
      {WinFormatText("%#x", 255), "0xff"},
      {WinFormatText("[%s]", "abc"), "[abc]"},
      {WinFormatText("[%s]", nullText), "[(null)]"},
      {WinFormatText("[%.2s]", "abcdef"), "[ab]"},
      {WinFormatText("[%6s]", "ab"), "[    ab]"},
      {WinFormatText("[%-6s]", "ab"), "[ab    ]"},
      {WinFormatText("%c%c", 'o', 'k'), "ok"},
      {WinFormatText("100%%"), "100%"},
      {WinFormatText("%y %q"), "%y %q"},
      {WinFormatText("end %"), "end %"},
      {WinFormatText("%d/%s/%lX"), "0/(null)/0"},
      {WinFormatText("%s=%d", "n", 3, "extra"), "n=3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WinFormatTest, BufferBoundsAndCutReporting) {
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(WinFormat(buf, sizeof buf, "%s-%d", "abcdef", 12), 9u);  // cut: 9 >= 8
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(WinFormat(buf, sizeof buf, "%s", "1234567"), 7u);  // fits exactly
  EXPECT_STREQ(buf, "1234567");
  char one[1] = {'z'};
  EXPECT_EQ(WinFormat(one, 1, "abc"), 3u);
  EXPECT_EQ(one[0], '\0');
  char untouched = 'z';
  EXPECT_EQ(WinFormat(&untouched, 0, "abc"), 3u);
  EXPECT_EQ(untouched, 'z');
}

TEST(WinFormatTest, HugeWidthIsCapped) {
  EXPECT_EQ(WinFormatText("%999999999d", 1).size(), 1024u);
}

TEST(AnsiUpperTest, UpperCasesWindows1252Letters) {
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"abc.ema xyz", "ABC.EMA XYZ"},
      {"\xE0\xE9\xF6\xFE", "\xC0\xC9\xD6\xDE"},  // accented small letters
      {"\xF7\xDF\xB5", "\xF7\xDF\xB5"},          // division sign, sharp s, micro: unchanged
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},  // s/z caron, oe, y diaeresis
      {"ABC\xC0 09_", "ABC\xC0 09_"},            // already capital
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    AnsiUpper(s);
    EXPECT_EQ(s, c.want);
    std::string buf = c.in;
    EXPECT_EQ(AnsiUpper(buf.data()), buf.data());
    EXPECT_EQ(buf, c.want);
  }
}

}  // namespace
}  // namespace zvmig
