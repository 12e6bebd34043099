#include "base/byte_search.h"

#include <string.h>

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zvmig {
namespace {

// What memmem finds from position from on.
size_t Reference(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return ByteSearch::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? ByteSearch::npos
                        : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

TEST(ByteSearchTest, FindsWhatMemmemFindsFromEveryPosition) {
  // A two-letter alphabet with zero bytes makes near-misses and overlapping hits common, and
  // texts of up to 80 bytes put hits on every side of the sixteen-byte blocks and at the end.
  std::mt19937 random(17);
  const char alphabet[] = {'A', 'B', '\0', 'A'};
  for (int round = 0; round < 400; ++round) {
    std::string text(random() % 81, ' ');
    for (char& c : text) c = alphabet[random() % 4];
    std::string needle(1 + random() % 20, ' ');
    for (char& c : needle) c = alphabet[random() % 4];
    if (round % 3 == 0 && needle.size() <= text.size()) {
      // A needle taken from the text, so every round has hits to find.
      size_t at = random() % (text.size() - needle.size() + 1);
      needle = text.substr(at, needle.size());
    }
    ByteSearch search(needle);
    for (size_t from = 0; from <= text.size() + 1; ++from) {
      ASSERT_EQ(search.Find(text.data(), text.size(), from), Reference(text, needle, from))
          << "round " << round << " from " << from << " needle size " << needle.size();
    }
  }
}

TEST(ByteSearchTest, EdgesOfTextAndNeedle) {
  const std::string text = std::string(40, '.') + "SYS:OLD";  // the needle ends the text
  struct Case {
    std::string_view needle;
    size_t from;
    size_t found;
  } cases[] = {
      {"SYS:OLD", 0, 40},
      {"SYS:OLD", 40, 40},
      {"SYS:OLD", 41, ByteSearch::npos},
      {"sys:old", 0, ByteSearch::npos},  // case matters
      {"D", 0, 46},
      {"", 5, 5},
      {"", 48, ByteSearch::npos},
      {std::string_view("..SYS:OLD.", 10), 0, ByteSearch::npos},  // would run past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " from " + std::to_string(c.from));
    EXPECT_EQ(ByteSearch(c.needle).Find(text.data(), text.size(), c.from), c.found);
  }
  EXPECT_EQ(ByteSearch("A").Find(nullptr, 0, 0), ByteSearch::npos);
}

}  // namespace
}  // namespace zvmig
