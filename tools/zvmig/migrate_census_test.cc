// A user's census on its way from the child to the parent, which writes it into the journal's
// start line: what arrives is what was taken, whatever bytes the names hold, and a text that was
// cut or garbled is refused rather than read as another census.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/zvmig/migrate_run.h"

namespace zvmig::cli::migrate {
namespace {

using Census = std::map<std::string, uint16_t>;

TEST(CensusRecordTest, EveryCensusArrivesAsItWasTaken) {
  const std::string binary("A\0B\n\xFF 9", 7);
  const std::vector<Census> cases = {
      {},
      {{"SALES.LCF", 32}},
      {{"0101.EVT", 2}, {"SUB/0201.EVT", 0x22}, {"SUB/DEEP/0301.EVT", 0}},
      {{"WITH BLANK.LCF", 1}, {"12 34", 7}, {"", 5}},  // blanks and digits inside a name
      {{binary, 0xFFFF}, {std::string(300, 'N'), 65535}},
  };
  for (const Census& census : cases) {
    const std::string text = EncodeCensus(census);
    Census back = {{"LEFT.OVER", 9}};  // what the call is given is replaced, not added to
    ASSERT_TRUE(DecodeCensus(text, &back)) << text;
    EXPECT_EQ(back, census) << text;
  }
}

TEST(CensusRecordTest, ATextCutOrGarbledIsRefused) {
  const std::string whole = EncodeCensus({{"SALES.LCF", 32}, {"0101.EVT", 2}});
  Census taken;
  ASSERT_TRUE(DecodeCensus(whole, &taken));
  ASSERT_EQ(taken.size(), 2u);
  // Every cut but the one between the two entries leaves an entry unfinished.
  const std::string first = EncodeCensus({{"0101.EVT", 2}});
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    Census out;
    EXPECT_EQ(DecodeCensus(whole.substr(0, cut), &out), cut == first.size()) << cut;
  }
  const std::vector<std::string> garbled = {
      "32",              // no length
      "32 9",            // no blank after the length
      "32 9 SALES.LC",   // the name is shorter than its length
      "65536 1 A",       // beyond an attribute word
      "-1 1 A",          // not a number
      " 1 A",            // no attribute
      "32 x SALES.LCF",  // no length
      "32 99999999999999999999 A",
  };
  for (const std::string& text : garbled) {
    Census out;
    EXPECT_FALSE(DecodeCensus(text, &out)) << text;
  }
}

}  // namespace
}  // namespace zvmig::cli::migrate
