// dBASE table rewriting through ZVUPDATECLIENTFILE (mode 0) and RewriteClientFile (mode 1).
#include "rewrite/dbf_rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/library_state.h"
#include "rewrite/dbf_table.h"
#include "rewrite/ini_rewrite.h"
#include "rewrite/rewrite_client_file.h"
#include "rewrite/testing/dbf_builder.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using ::testing::HasSubstr;
using testing::LogLines;
using ::testing::Not;
using testing::TableBuilder;
using testing::TestInstallation;

const std::string kEof(1, '\x1a');

class DbfRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Load();
    inst_.MakeDirs("servers/SRV/SYS/NEW");
  }
  int16_t Rewrite(const std::string& bytes, const char* oldPrefix, const char* newPrefix,
                  uint16_t mode = 0) {
    inst_.Write("servers/SRV/SYS/OLD/KXTXL.DBF", bytes);
    if (mode == 0) {
      return ZVUPDATECLIENTFILE("SRV/SYS:OLD/KXTXL.DBF", "SRV/SYS:NEW/KXTXL.DBF", oldPrefix,
                                newPrefix);
    }
    return RewriteClientFile("SRV/SYS:OLD/KXTXL.DBF", "SRV/SYS:NEW/KXTXL.DBF", oldPrefix, newPrefix,
                             mode);
  }
  std::string Output() { return inst_.Read("servers/SRV/SYS/NEW/KXTXL.DBF"); }
  std::string Log() { return LogLines(inst_.Log()); }
  void SetMap(std::vector<LcfPair> pairs) {
    State().lcfCount = static_cast<uint16_t>(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) State().lcfMap[i] = pairs[i];
  }

  TestInstallation inst_;
};

// Two 20-character path fields and a 6-character tail field.
TableBuilder PathTable() {
  TableBuilder t;
  t.Field("PATH", 'C', 20).Field("PATH2", 'C', 20).Field("TAIL", 'C', 6);
  return t;
}

struct RecordCase {
  const char* what;
  const char* newPrefix;
  std::vector<std::string> in;
  std::vector<std::string> out;
  bool deleted = false;
};

