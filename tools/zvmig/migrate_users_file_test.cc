/*
 * Feeds literal text to the two parsers and checks the return value together with what is left in
 * the outputs. The vector, flag and error are made anew for each case, because ParseUsersText
 * appends to its vector and both parsers write the error only on failure.
 */
#include "tools/zvmig/migrate_users_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvmig::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseUsersText, ReadsPairsSkippingCommentsBlankLinesAndCarriageReturns) {
  const std::string text =
      "# old new\r\n"
      "JOE\tJDOE\r\n"
      "\n"
      "   \t \n"
      "  ANN   ANN  \n"
      "   # indented comment\n"
      "BOB BOBBY";  // no line feed after the last line
  std::vector<UserPair> users;
  std::string error;
  ASSERT_TRUE(ParseUsersText(text, &users, &error)) << error;
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].oldName, "JOE");
  EXPECT_EQ(users[0].newName, "JDOE");
  EXPECT_EQ(users[0].line, 2);
  EXPECT_EQ(users[1].oldName, "ANN");
  EXPECT_EQ(users[1].newName, "ANN");
  EXPECT_EQ(users[1].line, 5);
  EXPECT_EQ(users[2].oldName, "BOB");
  EXPECT_EQ(users[2].newName, "BOBBY");
  EXPECT_EQ(users[2].line, 7);
}

TEST(ParseUsersText, RefusesTheFirstBadLineNamingIt) {
  struct Case {
    std::string text;
    std::string where;  // "LINE: "
    std::string what;
  };
  const std::vector<Case> cases = {
      {"JOE\n", "1: ", "found 1 field"},
      {"JOE JDOE\nA B C\n", "2: ", "found 3 fields"},
      {"JOE ../ADMIN\n", "1: ", "not a plain directory name"},
      {"SYS:JOE JDOE\n", "1: ", "not a plain directory name"},
      {"JOE A\\B\n", "1: ", "not a plain directory name"},
      {".. JDOE\n", "1: ", "is not a user directory name"},
      {"JOE .\n", "1: ", "is not a user directory name"},
      {"JOE J\x7F"
       "DOE\n",
       "1: ", "not a plain directory name"},
      {"JOE " + std::string(19, 'N') + "\n", "1: ", "longer than 18 characters"},
      // The volume does not tell case apart: two new names that differ only in case collide.
      {"JOE JDOE\n#\nJIM jdoe\n", "3: ", "already used on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<UserPair> users;
    std::string error;
    EXPECT_FALSE(ParseUsersText(c.text, &users, &error));
    EXPECT_THAT(error, StartsWith(c.where));
    EXPECT_THAT(error, HasSubstr(c.what));
  }
}

// The limit is inclusive: 18 passes here, while 19 is refused in the table above.
TEST(ParseUsersText, AcceptsANewNameOfExactlyEighteenCharacters) {
  std::vector<UserPair> users;
  std::string error;
  ASSERT_TRUE(ParseUsersText("JOE " + std::string(18, 'N') + "\n", &users, &error)) << error;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].newName.size(), 18u);
}

TEST(ParseMigrateFlag, ReadsNumbersAndNames) {
  struct Case {
    std::string text;
    bool ok;
    uint16_t flag;
  };
  // Names are or-ed together: client (2) and lists (4) give 6. An empty item between commas is
  // looked up as a name and refused.
  const std::vector<Case> cases = {
      {"15", true, 15},
      {"0x8", true, 8},
      {"0xFFFF", true, 0xFFFF},
      {"config", true, 1},
      {"Client,LISTS", true, 6},
      {"files,config", true, 9},
      {"all", true, 15},
      {"0x10000", false, 0},
      {"", false, 0},
      {"config,,files", false, 0},
      {"mail", false, 0},
      {"-1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted case gives this value, so finding it afterwards shows that a refused text left
    // the flag untouched.
    uint16_t flag = 0xABCD;
    std::string error;
    EXPECT_EQ(ParseMigrateFlag(c.text, &flag, &error), c.ok) << error;
    EXPECT_EQ(flag, c.ok ? c.flag : uint16_t{0xABCD});
    EXPECT_EQ(error.empty(), c.ok);
  }
}

}  // namespace
}  // namespace zvmig::cli
