/*
 * Checks how encoded problem records are read back and tallied. TallyOf takes a stream through
 * RecordReader and ProblemTally::Add, as the host does, and also expects each record to be of a
 * known kind and no bytes to remain. The last test calls Add directly, because it needs a kind
 * that Add turns down.
 */
#include "tools/zvmig/problem_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvmig::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

ProblemTally TallyOf(const std::string& stream) {
  RecordReader reader;
  reader.Feed(stream.data(), stream.size());
  ProblemTally tally;
  ProblemRecord record;
  while (reader.Next(&record)) EXPECT_TRUE(tally.Add(record)) << record.kind;
  EXPECT_FALSE(reader.Broken());
  return tally;
}

// 17 before 8 shows that handles are not sorted, and "x\ny" shows that a line feed inside a text
// does not end its record.
TEST(ProblemTallyTest, HandlesAreKeptInTheOrderTakenBesideTheOtherKinds) {
  const ProblemTally tally =
      TallyOf(EncodeRecord("handle", "17") + EncodeRecord("failure", "x\ny") +
              EncodeRecord("handle", "8") + EncodeRecord("entries", "3 1") +
              EncodeRecord("handle", "32767") + EncodeRecord("passed", "hidden\tA.FXD"));
  EXPECT_THAT(tally.handles, ElementsAre(17, 8, 32767));
  EXPECT_THAT(tally.failures, ElementsAre("x\ny"));
  EXPECT_EQ(tally.kept, 3);
  EXPECT_EQ(tally.leftOut, 1);
  EXPECT_EQ(tally.PassedOverCount(), 1u);
}

// 7 and 32768 lie just outside the two ends. 65536 would become 0 if it were cut to 16 bits before
// the check, and "+9" and " 12" are forms strtoul alone would accept.
TEST(ProblemTallyTest, AHandleOutsideTheAllocatableRangeIsAFailureNotAHandle) {
  for (const char* text : {"", "7", "0", "32768", "65536", "-9", "+9", "12a", " 12", "123456"}) {
    const ProblemTally tally = TallyOf(EncodeRecord("handle", text));
    EXPECT_THAT(tally.handles, IsEmpty()) << "[" << text << "]";
    ASSERT_EQ(tally.failures.size(), 1u) << "[" << text << "]";
    EXPECT_THAT(tally.failures[0], ::testing::HasSubstr("event handle"));
  }
}

TEST(ProblemTallyTest, AnUnknownKindIsLeftToTheCaller) {
  ProblemTally tally;
  EXPECT_FALSE(tally.Add({"progress", "3"}));
  EXPECT_THAT(tally.handles, IsEmpty());
  EXPECT_THAT(tally.failures, IsEmpty());
}

}  // namespace
}  // namespace zvmig::cli