TEST_F(DbfRewriteTest, RewritesPathsWithinTheirFields) {
  const RecordCase cases[] = {
      {"path and blanks",
       "G:\\NEW",
       {"F:\\OLD\\COVER\\A.PCX", "", "TAIL"},
       {"G:\\NEW\\COVER\\A.PCX", "", "TAIL"}},
      {"same length, second path too",
       "G:\\NEW",
       {"F:\\OLD\\A", "F:\\OLD\\B", "T"},
       {"G:\\NEW\\A", "G:\\NEW\\B", "T"}},
      {"shorter leaves blanks", "G:\\N", {"F:\\OLD\\A.PCX", "", ""}, {"G:\\N\\A.PCX", "", ""}},
      {"longer runs over the blanks of its field",
       "G:\\NEWER",
       {"F:\\OLD\\A.PCX", "", "X"},
       {"G:\\NEWER\\A.PCX", "", "X"}},
      {"path filling its field ends with the field",
       "G:\\N",
       {"F:\\OLD\\ABCDEFGHIJKLM", "ZZ", ""},
       {"G:\\N\\ABCDEFGHIJKLM", "ZZ", ""}},
      {"deleted record carried unchanged",
       "G:\\NEW",
       {"F:\\OLD\\A", "", ""},
       {"F:\\OLD\\A", "", ""},
       true},
      {"no old path", "G:\\NEW", {"C:\\X", "", ""}, {"C:\\X", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TableBuilder in = PathTable();
    in.Row(c.in, c.deleted);
    TableBuilder out = PathTable();
    out.Row(c.out, c.deleted);
    EXPECT_EQ(Rewrite(in.Bytes(), "F:\\OLD", c.newPrefix), 0);
    EXPECT_EQ(Output(), out.Bytes());
  }
}

TEST_F(DbfRewriteTest, TablesLongerThanTheBufferAreRewrittenRecordByRecord) {
  // 37-byte records do not divide the buffer. Around each end of a buffer's worth of records,
  // and once inside one, come: a path that fills its record to the end, a record ending in
  // the start of the prefix before a record whose deletion flag would complete it (each record
  // is searched on its own), a path beside one in lower case (case matters), a deleted record.
  auto table = [] {
    TableBuilder t;
    t.Field("A", 'C', 20).Field("B", 'C', 16);
    return t;
  };
  TableBuilder in = table();
  TableBuilder want = table();
  const size_t perBatch = kTableBuffer / in.RecordLength();
  ASSERT_NE(kTableBuffer % in.RecordLength(), 0u);
  const size_t count = 2 * perBatch + 3;
  const size_t marks[] = {perBatch / 2, perBatch, 2 * perBatch};
  for (size_t i = 0; i < count; ++i) {
    ptrdiff_t near = 100;
    for (size_t m : marks) {
      ptrdiff_t d = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(m);
      if (d >= -2 && d <= 2) near = d;
    }
    switch (near) {
      case -2:  // 16 characters to the record's end, rewritten shorter
        in.Row({"", "F:\\OLD\\ABCDEFGHI"});
        want.Row({"", "G:\\N\\ABCDEFGHI"});
        break;
      case -1:
        in.Row({"", "XXXXXXXXXXXF:\\OL"});
        want.Row({"", "XXXXXXXXXXXF:\\OL"});
        break;
      case 0:
        in.RawRecord("D\\X" + std::string(34, ' '));
        want.RawRecord("D\\X" + std::string(34, ' '));
        break;
      case 1:
        in.Row({"F:\\OLD\\FIRST", "f:\\old\\x"});
        want.Row({"G:\\N\\FIRST", "f:\\old\\x"});
        break;
      case 2:
        in.Row({"F:\\OLD\\GONE", ""}, true);
        want.Row({"F:\\OLD\\GONE", ""}, true);
        break;
      default:
        in.Row({"F:\\OLD\\" + std::to_string(i), "F:\\OLD"});
        want.Row({"G:\\N\\" + std::to_string(i), "G:\\N"});
        break;
    }
  }
  ASSERT_EQ(in.records().size(), count);
  EXPECT_EQ(Rewrite(in.Bytes(), "F:\\OLD", "G:\\N"), 0);
  const std::string out = Output();
  ASSERT_EQ(out.size(), want.Bytes().size());
  // The first record that differs, rather than two megabytes of bytes.
  const size_t header = want.Header().size();
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(out.substr(header + i * in.RecordLength(), in.RecordLength()), want.records()[i])
        << "record " << i;
  }
  EXPECT_EQ(out, want.Bytes());
}

TEST_F(DbfRewriteTest, TablePathsFollowTheReplacementRule) {
  // Fields whose path ends (at a blank, a zero byte or the field's end) and whose user segment
  // lie anywhere: before, across and after sixteen bytes, right behind the old prefix, inside
  // it, at the field's end, in the last record of the table. Each path is rewritten as
  // BuildReplacementPath has it, the replacement written where the path stands and running on
  // within its field; a path longer than the client takes is kept. Old prefixes that hold no
  // part of a user segment, one that holds a whole segment and one that ends with a segment's
  // beginning; new prefixes as long as the old one, longer and shorter; with a user migrated
  // and without.
  struct Prefixes {
    std::string oldPrefix;
    std::string newPrefix;
    const char* newUserDir;
  };
  const Prefixes prefixes[] = {
      {"F:\\OLD", "G:\\NEWER", "/JSMITH"}, {"F:\\OLD", "G:\\NEW", ""},
      {"F:\\OLD", "G:\\NEW", "/JSMITH"},   {"F:\\OLD", "G:\\N", ""},
      {"F:\\USER", "G:\\NEWS", ""},        {"F:\\USER", "G:\\NEWS", "/JSMITH"},
      {"F:\\OLD\\US", "G:\\NEW\\US", ""},  {"F:\\OLD\\US", "G:\\N", "/JSMITH"},
  };
  constexpr uint8_t kWidth = 70;
  for (const auto& pr : prefixes) {
    SCOPED_TRACE(pr.oldPrefix + " -> " + pr.newPrefix + ", user " + pr.newUserDir);
    State().newUserDir.Assign(pr.newUserDir);
    const std::string& oldPrefix = pr.oldPrefix;
    const std::string& newPrefix = pr.newPrefix;
    std::vector<std::string> values;
    for (size_t k = 0; k <= 40; k += 3) {
      const std::string filler(k, 'A');
      values.push_back(oldPrefix + "\\" + filler + "\\USER\\JOE\\X.FAX");
      values.push_back(oldPrefix + "/" + filler + "/USER/JOE/X.FAX");
      values.push_back(oldPrefix + "/" + filler + "\\USER\\JOE");  // a segment of the other kind
      values.push_back(oldPrefix + "\\" + filler + " NOTE");
      values.push_back(oldPrefix + "\\" + filler + std::string(1, '\0') + "ZZ");
    }
    // To the field's end (alone in its field), right behind the old prefix.
    values.push_back(oldPrefix + "\\" + std::string(63 - oldPrefix.size(), 'A') + "\\USER\\");
    values.push_back(oldPrefix + "\\USER\\JOE");
    values.push_back(oldPrefix + "/USER/JOE/" + std::string(30, 'B'));
    values.push_back(oldPrefix + "/USER/JOE/" + std::string(30, 'B') + "/USER/ANN");
    values.push_back(oldPrefix + "ER\\JOE\\X");  // completes a segment the old prefix begins
    values.push_back(oldPrefix + "\\" + std::string(84 - oldPrefix.size(), 'L'));  // 85: too long
    values.push_back(oldPrefix);
    // The field as the rewrite leaves it.
    auto expected = [&](const std::string& value, size_t width) {
      std::string field = value + std::string(width - value.size(), ' ');
      size_t end = field.find_first_of(std::string(" \0", 2), oldPrefix.size());
      if (end == std::string::npos) end = width;
      WorkBuffer out;
      size_t n = BuildReplacementPath(&out, field.substr(0, end), oldPrefix.size(), newPrefix);
      if (n > width || n > kMaxTablePath) return field;
      field.replace(0, n, out.view());
      if (n < end) field.replace(n, end - n, end - n, ' ');
      return field;
    };
    // All of them that fit in one table of a 70-character field, then each alone in a field as
    // wide as it is (the table's last record).
    TableBuilder in;
    TableBuilder want;
    in.Field("P", 'C', kWidth).Field("N", 'C', 3);
    want.Field("P", 'C', kWidth).Field("N", 'C', 3);
    for (const auto& v : values) {
      if (v.size() > kWidth) continue;
      in.Row({v, "N"});
      want.Row({expected(v, kWidth), "N"});
    }
    EXPECT_EQ(Rewrite(in.Bytes(), oldPrefix.c_str(), newPrefix.c_str()), 0);
    EXPECT_EQ(Output(), want.Bytes());
    for (const auto& v : values) {
      SCOPED_TRACE(v);
      const auto width = static_cast<uint8_t>(v.size());
      TableBuilder one;
      TableBuilder oneWant;
      one.Field("P", 'C', width).Row({v});
      oneWant.Field("P", 'C', width).Row({expected(v, width)});
      EXPECT_EQ(Rewrite(one.Bytes(), oldPrefix.c_str(), newPrefix.c_str()), 0);
      EXPECT_EQ(Output(), oneWant.Bytes());
    }
  }
}

TEST_F(DbfRewriteTest, ReplacementThatDoesNotFitItsFieldKeepsOldPath) {
  TableBuilder in = PathTable();
  in.Row({"F:\\OLD\\ABCDEFGHIJ", "NEXT", "T"});
  EXPECT_EQ(Rewrite(in.Bytes(), "F:\\OLD", "G:\\LONGER\\NEW"), 0);
  EXPECT_EQ(Output(), in.Bytes());
  EXPECT_THAT(Log(), HasSubstr("path [F:\\OLD\\ABCDEFGHIJ] not rewritten: its replacement needs "
                               "24 characters, 20 fit; kept"));
}

TEST_F(DbfRewriteTest, ReplacementLongerThanClientPathIsLoggedAndOldKept) {
  TableBuilder t;
  t.Field("PATH", 'C', 120).Field("N", 'N', 3);
  std::string tail(80, 'A');
  t.Row({"F:\\OLD\\" + tail, "1"});
  // 15 characters of prefix, a backslash and 80 more: 96
  EXPECT_EQ(Rewrite(t.Bytes(), "F:\\OLD", "G:\\NEWNEWNEWNEW"), 0);
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("path [G:\\NEWNEWNEWNEW\\" + tail + "] too long; len=96"));
  EXPECT_EQ(Output(), t.Bytes());
}

