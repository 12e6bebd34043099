/*
 * Checks that ResetLoadStates restores the defaults of a state already in use and of one enrolled
 * after an earlier reset; defaults such as 7 and 3 tell a fresh construction from mere zeroing.
 */
#include "common/load_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvmig {
namespace {

// Counts how often it was made and unmade; it cannot be copied or assigned, like a page list.
struct Tracked {
  static inline int made = 0;
  static inline int unmade = 0;
  Tracked() { ++made; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { ++unmade; }
  std::vector<std::string> items;
};

struct ModuleValues {
  bool firstCall = true;
  int count = 7;
  std::string text = "at load";
  Tracked tracked;
};

struct LaterModuleValues {
  int count = 3;
};

TEST(LoadStateTest, ResetMakesEveryValueAfreshAndUnmakesTheOldOnce) {
  ModuleValues& v = LoadState<ModuleValues>();
  EXPECT_EQ(&v, &LoadState<ModuleValues>());  // one instance
  v.firstCall = false;
  v.count = 99;
  v.text = "changed";
  v.tracked.items = {"a", "b"};
  // The counters are static and run on between tests, so only differences count: one reset
  // destroys one Tracked and makes one.
  const int made = Tracked::made, unmade = Tracked::unmade;

  ResetLoadStates();

  ModuleValues& fresh = LoadState<ModuleValues>();
  EXPECT_TRUE(fresh.firstCall);
  EXPECT_EQ(fresh.count, 7);
  EXPECT_EQ(fresh.text, "at load");
  EXPECT_TRUE(fresh.tracked.items.empty());
  EXPECT_EQ(Tracked::made, made + 1);
  EXPECT_EQ(Tracked::unmade, unmade + 1);
}

TEST(LoadStateTest, AStateFirstUsedAfterAResetIsResetByTheNextOne) {
  ResetLoadStates();
  // No other test uses LaterModuleValues, so in a fresh process its slot enrols here, after the
  // first reset; the second must turn 40 back into 3.
  LoadState<LaterModuleValues>().count = 40;
  ResetLoadStates();
  EXPECT_EQ(LoadState<LaterModuleValues>().count, 3);
}

}  // namespace
}  // namespace zvmig
