/*
 * Checks the three lookups of HostDirectoryServices against a real directory.ini in a test
 * installation, and ParseDirectoryNumber on plain strings. The fixture's tests read one shared
 * file that holds good, malformed and split entries; the other lookup tests build their own
 * service over a missing, unset or changing file. The tables preset each output to a marker, so a
 * failing call that writes to its output is caught as well as one that returns the wrong code.
 */
#include "platform/directory_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::TestInstallation;

constexpr uint32_t kTree = 0x11;

class DirectoryServicesTest : public ::testing::Test {
 protected:
  DirectoryServicesTest() : ds_(inst_.Host("directory.ini")) {
    // ds_ is already built when this file is written, which works because the file is read at each
    // lookup. Tree 0x11 is split between the first nds section and [NDS.11] at the end, with other
    // trees in between, so a search that stops at the first section misses LATE. The FFFFFFFF
    // section holds an entry to show that this tree is refused even when the file has it.
    inst_.Write("directory.ini",
                "[bindery.SRV]\r\nZENTRIVO = 0x00010001\r\n"
                "[nds.00000011]                ; the tree\r\n"
                "user.ZENTRIVO.ACME = 0x00B00001   ; user name -> object identifier\r\n"
                "user.joe.acme = 11534338\r\n"
                "user.BAD.ACME = 0x1G\r\n"
                "user.LONG.ACME = 0x123456789\r\n"
                "maildir.00B00001   = 0x00C00001\r\n"
                "maildir.B00002 = 0x1F00A\r\n"
                "maildir.00B00003 = 0xZZ\r\n"
                "[nds.000000aa]\nuser.OTHER = 0x5\n"
                "[nds.FFFFFFFF]\nuser.ANY = 0x9\n"
                "[NDS.11]\nuser.LATE = 0x7\nmaildir.0x00B00007 = 0xC7\n");
  }
  // Must stay declared before ds_: members are built in declaration order, and ds_ takes its path
  // from inst_.
  TestInstallation inst_;
  HostDirectoryServices ds_;
};

TEST_F(DirectoryServicesTest, UserObjectIds) {
  struct {
    uint32_t tree;
    const char* name;
    uint16_t code;
    uint32_t id;
  } cases[] = {
      {kTree, "ZENTRIVO.ACME", 0, 0x00B00001},
      {kTree, "zentrivo.acme", 0, 0x00B00001},
      {kTree, "JOE.ACME", 0, 11534338},        // decimal
      {kTree, "LATE", 0, 0x7},                 // second part of the same tree
      {0xAA, "OTHER", 0, 0x5},                 // tree id of lower-case digits
      {kTree, "OTHER", kDsNoSuchEntry, 0},     // in another tree
      {kTree, "ZENTRIVO", kDsNoSuchEntry, 0},  // a bindery name is not a directory name
      {0x12, "ZENTRIVO.ACME", kDsNoSuchEntry, 0},
      {kNoDirectoryServices, "ANY", kDsNoSuchEntry, 0},
      {kTree, "BAD.ACME", kDsBadNumber, 0},
      {kTree, "LONG.ACME", kDsBadNumber, 0},
  };
  for (const auto& c : cases) {
    uint32_t id = 0xDEADBEEF;
    EXPECT_EQ(ds_.GetUserObjectID(1, c.tree, c.name, &id), c.code) << c.name;
    // The table's id counts only for code 0; a failing case must leave the marker in place.
    EXPECT_EQ(id, c.code == 0 ? c.id : 0xDEADBEEF) << c.name;
  }
  uint32_t id;
  EXPECT_EQ(ds_.GetUserObjectID(1, kTree, nullptr, &id), kDsBadArgument);
}

TEST_F(DirectoryServicesTest, MailDirectoriesBothWays) {
  struct {
    uint32_t objectId;
    uint16_t code;
    uint32_t mailDir;
  } forward[] = {
      {0x00B00001, 0, 0x00C00001},   {0x00B00002, 0, 0x1F00A},  // key without leading zeros
      {0x00B00007, 0, 0xC7},                                    // key with 0x
      {0x00B00003, kDsBadNumber, 0}, {0x00B00004, kDsNoSuchEntry, 0},
  };
  for (const auto& c : forward) {
    uint32_t mail = 0xDEADBEEF;
    EXPECT_EQ(ds_.GetObjectMailDirID(1, kTree, c.objectId, &mail), c.code) << c.objectId;
    EXPECT_EQ(mail, c.code == 0 ? c.mailDir : 0xDEADBEEF) << c.objectId;
  }
  uint32_t obj = 0;
  EXPECT_EQ(ds_.GetObjectIDFromMailDirID(1, kTree, 0x1F00A, &obj), 0);
  EXPECT_EQ(obj, 0x00B00002u);
  // The entry for 0xC7 comes after the unreadable 0xZZ one, so the reverse search has to go on
  // past a malformed number and still report success.
  EXPECT_EQ(ds_.GetObjectIDFromMailDirID(1, kTree, 0xC7, &obj), 0);
  EXPECT_EQ(obj, 0x00B00007u);
  // Nothing matches, and one entry could not be read: it might have been the one.
  EXPECT_EQ(ds_.GetObjectIDFromMailDirID(1, kTree, 0x999, &obj), kDsBadNumber);
  // Tree 0xAA has no maildir entries at all, so nothing was unreadable and the plain code is
  // expected.
  EXPECT_EQ(ds_.GetObjectIDFromMailDirID(1, 0xAA, 0x999, &obj), kDsNoSuchEntry);
}