TEST_F(DbfRewriteTest, PrefixAcrossAFieldBoundaryIsNoPath) {
  TableBuilder t;
  t.Field("A", 'C', 4).Field("B", 'C', 10);
  t.RawRecord(" XXF:\\OLD\\X    ");  // "F:" ends field A, "\OLD" begins field B
  EXPECT_EQ(Rewrite(t.Bytes(), "F:\\OLD", "G:\\NEW"), 0);
  EXPECT_EQ(Output(), t.Bytes());
}

TEST_F(DbfRewriteTest, ZeroFilledFieldsDoNotHideLaterPaths) {
  TableBuilder t;
  t.Field("A", 'C', 4).Field("B", 'C', 12);
  t.RawRecord(std::string(" \0\0\0\0F:\\OLD\\X\0\0\0\0\0", 17));
  TableBuilder want;
  want.Field("A", 'C', 4).Field("B", 'C', 12);
  want.RawRecord(std::string(" \0\0\0\0G:\\N\\X   \0\0\0\0\0", 17).substr(0, 17));
  EXPECT_EQ(Rewrite(t.Bytes(), "F:\\OLD", "G:\\N"), 0);
  // G:\N\X (6) replaces F:\OLD\X (8): the two bytes left become blanks, the zeros after stay.
  EXPECT_EQ(Output(), want.Header() + std::string(" \0\0\0\0G:\\N\\X  \0\0\0\0", 17) + kEof);
}

