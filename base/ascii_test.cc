#include "base/ascii.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/coding.h"

namespace zvmig {
namespace {

TEST(AsciiTest, FoldsOnlyLowerCaseLetters) {
  // Bytes of Windows-1252 letters, digits and punctuation are names' own bytes: only a-z fold.
  const std::string text = "az AZ 09 _~{} \xE4\xFC\xFF";
  EXPECT_EQ(AsciiUpperCopy(text), "AZ AZ 09 _~{} \xE4\xFC\xFF");
  EXPECT_EQ(AsciiUpper('`'), '`');  // the bytes just outside a-z
  EXPECT_EQ(AsciiUpper('{'), '{');
}

TEST(AsciiTest, EqualNoCase) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"sys", "SYS", true},        {"Fax.Ird", "FAX.IRD", true}, {"", "", true},
      {"SYS", "SYS2", false},       // a prefix is not equal
      {"\xE4", "\xC4", false},      // accented letters are not folded
      {"A\0B"sv, "A\0C"sv, false},  // the length, not a terminator, ends the compare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a));
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.equal);
  }
}

TEST(CodingTest, LittleEndianRoundTrip) {
  uint8_t bytes[4] = {};
  EncodeFixed32(bytes, 0x12345678u);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_EQ(DecodeFixed32(bytes), 0x12345678u);
  EncodeFixed16(bytes, 0xFFFE);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(DecodeFixed16(bytes), 0xFFFE);
  EncodeFixed32(bytes, 0x80000001u);  // the top byte's bit does not sign-extend
  EXPECT_EQ(DecodeFixed32(reinterpret_cast<const char*>(bytes)), 0x80000001u);
}

}  // namespace
}  // namespace zvmig