TEST(DirectoryServicesFileTest, MissingFileFindsNothing) {
  TestInstallation inst;
  uint32_t id = 0;
  HostDirectoryServices none(inst.Host("directory.ini"));
  EXPECT_EQ(none.GetUserObjectID(1, kTree, "A", &id), kDsNoSuchEntry);
  // An empty path stands for no directory file configured, unlike the path above, where no file
  // was written.
  HostDirectoryServices unset("");
  EXPECT_EQ(unset.GetObjectMailDirID(1, kTree, 1, &id), kDsNoSuchEntry);
  EXPECT_EQ(unset.GetObjectIDFromMailDirID(1, kTree, 1, &id), kDsNoSuchEntry);
}

// The lookups keep the file parsed between calls: each must still answer from what the file
// holds at that moment, whether it changed in size or only in one character, or went away.
TEST(DirectoryServicesFileTest, EachLookupSeesTheFileAsItIsNow) {
  TestInstallation inst;
  // One instance serves all the steps, so a parse kept from an earlier step would show up as a
  // wrong answer in a later one.
  HostDirectoryServices ds(inst.Host("directory.ini"));
  struct {
    const char* text;  // nullptr: the file is removed
    uint16_t code;
    uint32_t id;
  } steps[] = {
      {"[nds.11]\nuser.A = 0x5\nmaildir.5 = 0x50\n", 0, 0x5},
      {"[nds.11]\nuser.A = 0x5\nmaildir.5 = 0x50\n", 0, 0x5},  // unchanged
      {"[nds.11]\nuser.A = 0x6\nmaildir.6 = 0x50\n", 0, 0x6},  // same size, other digits
      {"[nds.12]\nuser.A = 0x6\nmaildir.6 = 0x50\n", kDsNoSuchEntry, 0},
      {"[nds.11]\nuser.B = 0x6\n\n[nds.11]\nuser.A = 0x7\nmaildir.7 = 0x50\n", 0, 0x7},
      {nullptr, kDsNoSuchEntry, 0},
      {"[nds.11]\nuser.A = 0x8\nmaildir.8 = 0x50\n", 0, 0x8},
  };
  int step = 0;
  for (const auto& s : steps) {
    ++step;
    if (s.text != nullptr) {
      inst.Write("directory.ini", s.text);
    } else {
      std::remove(inst.Host("directory.ini").c_str());
    }
    uint32_t id = 0xDEADBEEF;
    EXPECT_EQ(ds.GetUserObjectID(1, kTree, "A", &id), s.code) << "step " << step;
    EXPECT_EQ(id, s.code == 0 ? s.id : 0xDEADBEEF) << "step " << step;
    // Each text that defines user.A in tree 0x11 gives the same number as the key of its maildir
    // entry, so both directions share the expected code and id: in the third step, A is 0x6 and
    // 0x50 leads back to 6.
    uint32_t obj = 0xDEADBEEF;
    EXPECT_EQ(ds.GetObjectIDFromMailDirID(1, kTree, 0x50, &obj), s.code) << "step " << step;
    EXPECT_EQ(obj, s.code == 0 ? s.id : 0xDEADBEEF) << "step " << step;
  }
}

TEST(DirectoryNumberTest, Forms) {
  struct {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0x00B00001", true, 0xB00001},
      {"0XFFFFFFFF", true, 0xFFFFFFFF},
      {"4294967295", true, 0xFFFFFFFF},
      {"0", true, 0},
      {"4294967296", false, 0},
      {"0x", false, 0},
      {"0x123456789", false, 0},
      {"12ab", false, 0},
      {"", false, 0},
      {"-1", false, 0},
  };
  for (const auto& c : cases) {
    // 77 is the value of no case, so it shows that refused text leaves the output alone. The
    // decimal cases sit on both sides of the 32-bit limit: 4294967295 passes, 4294967296 does not.
    uint32_t v = 77;
    EXPECT_EQ(ParseDirectoryNumber(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77u) << c.text;
  }
}

}  // namespace
}  // namespace zvmig
