#include "platform/dos_attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace zvmig {
namespace {

// Hex text as bytes; "AA" stands for the attribute byte of the case.
std::string Bytes(std::string hex, unsigned attrib = 0) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t at = hex.find("AA"); at != std::string::npos; at = hex.find("AA", at + 2)) {
    hex[at] = kDigits[(attrib >> 4) & 0xF];
    hex[at + 1] = kDigits[attrib & 0xF];
  }
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Values as Samba writes and reads them (the version 5 one as Samba 4.17 wrote it; the older
// ones, laid out by hand, were read back through a real smbd with the attribute shown).
struct Form {
  const char* name;
  const char* hex;
  int version;
};
const Form kForms[] = {
    // Text "0x4\0" in front, then version, tag, attribute, ea size, size, allocation size,
    // create time, change time.
    {"v1",
     "30783400"
     "0100"
     "0100"
     "AA000000"
     "00000000"
     "0000000000000000"
     "0000000000000000"
     "1041ac1dec93dd01"
     "0000000000000000",
     1},
    // Empty text, pad bytes; flags, attribute, ea size, size, allocation, three times, a name.
    {"v2",
     "0000"
     "0200"
     "0200"
     "0000"
     "00000000"
     "AA000000"
     "00000000"
     "0000000000000000"
     "0000000000000000"
     "1041ac1dec93dd01"
     "0000000000000000"
     "0000000000000000"
     "00",
     2},
    // Text "0x22\0", pad; valid flags, attribute, ea size, size, allocation, create, change.
    {"v3",
     "3078323200"
     "00"
     "0300"
     "0300"
     "0000"
     "11000000"
     "AA000000"
     "00000000"
     "0000000000000000"
     "0000000000000000"
     "1041ac1dec93dd01"
     "0000000000000000",
     3},
    // Valid flags, attribute, inode time, create time.
    {"v4",
     "0000"
     "0400"
     "0400"
     "0000"
     "11000000"
     "AA000000"
     "0000000000000000"
     "1041ac1dec93dd01",
     4},
    // As Samba 4.17 writes it: valid flags (attribute, create time), attribute, create time.
    {"v5",
     "0000"
     "0500"
     "0500"
     "0000"
     "11000000"
     "AA000000"
     "1041ac1dec93dd01",
     5},
    // The attribute's valid bit clear: Samba shows the field all the same.
    {"v5 without valid bit",
     "0000"
     "0500"
     "0500"
     "0000"
     "10000000"
     "AA000000"
     "1041ac1dec93dd01",
     5},
};

TEST(DosAttribValue, EveryVersionGivesEveryAttribute) {
  for (const Form& f : kForms) {
    for (unsigned attrib : {0x00u, 0x01u, 0x02u, 0x04u, 0x20u, 0x27u, 0x10u | 0x02u}) {
      DosAttribValue v;
      ASSERT_TRUE(ParseDosAttrib(Bytes(f.hex, attrib), &v)) << f.name << " " << attrib;
      EXPECT_EQ(v.attrib, attrib) << f.name;
      EXPECT_EQ(v.version, f.version) << f.name;
    }
  }
}

TEST(DosAttribValue, TextFormWithAndWithoutTerminator) {
  struct Case {
    std::string value;
    uint32_t attrib;
  } cases[] = {
      {"0x22", 0x22}, {std::string("0x22\0", 5), 0x22}, {"0x4", 0x04},
      {"0X1", 0x01},  {std::string("0x2\0", 4), 0x02},  {"0x27 \n", 0x27},
  };
  for (const Case& c : cases) {
    DosAttribValue v;
    ASSERT_TRUE(ParseDosAttrib(c.value, &v)) << c.value;
    EXPECT_EQ(v.attrib, c.attrib) << c.value;
    EXPECT_EQ(v.version, 0) << c.value;
  }
}

TEST(DosAttribValue, UnreadableValuesAreRefused) {
  const std::string cases[] = {
      "",
      std::string("\0", 1),
      "22",
      "0x",
      "0xZZ",
      "0x123456789",
      Bytes("0000"
            "0600"
            "0600"
            "0000"
            "11000000"
            "22000000"
            "1041ac1dec93dd01"),  // no v6
      Bytes("0000"
            "0500"
            "0400"
            "0000"
            "11000000"
            "22000000"
            "1041ac1dec93dd01"),  // tag
      Bytes("0000"
            "0500"
            "0500"
            "0000"
            "11000000"
            "220000"),  // cut short
      Bytes("0000"
            "0300"
            "0300"
            "0000"
            "11000000"
            "22000000"
            "00000000"),  // cut short
      Bytes("0000"
            "05"),
  };
  for (const std::string& value : cases) {
    DosAttribValue v;
    EXPECT_FALSE(ParseDosAttrib(value, &v)) << ::testing::PrintToString(value);
    std::string out;
    EXPECT_FALSE(ReplaceDosAttrib(value, 0x02, &out)) << ::testing::PrintToString(value);
  }
}

TEST(DosAttribValue, LongValuesAreRead) {
  // Version 2 ends in a name of any length.
  std::string value = Bytes(kForms[1].hex, 0x06);
  value.pop_back();
  value += std::string(300, 'n') + std::string(1, '\0');
  DosAttribValue v;
  ASSERT_TRUE(ParseDosAttrib(value, &v));
  EXPECT_EQ(v.attrib, 0x06u);
  std::string out;
  ASSERT_TRUE(ReplaceDosAttrib(value, 0x01, &out));
  EXPECT_EQ(out.size(), value.size());
  EXPECT_EQ(out.substr(out.size() - 301), value.substr(value.size() - 301));
}

TEST(DosAttribValue, ReplacingChangesOnlyTheAttributeField) {
  for (const Form& f : kForms) {
    for (unsigned bits : {0x00u, 0x01u, 0x02u, 0x04u, 0x20u, 0x27u}) {
      // Bits outside read-only, hidden, system and archive stay as they were.
      std::string before = Bytes(f.hex, 0x80 | 0x04);
      std::string after;
      ASSERT_TRUE(ReplaceDosAttrib(before, bits, &after)) << f.name;
      DosAttribValue v;
      ASSERT_TRUE(ParseDosAttrib(after, &v)) << f.name;
      EXPECT_EQ(v.attrib, 0x80u | bits) << f.name;
      EXPECT_EQ(v.version, f.version) << f.name;
      // The create time and everything after the attribute are kept byte for byte.
      EXPECT_NE(after.find(Bytes("1041ac1dec93dd01")), std::string::npos) << f.name;
      EXPECT_EQ(after.substr(after.size() - 8), before.substr(before.size() - 8)) << f.name;
    }
  }
  // Version 5 with the valid bit clear gets it; its create time bit stays.
  std::string after;
  ASSERT_TRUE(ReplaceDosAttrib(Bytes(kForms[5].hex, 0), 0x02, &after));
  EXPECT_EQ(after, Bytes("0000"
                         "0500"
                         "0500"
                         "0000"
                         "11000000"
                         "02000000"
                         "1041ac1dec93dd01"));
  // Samba's own value, hidden: exactly the attribute byte changes.
  ASSERT_TRUE(ReplaceDosAttrib(Bytes(kForms[4].hex, 0x20), 0x22, &after));
  EXPECT_EQ(after, Bytes(kForms[4].hex, 0x22));
}

TEST(DosAttribValue, TextInFrontFollowsTheAttributeAndTheRecordKeepsItsAlignment) {
  // "0x4\0" becomes "0x27\0" and a pad byte: the record moves from offset 8 to 12.
  std::string after;
  ASSERT_TRUE(ReplaceDosAttrib(Bytes(kForms[0].hex, 0x04), 0x27, &after));
  EXPECT_EQ(after, Bytes("3078323700"
                         "00"
                         "0100"
                         "0100"
                         "0000"
                         "27000000"
                         "00000000"
                         "0000000000000000"
                         "0000000000000000"
                         "1041ac1dec93dd01"
                         "0000000000000000"));
  // And back: "0x0\0" puts it at offset 8 again.
  std::string back;
  ASSERT_TRUE(ReplaceDosAttrib(after, 0, &back));
  EXPECT_EQ(back, Bytes("30783000"
                        "0100"
                        "0100"
                        "00000000"
                        "00000000"
                        "0000000000000000"
                        "0000000000000000"
                        "1041ac1dec93dd01"
                        "0000000000000000"));
}

TEST(DosAttribValue, TextIsReplacedByText) {
  std::string out;
  ASSERT_TRUE(ReplaceDosAttrib("0x22", 0x01, &out));
  EXPECT_EQ(out, "0x1");
  ASSERT_TRUE(ReplaceDosAttrib(std::string("0x10\0", 5), 0x02, &out));
  EXPECT_EQ(out, "0x12");
  EXPECT_EQ(DosAttribText(0x27), "0x27");
  EXPECT_EQ(DosAttribText(0), "0x0");
}

}  // namespace
}  // namespace zvmig
