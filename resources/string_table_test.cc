/*
 * Compares the string table and the dialog template with literal copies of their data, so that a
 * changed text, id or size fails a test. Messages are checked both through the whole table and
 * through lookup by id.
 */
#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <string>

namespace zvmig {
namespace {

TEST(StringTableTest, HoldsEveryMessageTextExactly) {
  // The place in this list gives the id: entry i belongs to 400 + i, so the order matters.
  const std::string want[] = {
      "Wrong directory path [%s].",
      "Bad fax path [%s] in file [%s].",
      "[%X] Failed to open CAS.",
      "[%X] Failed to set CAS server %s.",
      "[%X] Failed to allocate event handle.",
      "[%X] Failed to set event handle.",
      "Sorry, not enough memory to proceed.",
      "Processing user %s.",
      "[%d] Copy\n[%s] to\n[%s].",
      "Could not find new ZENTRIVO %s.",
      "[%d] Failed to create dir %s.",
      "[%X] Failed to get %s's mail dir.",
      "[%X] Failed to get Zentrivo users.",
      "no free space.",
      "Failed to open file %s",
      "Failed to read file %s",
      "Failed to write file %s",
      "Failed I/O on file %s",
      "file not found.",
      "file is locked.",
      "file is being used.",
      "no more file handles.",
  };
  // Stops the test on a different size, because the loop indexes the table by the length of want.
  ASSERT_EQ(StringTable().size(), std::size(want));
  for (unsigned i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(StringTable()[i].id, 400 + i);
    // Must stop on null, since the comparison after it reads the text.
    ASSERT_NE(StringTableText(400 + i), nullptr) << 400 + i;
    EXPECT_EQ(StringTableText(400 + i), want[i]) << 400 + i;
  }
  EXPECT_EQ(StringTableText(399), nullptr);
  // 422 - 400 is 22, the number of entries, so this is the first id past the end.
  EXPECT_EQ(StringTableText(422), nullptr);
}

TEST(StringTableTest, MigrateDialogTemplate) {
  EXPECT_EQ(FindDialogTemplate(106), nullptr);
  const DialogTemplate* d = FindDialogTemplate(107);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->caption, "Migrate");
  EXPECT_EQ(d->x, 0);
  EXPECT_EQ(d->y, 0);
  EXPECT_EQ(d->cx, 262);
  EXPECT_EQ(d->cy, 85);
  EXPECT_EQ(d->pointSize, 8);
  EXPECT_STREQ(d->faceName, "MS Sans Serif");
  // Checked before the first control is read.
  ASSERT_EQ(d->controls.size(), 1u);
  const DialogControlTemplate& c = d->controls[0];
  EXPECT_EQ(c.id, 1000);
  EXPECT_STREQ(c.className, "STATIC");
  EXPECT_EQ(c.style & kSS_CENTER, kSS_CENTER);
  EXPECT_EQ(c.x, 5);
  EXPECT_EQ(c.y, 20);
  EXPECT_EQ(c.cx, 250);
  EXPECT_EQ(c.cy, 49);
  EXPECT_STREQ(c.text, "");
}

}  // namespace
}  // namespace zvmig
