/*
 * Checks the bounded print, its escaping variant and the Windows-1252 upper-casing through their
 * public functions. Tables pair a finished result with the text wanted and are then compared row
 * by row. The escaping print is measured in two ways: against fixed texts, and against the plain
 * print given values that a simple byte-by-byte escaper has already rewritten. The second way
 * compares return values and whole buffers, so a difference in length, cutting or stray writes
 * shows up as well as one in the text.
 */
#include "platform/win_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace zvmig {
namespace {

struct FormatCase {
  // Holds its own copy of the result, since a row outlives the call that made it; the wanted text
  // is a literal, so a pointer is enough.
  std::string got;
  const char* want;
};

TEST(WinFormatTest, PlaceholdersFollowTheSixteenBitRules) {
  // The variable gives the null a type. A bare nullptr would fit the const char* and the char*
  // constructor of FmtArg equally well and would not compile.
  const char* nullText = nullptr;
  // Every integer travels as 64 bits and the placeholder decides how many count. For -7 the low 16
  // bits are 65536 - 7 = 65529, hence FFF9, while the l form keeps 32 bits and gives FFFFFFF9. In
  // the same way 0x1ABCD loses its leading 1, and 32768 has only the sign bit set and reads as
  // -32768. The last rows fix the odd inputs: unknown placeholders stay as written, a lone % at
  // the end is kept, and surplus values are ignored.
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
  // The filling leaves no zero in the buffer, so the comparison below succeeds only if the call
  // writes the terminator itself.
  std::memset(buf, 'z', sizeof buf);
  // The full text abcdef-12 has 9 characters; 7 of them and the zero fill the 8 bytes.
  EXPECT_EQ(WinFormat(buf, sizeof buf, "%s-%d", "abcdef", 12), 9u);  // cut: 9 >= 8
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(WinFormat(buf, sizeof buf, "%s", "1234567"), 7u);  // fits exactly
  EXPECT_STREQ(buf, "1234567");
  char one[1] = {'z'};
  EXPECT_EQ(WinFormat(one, 1, "abc"), 3u);
  EXPECT_EQ(one[0], '\0');
  // With size 0 not even a terminator may be stored, yet the length of the whole text is still
  // returned.
  char untouched = 'z';
  EXPECT_EQ(WinFormat(&untouched, 0, "abc"), 3u);
  EXPECT_EQ(untouched, 'z');
}

TEST(WinFormatTest, HugeWidthIsCapped) {
  // The cap covers the whole field, with the digit counted in it: 1023 characters of padding and
  // the 1.
  EXPECT_EQ(WinFormatText("%999999999d", 1).size(), 1024u);
}

// The visible print of each value written byte by byte: control bytes (below 0x20, DEL) as
// \xNN, the rest as it is.
std::string EscapedByHand(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // The unsigned type matters where char is signed: 0x80 to 0xFF would be negative there, pass
    // the test for being below 0x20 and be escaped.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      // Room for the backslash, the x, two digits and the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(WinFormatTest, VisiblePrintIsThePrintOfTheEscapedValues) {
  const std::string longText = std::string(300, 'p') + "\x01" + std::string(200, 'q') + "\n";
  const std::string manyControls = std::string(130, '\x1F') + "tail\x7F";
  std::string everyByte;  // each byte but zero, at every place of an eight-byte word
  for (int shift = 0; shift < 8; ++shift) {
    everyByte += std::string(static_cast<size_t>(shift), '=');
    for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  }
  const char* texts[] = {
      "",
      "plain",
      "a\nb",
      "\x01",
      "\x7F\x7E\x80\xFF",
      "\tlead and trail\r",
      "F:\\OLD\\USER\\A.FXD",
      longText.c_str(),
      manyControls.c_str(),
      "abcdefg\x7Fhijklmnop\x1Fqrstuvw ",
      "\x9F\xA0\xE0\xFF\x20\x21\x7E\x80 ~!",
      everyByte.c_str(),
  };
  const char* formats[] = {
      "%s",
      "  [%s]",
      "[%s|%s]",
      "%s\n%s and %d",
      "[%.0s][%.1s][%.2s][%.5s]",
      "[%8s][%-8s][%08s]",
      "[%10.3s][%-6.6s][%.300s]",
      "%c%s%% %lX %s",
      "%q%s%",
      "%s %s %s",  // one value short: the last prints as (null)
  };
  // The small sizes cut inside or beside a four-character escape, 0 and 1 leave no room for text,
  // and 8192 is more than the longest result needs.
  const size_t sizes[] = {0, 1, 2, 5, 6, 7, 64, 500, 8192};
  const char* nullText = nullptr;
  for (const char* format : formats) {
    for (size_t first = 0; first < std::size(texts); ++first) {
      // Three places further on, wrapping at the end, so the two values of a print are never the
      // same entry.
      const char* second = texts[(first + 3) % std::size(texts)];
      const FmtArg raw[] = {texts[first], second, 0x0A, 0x7F};
      // FmtArg keeps only the pointer, so these strings must live as long as the argument arrays
      // built from them.
      const std::string a = EscapedByHand(texts[first]);
      const std::string b = EscapedByHand(second);
      const FmtArg escaped[] = {a.c_str(), b.c_str(), 0x0A, 0x7F};
      // %c prints its character as it is in both; a null text is "(null)" in both.
      const FmtArg withNull[] = {nullText, texts[first]};
      const FmtArg withNullEscaped[] = {nullText, a.c_str()};
      for (size_t size : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << format << ", text " << first << ", size " << size);
        // Both buffers start with the same filling and are compared in full, so a byte written
        // after the terminator of a short text is noticed too.
        std::string want(size + 1, 'z'), got(size + 1, 'z');
        EXPECT_EQ(WinFormatVisibleV(got.data(), size, format, raw, 3),
                  WinFormatV(want.data(), size, format, escaped, 3));
        EXPECT_EQ(got, want);  // stored bytes, terminator and the untouched byte past the end
        std::string wantNull(size + 1, 'z'), gotNull(size + 1, 'z');
        EXPECT_EQ(WinFormatVisibleV(gotNull.data(), size, format, withNull, 2),
                  WinFormatV(wantNull.data(), size, format, withNullEscaped, 2));
        EXPECT_EQ(gotNull, wantNull);
      }
    }
  }
}