TEST_F(DbfRewriteTest, EmptyOrBlankPrefixCopiesUnchanged) {
  TableBuilder in = PathTable();
  in.Row({"F:\\OLD\\A", "", "T"});
  for (const char* prefix : {"", "F:\\OLD A"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(Rewrite(in.Bytes(), prefix, "G:\\NEW"), 0);
    EXPECT_EQ(Output(), in.Bytes());
  }
  EXPECT_THAT(Log(), HasSubstr("old prefix [F:\\OLD A] empty or holding a blank: paths of "
                               "SRV/SYS:OLD/KXTXL.DBF copied unchanged"));
}

TEST_F(DbfRewriteTest, EmptyTableGetsHeaderAndEndMarker) {
  TableBuilder t = PathTable();
  EXPECT_EQ(Rewrite(t.Header(), "F:\\OLD", "G:\\NEW"), 0);
  EXPECT_EQ(Output(), t.Header() + kEof);
}

TEST_F(DbfRewriteTest, MemoTableVersionIsAccepted) {
  TableBuilder t = PathTable();
  t.Row({"F:\\OLD\\A", "", ""});
  EXPECT_EQ(Rewrite(t.Bytes(0x83), "F:\\OLD", "G:\\NEW"), 0);
  TableBuilder want = PathTable();
  want.Row({"G:\\NEW\\A", "", ""});
  EXPECT_EQ(Output(), want.Bytes(0x83));
}

struct BadTable {
  const char* what;
  std::string bytes;
  int16_t status;
  const char* logged;
  std::string written;
};

TEST_F(DbfRewriteTest, BadTablesFailWithoutWritingPastTheirData) {
  TableBuilder t = PathTable();
  t.Row({"F:\\OLD\\A", "", ""}).Row({"F:\\OLD\\B", "", ""});
  std::string good = t.Bytes();
  std::string wrongVersion = good;
  wrongVersion[0] = 0x30;
  std::string headerTooShort = good;
  headerTooShort[8] = 20;
  headerTooShort[9] = 0;
  std::string zeroRecordLength = good;
  zeroRecordLength[10] = 0;
  zeroRecordLength[11] = 0;
  std::string moreRecordsThanFile = t.Header(0x03, 5) + t.Records();
  TableBuilder firstOnly = PathTable();
  firstOnly.Row({"G:\\NEW\\A", "", ""});
  TableBuilder both = PathTable();
  both.Row({"G:\\NEW\\A", "", ""}).Row({"G:\\NEW\\B", "", ""});
  std::string truncatedHeader = good.substr(0, 100);

  const BadTable cases[] = {
      {"version byte 0x30", wrongVersion, 417, "Failed to open file SRV/SYS:OLD/KXTXL.DBF\n[22]",
       ""},
      {"header length below a header", headerTooShort, -1, "header length 20 cannot hold", ""},
      {"record length 0", zeroRecordLength, -1, "record length 0 for 2 records", ""},
      {"record count larger than the file", moreRecordsThanFile, 417,
       "table [SRV/SYS:OLD/KXTXL.DBF] ends after 2 of 5 records\nFailed to read file "
       "SRV/SYS:OLD/KXTXL.DBF",
       t.Header(0x03, 5) + both.Records()},
      {"file ends inside the descriptors", truncatedHeader, -1, "header of 129 bytes ends early",
       ""},
      {"file ends inside a record", good.substr(0, good.size() - 30), 417,
       "ends after 1 of 2 records", t.Header() + firstOnly.Records()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rewrite(c.bytes, "F:\\OLD", "G:\\NEW"), c.status);
    EXPECT_THAT(Log(), HasSubstr(c.logged));
    EXPECT_EQ(Output(), c.written);
  }
}

// A header that claims far more records than the file holds: the table is copied as far as
// its records go and the end is reported as for any short table, while the buffer asked for
// stays near what the file holds rather than what the header claims (about 1 MB here).
TEST_F(DbfRewriteTest, RecordCountFarPastTheFileAsksNoBufferForTheClaim) {
  constexpr int64_t kClaimed = 60000;
  TableBuilder t = PathTable();
  t.Row({"F:\\OLD\\A", "", ""}).Row({"F:\\OLD\\B", "", ""});
  TableBuilder both = PathTable();
  both.Row({"G:\\NEW\\A", "", ""}).Row({"G:\\NEW\\B", "", ""});
  TableBuilder first = PathTable();
  first.Row({"G:\\NEW\\A", "", ""});
  const std::string header = t.Header(0x03, kClaimed);
  const std::string records = t.Records();
  const size_t recordLength = t.RecordLength();
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
    std::string written;
  } cases[] = {
      {"two whole records", header + records, "ends after 2 of 60000 records",
       header + both.Records()},
      {"a record and a half", header + records.substr(0, recordLength * 3 / 2),
       "ends after 1 of 60000 records", header + first.Records()},
      {"no record at all", header, "ends after 0 of 60000 records", header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(inst_.LogPath().c_str());  // this case's entries alone
    inst_.Load();
    inst_.MakeDirs("servers/SRV/SYS/NEW");
    auto* memory = testing::InstallFaultyWindows();
    EXPECT_EQ(Rewrite(c.bytes, "F:\\OLD", "G:\\NEW"), 417);
    EXPECT_THAT(Log(), HasSubstr(c.logged));
    EXPECT_EQ(Output(), c.written);
    ASSERT_FALSE(memory->sizes().empty());
    size_t largest = 0;
    for (size_t bytes : memory->sizes()) largest = std::max(largest, bytes);
    // The field map, the header and three records at most.
    EXPECT_LE(largest, 2 * recordLength + header.size() + 3 * recordLength);
  }
}

TEST_F(DbfRewriteTest, NoMemoryForHandleOrBuffers) {
  TableBuilder t = PathTable();
  t.Row({"F:\\OLD\\A", "", ""});
  inst_.Write("servers/SRV/SYS/OLD/KXTXL.DBF", t.Bytes());
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    auto* memory = testing::InstallFaultyWindows();
    memory->FailNth(failing);
    int16_t status =
        ZVUPDATECLIENTFILE("SRV/SYS:OLD/KXTXL.DBF", "SRV/SYS:NEW/KXTXL.DBF", "F:\\OLD", "G:\\NEW");
    EXPECT_EQ(memory->outstanding(), 0);
    if (memory->requests() < failing) {
      EXPECT_EQ(status, 0);  // every request was served: the list of failures is complete
      break;
    }
    // The handle and descriptors are part of opening the table; the two buffers fail silently.
    EXPECT_TRUE(status == 417 || status == -1) << status;
    inst_.Load();
  }
}

