// The walk's classification of an entry by its whole path and the flag: the groups in the
// order of their bits, the first matching test of a group, the fixed look-back of the table
// tests, and the lists taken once per load.
#include "walk/walk_rules.h"

#include <gtest/gtest.h>

namespace zvmig {
namespace {

struct Case {
  const char* path;
  uint16_t flag;
  bool listsMigrated;
  WalkRule rule;
};

TEST(WalkRulesTest, ClassifiesAsTheWalkTakesEntries) {
  constexpr uint16_t kAll = kMigrateConfig | kMigrateClient | kMigrateLists | kMigrateFiles;
  const Case cases[] = {
      {"S/V:O/USER/J/ROUTE.RCF", kAll, false, WalkRule::kRoutingFile},
      {"S/V:O/USER/J/SALES.LCF", kAll, false, WalkRule::kListFile},
      {"S/V:O/USER/J/WSRM.CFG", kAll, false, WalkRule::kMailConfig},
      {"S/V:O/USER/J/ASRM.CFG", kAll, false, WalkRule::kNone},  // converted with WSRM.CFG
      {"S/V:O/USER/J/VODEZ.INI", kAll, false, WalkRule::kClientIni},
      {"S/V:O/USER/J/KESTRON.INI", kAll, false, WalkRule::kClientIni},
      {"S/V:O/USER/J/KXSCH.DBF", kAll, false, WalkRule::kScheduleTable},
      {"S/V:O/USER/J/KXTXL.DBF", kAll, false, WalkRule::kClientTable},
      {"S/V:O/USER/J/KXXDOC.DBF", kAll, false, WalkRule::kClientTable},
      // "/KX" only from 7 characters before ".DBF" on: a longer name is a plain copy.
      {"S/V:O/USER/J/KXABCDE.DBF", kAll, false, WalkRule::kFileCopy},
      {"S/V:O/USER/J/NOTES.DBF", kAll, false, WalkRule::kFileCopy},
      {"S/V:O/USER/J/DIAL.COD", kAll, false, WalkRule::kClientCopy},
      {"S/V:O/USER/J/COVER.MSG", kAll, false, WalkRule::kClientCopy},
      {"S/V:O/USER/J/TX0001.DCX", kAll, false, WalkRule::kClientCopy},
      {"S/V:O/USER/J/RX0001.DCX", kAll, false, WalkRule::kNone},  // received: no rule
      {"S/V:O/USER/J/TRANSMIT.FXL", kAll, false, WalkRule::kFaxLists},
      {"S/V:O/USER/J/RECEIVE.FXL", kAll, true, WalkRule::kNone},  // handed over already
      {"S/V:O/USER/J/PLAN.FLR", kAll, false, WalkRule::kFlrCopy},
      {"S/V:O/USER/J/FOLDER.MAP", kAll, false, WalkRule::kFileCopy},
      {"S/V:O/USER/J/README.TXT", kAll, false, WalkRule::kNone},
      // The tests search the whole path: a folder's name counts, and an earlier group wins.
      {"S/V:O/USER/J/A.RCF/N.PB", kAll, false, WalkRule::kRoutingFile},
      {"S/V:O/USER/J/A.RCF/N.PB", kMigrateFiles, false, WalkRule::kFileCopy},
      {"S/V:O/USER/J/VODEZ.INI", kMigrateFiles, false, WalkRule::kFileCopy},
      {"S/V:O/USER/J/ROUTE.RCF", 0, false, WalkRule::kNone},
      {"S/V:O/USER/J/ROUTE.RCF", 16, false, WalkRule::kNone},  // other bits select nothing
      {"S/V:O/USER/J/rx.dcx", kAll, false, WalkRule::kNone},   // case matters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyEntry(c.path, c.flag, c.listsMigrated), c.rule)
        << c.path << " flag " << c.flag << " (got "
        << WalkRuleName(ClassifyEntry(c.path, c.flag, c.listsMigrated)) << ")";
  }
}

TEST(WalkRulesTest, FlrCopiesGetTheirDTwoPlacesAfterTheLastDot) {
  EXPECT_EQ(FlrRenamePosition("S/V:N/USER/J/PLAN.FLR"),
            std::string_view("S/V:N/USER/J/PLAN.F").size());
  EXPECT_EQ(FlrRenamePosition("S/V:N/USER/J/PLAN.F"), std::string_view::npos);
  EXPECT_EQ(FlrRenamePosition("S/V:N/USER/J/PLAN"), std::string_view::npos);
}

}  // namespace
}  // namespace zvmig