TEST(WinFormatTest, VisiblePrintCountsTheEscapesInItsFields) {
  char buf[64];
  // Every call reuses buf, so the result is returned as a copy. Comparing the length with strlen
  // holds only because each text used here fits into 64 bytes.
  auto visible = [&buf](const char* format, const char* text) {
    const FmtArg args[] = {text};
    const size_t n = WinFormatVisibleV(buf, sizeof buf, format, args, 1);
    EXPECT_EQ(n, std::strlen(buf));
    return std::string(buf);
  };
  // One control byte counts as four characters. A width of 6 therefore adds two fillers to \x01,
  // and a precision of 3 stops after \x0, in the middle of the escape.
  FormatCase fields[] = {
      {visible("[%s]", "a\nb"), "[a\\x0Ab]"},         {visible("[%.3s]", "\x01z"), "[\\x0]"},
      {visible("[%.5s]", "\x01z"), "[\\x01z]"},       {visible("[%6s]", "\x01"), "[  \\x01]"},
      {visible("[%-6s]", "\x7F"), "[\\x7F  ]"},       {visible("[%06s]", "\x1B"), "[00\\x1B]"},
      {visible("line\n%s\n", "\r"), "line\n\\x0D\n"}, {visible("%s", "\x80\xFF~"), "\x80\xFF~"},
  };
  for (const auto& c : fields) EXPECT_EQ(c.got, c.want);
  // Cut inside an escape: the stored part ends where the buffer does, the length is whole.
  char small[4];
  // Two control bytes make 8 characters, of which the small buffer takes three. With the angle
  // brackets the length is 10, and a null buffer is allowed because its size is 0.
  const FmtArg args[] = {"\x01\x02"};
  EXPECT_EQ(WinFormatVisibleV(small, sizeof small, "%s", args, 1), 8u);
  EXPECT_STREQ(small, "\\x0");
  EXPECT_EQ(WinFormatVisibleV(nullptr, 0, "<%s>", args, 1), 10u);
}

// Values are looked through several bytes at a time: a control byte is found at every place of
// every length, and bytes next to the control range (space, '~', 0x80, 0xFF) never are.
TEST(WinFormatTest, VisiblePrintFindsAControlByteAtEveryPlace) {
  const char near[] = {' ', '~', '\x80', '\xFF', '!'};
  for (size_t n = 1; n <= 40; ++n) {
    std::string plain(n, 'a');
    // Adding n shifts the pattern with the length, so a given place meets different harmless bytes
    // from one length to the next.
    for (size_t i = 0; i < n; ++i) plain[i] = near[(i + n) % sizeof near];
    std::vector<std::string> texts = {plain};
    for (size_t at = 0; at < n; ++at) {
      // Both ends of the low range, DEL, and a newline from the middle, each placed alone so that
      // no other control byte can hide a miss.
      for (char c : {'\x01', '\x1F', '\x7F', '\n'}) {
        std::string text = plain;
        text[at] = c;
        texts.push_back(text);
      }
    }
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message() << "length " << n << ": " << EscapedByHand(text.c_str()));
      const FmtArg args[] = {text.c_str()};
      char out[256];
      const size_t got = WinFormatVisibleV(out, sizeof out, "%s", args, 1);
      EXPECT_EQ(std::string(out), EscapedByHand(text.c_str()));
      EXPECT_EQ(got, std::strlen(out));
    }
  }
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
    // The call changes its argument, so each overload works on a fresh copy of the input.
    std::string s = c.in;
    AnsiUpper(s);
    EXPECT_EQ(s, c.want);
    std::string buf = c.in;
    // Compares addresses, not texts: the pointer overload must return the very pointer it was
    // given.
    EXPECT_EQ(AnsiUpper(buf.data()), buf.data());
    EXPECT_EQ(buf, c.want);
  }
}

}  // namespace
}  // namespace zvmig