// The schedule table: number, two paths and the event handle in the fourth field.
TableBuilder ScheduleTable() {
  TableBuilder t;
  t.Field("ID", 'N', 4)
      .Field("DOC", 'C', 20)
      .Field("COVER", 'C', 10)
      .Field("LIST", 'N', 5)
      .Field("NOTE", 'C', 8);
  return t;
}

TEST_F(DbfRewriteTest, ModeOneRenumbersThroughTheListMap) {
  SetMap({{12, 7}, {30, 12345}, {12, 99}, {-3, 5}});
  TableBuilder in = ScheduleTable();
  in.Row({"1", "F:\\OLD\\A", "", "12", "n"})
      .Row({"2", "", "", "30", ""})
      .Row({"3", "", "", "55", ""})
      .Row({"4", "", "", "-3", ""})
      .Row({"5", "", "", "12", ""}, true);
  TableBuilder want = ScheduleTable();
  want.Row({"1", "G:\\NEW\\A", "", "7", "n"})
      .Row({"2", "", "", "12345", ""})
      .Row({"3", "", "", "55", ""})
      .Row({"4", "", "", "5", ""})
      .Row({"5", "", "", "12", ""}, true);
  EXPECT_EQ(Rewrite(in.Bytes(), "F:\\OLD", "G:\\NEW", 1), 0);
  EXPECT_EQ(Output(), want.Bytes());
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("SRV/SYS:OLD/KXTXL.DBF ===>\nSRV/SYS:NEW/KXTXL.DBF\n"));
  EXPECT_THAT(log, HasSubstr("  len: 4; ID\n  len: 20; DOC\n  len: 10; COVER\n  len: 5; LIST\n"
                             "=== #fld: 5; #rec 5; recLen 48; off: 34\n"));
}

