/*
 * Checks the profile reader in two ways: a table of small profile texts, each written to a file
 * and read back through ReadProfileValue, and separate tests for what the table cannot express.
 * Those cover paths that are not regular files, the two comment styles on the same text, whole
 * sections gathered from repeated parts, and the parsed Profile, whose lookup stops at the first
 * part. Every test that needs a file makes its own TestInstallation, so no test depends on
 * another's files.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::TestInstallation;

// One profile text and one lookup in it. The name becomes the test's suffix, so GoogleTest needs
// it unique and made of letters, digits or underscores. The value is compared only when found is
// true; the rows that expect a miss leave it empty.
struct ValueCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  bool found;
  const char* value;
};

class ProfileValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ProfileValueTest, ReadsWithWindowsRules) {
  const ValueCase& c = GetParam();
  TestInstallation inst;
  inst.Write("p.ini", c.text);
  // A marker no row expects as a value, so a failed lookup that still wrote to its output shows
  // up.
  std::string value = "untouched";
  EXPECT_EQ(ReadProfileValue(inst.Host("p.ini"), c.section, c.key, &value), c.found);
  EXPECT_EQ(value, c.found ? c.value : "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileValueTest,
    ::testing::Values(
        ValueCase{"CaseOfNames", "[Debug]\nInstDeb=on\n", "DEBUG", "INSTDEB", true, "on"},
        ValueCase{"BlanksTrimmed", "  [ DEBUG ]  \n \t INSTDEB \t=  a b  \n", "DEBUG", "INSTDEB",
                  true, "a b"},
        ValueCase{"CallerNamesTrimmed", "[DEBUG]\nINSTDEB=x\n", " DEBUG ", "INSTDEB ", true, "x"},
        ValueCase{"QuotesRemoved", "[s]\nk = \"  padded  \"\n", "s", "k", true, "  padded  "},
        ValueCase{"EmptyQuotes", "[s]\nk=\"\"\n", "s", "k", true, ""},
        ValueCase{"UnmatchedQuoteKept", "[s]\nk=\"open\n", "s", "k", true, "\"open"},
        ValueCase{"InnerQuotesKept", "[s]\nk=a\"b\"\n", "s", "k", true, "a\"b\""},
        ValueCase{"CrLf", "[s]\r\na=1\r\nk=2\r\n", "s", "k", true, "2"},
        ValueCase{"CrAlone", "[s]\ra=1\rk=2\r", "s", "k", true, "2"},
        ValueCase{"LfAlone", "[s]\na=1\nk=2", "s", "k", true, "2"},
        ValueCase{"MixedEndings", "[s]\r\r\na=1\n\rk=2", "s", "k", true, "2"},
        ValueCase{"EqualsInValue", "[s]\nk=a=b\n", "s", "k", true, "a=b"},
        ValueCase{"EmptyValue", "[s]\nk=\n", "s", "k", true, ""},
        ValueCase{"FirstDuplicateWins", "[s]\nk=first\nK=second\n", "s", "k", true, "first"},
        ValueCase{"SemicolonInValueKept", "[s]\nk=a ; b\n", "s", "k", true, "a ; b"},
        ValueCase{"CommentLineIgnored", "[s]\n;k=hidden\nk=shown\n", "s", "k", true, "shown"},
        ValueCase{"OtherSectionNotUsed", "[a]\nk=1\n[b]\nj=2\n", "b", "k", false, ""},
        ValueCase{"KeyBeforeAnySection", "k=1\n[s]\n", "s", "k", false, ""},
        ValueCase{"LineWithoutEquals", "[s]\nk\n", "s", "k", false, ""},
        ValueCase{"MissingSection", "[s]\nk=1\n", "t", "k", false, ""},
        ValueCase{"TextAfterHeader", "[s] ; note [x]\nk=1\n", "s", "k", true, "1"},
        ValueCase{"RepeatedSectionMerged", "[s]\na=1\n[t]\nk=0\n[S]\nk=2\n", "s", "k", true, "2"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(ProfileTest, MissingFileOrFolderIsNotFound) {
  TestInstallation inst;
  std::string value;
  EXPECT_FALSE(ReadProfileValue(inst.Host("none.ini"), "s", "k", &value));
  inst.MakeDirs("folder.ini");
  EXPECT_FALSE(ReadProfileValue(inst.Host("folder.ini"), "s", "k", &value));
  // Nor is anything else that is not a regular file: a FIFO is not waited on, a device not read.
  ASSERT_EQ(mkfifo(inst.Host("fifo.ini").c_str(), 0666), 0);
  // Major 1, minor 5 is /dev/zero on Linux, which never reports an end of file, so reading it
  // whole would not finish. Making a device node needs privilege; without it the assertion ends
  // the test here.
  ASSERT_EQ(mknod(inst.Host("zero.ini").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
  alarm(30);  // a hang is the fault itself
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // alarm's default action then kills the process instead of leaving the run stuck.
  EXPECT_FALSE(ReadProfileValue(inst.Host("fifo.ini"), "s", "k", &value));
  EXPECT_FALSE(ReadProfileValue(inst.Host("zero.ini"), "s", "k", &value));
  alarm(0);
}

TEST(ProfileTest, InlineCommentsOnlyWhenAsked) {
  TestInstallation inst;
  inst.Write("p.ini",
             "[s]\n"
             "a = netware unc   ; the forms\n"
             "b = \"x ; y\"  ; quoted text keeps its ';'\n"
             "c = a;b\n"
             "d = ; nothing\n");
  struct {
    const char* key;
    const char* whole;
    const char* inl;
  } cases[] = {
      {"a", "netware unc   ; the forms", "netware unc"},
      {"b", "\"x ; y\"  ; quoted text keeps its ';'", "x ; y"},
      {"c", "a;b", "a;b"},
      {"d", "; nothing", ""},
  };
  // Row b shows the order of steps. With whole-line comments the value does not end in a quote, so
  // its quotes stay. With inline comments the cut at the second ';' leaves "x ; y" in matching
  // quotes, which are then removed. In row c the ';' follows a letter, so it is part of the value
  // in both styles.
  for (const auto& c : cases) {
    std::string v;
    ASSERT_TRUE(ReadProfileValue(inst.Host("p.ini"), "s", c.key, &v)) << c.key;
    EXPECT_EQ(v, c.whole) << c.key;
    ASSERT_TRUE(
        ReadProfileValue(inst.Host("p.ini"), "s", c.key, &v, ProfileComments::kInlineComments))
        << c.key;
    EXPECT_EQ(v, c.inl) << c.key;
  }
}

TEST(ProfileTest, SectionInFileOrderWithRepeatedParts) {
  TestInstallation inst;
  inst.Write("p.ini", "[servers]\nSRV = a\r\n; comment\nOther=\"b c\"\n[x]\nz=1\n[SERVERS]\nT=c\n");
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(ReadProfileSection(inst.Host("p.ini"), "Servers", &entries));
  std::vector<std::pair<std::string, std::string>> want = {
      {"SRV", "a"}, {"Other", "b c"}, {"T", "c"}};
  EXPECT_EQ(entries, want);
  EXPECT_FALSE(ReadProfileSection(inst.Host("p.ini"), "drives", &entries));
  EXPECT_EQ(entries, want);  // untouched on failure
}

// The counterpart of the RepeatedSectionMerged row above: k stands only in the second part, so
// ReadProfileValue would find it but FirstSectionValue must not.
TEST(ProfileTest, FirstSectionValueReadsOnlyTheFirstPart) {
  Profile p = ParseProfile("[s]\na=1\n[S]\nk=2\n");
  EXPECT_EQ(p.FirstSectionValue("s", "k"), nullptr);
  ASSERT_NE(p.FirstSectionValue("S", "A"), nullptr);
  EXPECT_EQ(*p.FirstSectionValue("S", "A"), "1");
}

}  // namespace
}  // namespace zvmig