TEST_F(DbfRewriteTest, NewNumberWiderThanItsFieldKeepsOldOne) {
  TableBuilder in;
  in.Field("A", 'C', 1).Field("B", 'C', 1).Field("C", 'C', 1).Field("N", 'N', 2);
  in.Row({"", "", "", "12"});
  SetMap({{12, 345}});
  EXPECT_EQ(Rewrite(in.Bytes(), "F:\\OLD", "G:\\NEW", 1), 0);
  EXPECT_EQ(Output(), in.Bytes());
  EXPECT_THAT(Log(), HasSubstr("event handle 345 does not fit the number field of 2 characters"));
}

TEST_F(DbfRewriteTest, ModeOneWithoutRenumbering) {
  TableBuilder in = ScheduleTable();
  in.Row({"1", "F:\\OLD\\A", "", "12", ""});
  TableBuilder want = ScheduleTable();
  want.Row({"1", "G:\\NEW\\A", "", "12", ""});

  // An empty map changes no numbers; paths are still rewritten.
  SetMap({});
  EXPECT_EQ(Rewrite(in.Bytes(), "F:\\OLD", "G:\\NEW", 1), 0);
  EXPECT_EQ(Output(), want.Bytes());

  // Fewer than four fields: no fourth field, a log line, paths still rewritten.
  SetMap({{1, 2}});
  TableBuilder three;
  three.Field("ID", 'N', 1).Field("DOC", 'C', 20).Field("X", 'C', 2);
  three.Row({"1", "F:\\OLD\\A", ""});
  TableBuilder threeWant;
  threeWant.Field("ID", 'N', 1).Field("DOC", 'C', 20).Field("X", 'C', 2);
  threeWant.Row({"1", "G:\\NEW\\A", ""});
  EXPECT_EQ(Rewrite(three.Bytes(), "F:\\OLD", "G:\\NEW", 1), 0);
  EXPECT_EQ(Output(), threeWant.Bytes());
  EXPECT_THAT(Log(), HasSubstr("=== #fld: 3; #rec 1; recLen 24; off: 23\n"
                               "=== 3 fields, no fourth field: event handles not renumbered"));
}

TEST_F(DbfRewriteTest, FieldLengthsAreLoggedForTheFirstTableWithRecordsOnly) {
  SetMap({{1, 2}});
  TableBuilder empty = ScheduleTable();
  EXPECT_EQ(Rewrite(empty.Header(), "F:\\OLD", "G:\\NEW", 1), 0);
  EXPECT_EQ(Output(), empty.Header() + kEof);
  EXPECT_THAT(Log(), HasSubstr("=== #fld: 5; #rec 0; recLen 48; off: 0"));
  EXPECT_THAT(Log(), Not(HasSubstr("len: 4; ID")));

  TableBuilder one = ScheduleTable();
  one.Row({"1", "", "", "1", ""});
  EXPECT_EQ(Rewrite(one.Bytes(), "F:\\OLD", "G:\\NEW", 1), 0);
  EXPECT_EQ(Rewrite(one.Bytes(), "F:\\OLD", "G:\\NEW", 1), 0);
  std::string log = Log();
  size_t first = log.find("  len: 4; ID");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("  len: 4; ID", first + 1), std::string::npos);
  const std::string summary = "=== #fld: 5; #rec 1; recLen 48; off: 34";
  size_t second = log.find(summary);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(log.find(summary, second + 1), std::string::npos);
}

TEST(DbfTable, OpensHeaderAndDescriptors) {
  TestInstallation inst;
  inst.Load();
  TableBuilder t = ScheduleTable();
  t.Row({"1", "", "", "1", ""});
  inst.Write("servers/SRV/SYS/T.DBF", t.Bytes());
  DbfTable* table = OpenDbfTable("SRV/SYS:T.DBF", 0x8000);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->fieldCount, 5);
  EXPECT_EQ(table->recordCount(), 1u);
  EXPECT_EQ(table->headerLength(), 193);
  EXPECT_EQ(table->recordLength(), 48);
  EXPECT_EQ(table->fieldLength(1), 20);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(table->fields[3].descriptor)), "LIST");
  CloseDbfTable(table);
  EXPECT_EQ(OpenDbfTable("SRV/SYS:NONE.DBF", 0x8000), nullptr);
}

}  // namespace
}  // namespace zvmig
