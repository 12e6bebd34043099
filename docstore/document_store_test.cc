#include "docstore/document_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/library_state.h"
#include "docstore/testing/docstore_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fault_injection.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

using StoreTableTest = DocstoreTest;

std::vector<std::pair<size_t, std::string>> DocumentGroupZeros() {
  std::vector<std::pair<size_t, std::string>> zeros;
  for (size_t k = 0; k < 9; ++k) {
    for (size_t at : {4, 9, 19}) zeros.push_back({196 + 20 * k + at, "0"});
  }
  return zeros;
}

std::vector<std::pair<size_t, std::string>> Join(std::vector<std::pair<size_t, std::string>> a,
                                                 std::vector<std::pair<size_t, std::string>> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const EntrySpec kTransmitEntry = [] {
  EntrySpec e;
  e.option = 1;
  e.first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // fills its 30-byte slot, no terminator
  e.second = "SECOND";
  e.third = std::string(50, 'T');  // fills its slot; the records take 40
  e.description = std::string(39, 'D') + "ENDOFDESCRIPTION";
  e.firstEvent = 86;
  e.secondEvent = 4660;
  e.pages = 3;
  e.status = -1;
  return e;
}();

const EntrySpec kReceiveEntry = [] {
  EntrySpec e;
  e.option = 2;
  e.first = "SENDER";
  e.second = "";
  e.third = "CSID";
  e.description = "IGNORED FOR RECEIVED DOCUMENTS";
  e.firstEvent = 1;
  e.secondEvent = 65535;
  e.pages = 12;
  e.status = 0;
  return e;
}();

struct RecordCase {
  const char* name;
  std::function<int16_t()> append;
  int table;
  std::vector<std::pair<size_t, std::string>> expected;
};

// Every byte of every record kind: the named fields hold what the layout says and every other
// byte is a blank.
TEST_F(StoreTableTest, RecordsHoldEveryFieldAtItsPosition) {
  const std::vector<RecordCase> cases = {
      {"document file record of document 7",
       [] { return AppendDocumentFileRecord(7); },
       store::kDocumentFileTable,
       {{1, "         7"},
        {11, "00000007"},
        {29, "0"},
        {34, "1"},
        {49, "3"},
        {50, "00000007.dcx"}}},
      {"document file record of document 65535",
       [] { return AppendDocumentFileRecord(65535); },
       store::kDocumentFileTable,
       {{1, "     65535"},
        {11, "00065535"},
        {29, "0"},
        {34, "1"},
        {49, "3"},
        {50, "00065535.dcx"}}},
      {"transmit list record, negative status, option 1",
       [] { return AppendListRecord(12, MakeEntry(kTransmitEntry), 1, 4); },
       store::kTransmitListTable,
       {{1, "    4"},
        {10, "0"},
        {15, "7"},
        {20, "0"},
        {21, "   86"},
        {26, " 4660"},
        {40, "0"},
        {45, "1"},
        {50, "1"},
        {51, "    4"},
        {60, "1"},
        {61, "    3"},
        {70, "1"},
        {75, "6"},
        {85, "1"},
        {86, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
        {126, std::string(40, 'T')},
        {166, "SECOND"},
        {536, std::string(39, 'D') + "ENDOFDESCRIPTION"},
        {626, "    3"},
        {636, "   86"},
        {641, " 4660"},
        {646, std::string(40, 'T')},
        {786, "N"},
        {787, "        12"},
        {797, "        12"}}},
      {"receive list record, status 0, option 2",
       [] { return AppendListRecord(5, MakeEntry(kReceiveEntry), 0, 1); },
       store::kReceiveListTable,
       {{1, "    1"},        {10, "0"},          {15, "0"},
        {20, "0"},           {21, "    1"},      {26, "65535"},
        {40, "0"},           {60, "1"},          {61, "   12"},
        {70, "1"},           {75, "6"},          {85, "0"},
        {86, "SENDER"},      {126, "CSID"},      {536, "IGNORED FOR RECEIVED DOCUMENTS"},
        {620, "0"},          {626, "   12"},     {636, "    1"},
        {641, "65535"},      {646, "CSID"},      {786, "N"},
        {787, "         5"}, {797, "         5"}}},
      {"transmit document record",
       [] { return AppendDocumentRecord(12, MakeEntry(kTransmitEntry), 1); }, store::kDocumentTable,
       Join({{1, "        12"},
             {15, "1"},
             {16, "    3"},
             {25, "1"},
             {26, "   86"},
             {31, " 4660"},
             {40, "0"},
             {50, "0"},
             {51, std::string(39, 'D') + "E"},
             {95, "0"},
             {96, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
             {180, "1"},
             {181, "    3"},
             {186, "        12"}},
            DocumentGroupZeros())},
      {"receive document record",
       [] { return AppendDocumentRecord(5, MakeEntry(kReceiveEntry), 0); }, store::kDocumentTable,
       Join({{1, "         5"},
             {15, "1"},
             {16, "   12"},
             {25, "1"},
             {26, "    1"},
             {31, "65535"},
             {40, "3"},
             {50, "0"},
             {51, "Migrated from Quorin"},
             {95, "0"},
             {96, "SENDER"},
             {180, "1"},
             {181, "   12"},
             {186, "         5"}},
            DocumentGroupZeros())},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetUpDocumentStore(kDest), 0);
    ASSERT_EQ(c.append(), 0);
    std::vector<std::string> records = Records(c.table);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], ExpectedRecord(RecordLength(c.table), c.expected));
  }
}

// dBASE ends an empty table with 0x1A right after the header; the first record takes that
// byte's place, so the table is neither one byte off nor carrying a marker in the middle.
TEST_F(StoreTableTest, FirstRecordTakesThePlaceOfTheTemplatesEndMarker) {
  for (bool endMarker : {true, false}) {
    SCOPED_TRACE(endMarker ? "template ends with 0x1A" : "template ends with its header");
    WriteTemplates(endMarker);
    ASSERT_EQ(SetUpDocumentStore(kDest), 0);
    ASSERT_EQ(AppendDocumentFileRecord(1), 0);
    ASSERT_EQ(AppendDocumentFileRecord(2), 0);
    Store().counts[store::kDocumentFileTable] = 2;
    ASSERT_EQ(WriteRecordCounts(), 0);

    std::string bytes = ReadStore("KXXDOC.DBF");
    size_t header = dbf::HeaderLengthFor(2);  // 257 bytes of fields
    ASSERT_EQ(bytes.size(), header + 2 * store::kDocumentFileRecordLength);
    EXPECT_EQ(bytes.substr(header, 11), "          1");
    EXPECT_EQ(bytes.substr(header + store::kDocumentFileRecordLength, 11), "          2");
    EXPECT_EQ(bytes.find('\x1A'), std::string::npos);

    // A dBASE reader sees both records.
    std::string command =
        "/usr/bin/python3 -c \"import dbfread,sys; "
        "print([r['F1'][49:61] for r in dbfread.DBF(sys.argv[1])])\" '" +
        StoreHost("KXXDOC.DBF") + "'";
    EXPECT_EQ(RunShell(command).out, "['00000001.dcx', '00000002.dcx']\n");
  }
}

TEST_F(StoreTableTest, RecordCountsReplaceTheTemplatesCounts) {
  for (int i = 0; i < store::kTableCount; ++i) {
    std::string t = EmptyTable(RecordLength(i));
    EncodeFixed32(t.data() + dbf::kRecordCountOffset, 99);
    inst_.Write(std::string("servers/SRV/SYS/TMP/MISC") + store::kStoreFileNames[i], t);
  }
  ASSERT_EQ(SetUpDocumentStore(kDest), 0);
  Store().counts = {3, 2, 5, 5, 0};
  EXPECT_EQ(WriteRecordCounts(), 0);
  for (int i = 0; i < store::kTableCount; ++i) {
    EXPECT_EQ(RecordCountOf(i), std::vector<uint32_t>({3, 2, 5, 5, 0})[i]) << i;
  }
  // Only the count changed: the rest of the header is the template's.
  std::string t = EmptyTable(RecordLength(0));
  EncodeFixed32(t.data() + dbf::kRecordCountOffset, 3);
  EXPECT_EQ(ReadStore("KXTXL.DBF"), t);
}

TEST_F(StoreTableTest, CounterFilesHoldTheCountAlone) {
  ASSERT_EQ(SetUpDocumentStore(kDest), 0);
  inst_.Write("servers/SRV/SYS/TMP/USER/JDOE/FAX/KXSCH.COD", "longer old content");
  EXPECT_EQ(WriteListCounter(1, 258), 0);
  EXPECT_EQ(WriteListCounter(0, 3), 0);
  EXPECT_EQ(ReadStore("KXSCH.COD"), std::string("\x02\x01", 2));
  EXPECT_EQ(ReadStore("KXRXL.COD"), std::string("\x03\x00", 2));
}

TEST_F(StoreTableTest, SetUpThatCannotFinish) {
  struct Case {
    const char* name;
    std::string dest;
    std::function<void()> prepare;
    int16_t status;
    bool faxDirCreated;
    std::vector<std::string> tables;  // copied
    std::string logLine;
  };
  const std::string longDest = "SRV/SYS:TMP/USER/" + std::string(100, 'L');
  const std::vector<Case> cases = {
      {"no USER segment",
       "SRV/SYS:TMP/OTHER/JDOE",
       [&] { inst_.MakeDirs("servers/SRV/SYS/TMP/OTHER/JDOE"); },
       -1,
       true,
       {},
       ""},
      {"store paths over 127 characters",
       longDest,
       [&] { inst_.MakeDirs("servers/SRV/SYS/TMP/USER/" + std::string(100, 'L')); },
       -1,
       false,
       {},
       "path too long for the document store: " + longDest + "/FAX"},
      {"a template missing",
       kDest,
       [&] { std::filesystem::remove(inst_.Sys("TMP/MISC/FAXDOC.DBF")); },
       418,
       true,
       {"KXRXL.DBF", "KXTXL.DBF"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    EXPECT_EQ(SetUpDocumentStore(c.dest.c_str()), c.status);
    std::string hostDir = inst_.Sys(c.dest.substr(8) + "/FAX");
    EXPECT_EQ(std::filesystem::exists(hostDir), c.faxDirCreated);
    std::vector<std::string> present;
    if (c.faxDirCreated) present = inst_.List(hostDir.substr(inst_.root().size() + 1));
    EXPECT_EQ(present, c.tables);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(LogHas(c.logLine)) << Log();
    }
  }
}

// Once a set-up was refused, nothing is appended anywhere, not even to a store set up before.
TEST_F(StoreTableTest, RefusedSetUpLeavesNoStoreToWriteTo) {
  ASSERT_EQ(SetUpDocumentStore(kDest), 0);
  const std::string longDest = "SRV/SYS:TMP/USER/" + std::string(100, 'L');
  ASSERT_EQ(SetUpDocumentStore(longDest.c_str()), -1);
  EXPECT_EQ(AppendDocumentFileRecord(1), -1);
  EXPECT_EQ(WriteListCounter(1, 1), -1);
  EXPECT_TRUE(Records(store::kDocumentFileTable).empty());
  EXPECT_FALSE(StoreHas("KXSCH.COD"));
  EXPECT_TRUE(LogHas("no document store for /KXXDOC.DBF")) << Log();
}

// A full disk while a record is written: reported once, and every later append stops at once.
TEST_F(StoreTableTest, ShortWriteIsReportedAndStopsLaterAppends) {
  ASSERT_EQ(SetUpDocumentStore(kDest), 0);
  InstallFaultyFileSystem()->Arm(
      FsFault(Fault::kENOSPC, 1, FsOp::kWrite, true).On(PathContains("FAXDOC.DBF")));
  EXPECT_EQ(AppendDocumentRecord(1, MakeEntry(kTransmitEntry), 1), 413);
  EXPECT_FALSE(State().continueFlag);
  EXPECT_EQ(AppendDocumentFileRecord(1), ZVMIG_STATUS_STOPPED);
  EXPECT_TRUE(Records(store::kDocumentFileTable).empty());
  EXPECT_NE(Log().find("FAXDOC.DBF"), std::string::npos) << Log();
}

// A record, a counter or a count that was collected and could not be stored at the close did
// not reach the disk, and is reported as a failed write.
TEST_F(StoreTableTest, FullDiskMetAtTheCloseIsReported) {
  struct Case {
    const char* name;
    const char* file;
    std::function<int16_t()> write;
  };
  const std::vector<Case> cases = {
      {"first record, in place of the end marker", "/KXXDOC.DBF",
       [] { return AppendDocumentFileRecord(1); }},
      {"counter file", "/KXSCH.COD", [] { return WriteListCounter(1, 4); }},
      {"record counts", "/KXTXL.DBF", [] { return WriteRecordCounts(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst_.Load();
    ASSERT_EQ(SetUpDocumentStore(kDest), 0);
    InstallFaultyFileSystem()->Arm(
        FsFault(Fault::kENOSPC, 1, FsOp::kClose, true).On(PathEndsWith(c.file)));
    EXPECT_EQ(c.write(), 413);
    EXPECT_FALSE(State().continueFlag);
    EXPECT_TRUE(LogHas("Failed to write file " + std::string(kDocDir) + c.file)) << Log();
  }
}

// While the list migration holds the tables, each table is opened once for its appends, every
// record is in the file the moment its append returns (a handle that collected records would
// lose them to a crash, and a full disk would be met at the wrong record), a record that cannot
// be written is reported at that record and the next one opens the table anew, and once the
// hold is gone no handle is left open.
TEST_F(StoreTableTest, HeldTablesStoreEachRecordAtOnceAndAreLetGoAfterwards) {
  struct Case {
    const char* name;
    bool endMarker;
    int failingWrite;  // 0: none; else the table's write that meets a full disk
  };
  const std::vector<Case> cases = {
      {"template ends with 0x1A", true, 0},
      {"template ends with its header", false, 0},
      {"the third record meets a full disk", true, 3},
      {"the second record meets a full disk", false, 2},
  };
  const std::string table = std::string(kDocDir) + "/KXXDOC.DBF";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst_.Load();
    WriteTemplates(c.endMarker);
    ASSERT_EQ(SetUpDocumentStore(kDest), 0);
    FaultyFileSystem* fs = InstallFaultyFileSystem();
    if (c.failingWrite > 0) {
      fs->Arm(FsFault(Fault::kENOSPC, c.failingWrite, FsOp::kWrite, false)
                  .On(PathEndsWith("/KXXDOC.DBF")));
    }
    int opens = 0;
    fs->ObserveCalls([&opens](FsOp op, const std::string& path, int) {
      if (op == FsOp::kOpen && path.size() >= 10 && path.substr(path.size() - 10) == "KXXDOC.DBF") {
        ++opens;
      }
    });
    std::vector<uint16_t> stored;
    {
      HeldStoreTables held;
      for (uint16_t n = 1; n <= 4; ++n) {
        const bool fails = n == c.failingWrite;
        EXPECT_EQ(AppendDocumentFileRecord(n), fails ? 413 : 0) << n;
        if (!fails) stored.push_back(n);
        State().continueFlag = true;  // the full disk stops nothing here: the next record tries
        // What was appended is in the file already, one record after the other.
        std::vector<std::string> records = Records(store::kDocumentFileTable);
        ASSERT_EQ(records.size(), stored.size()) << n;
        for (size_t k = 0; k < stored.size(); ++k) {
          EXPECT_EQ(records[k].substr(0, 11), std::string(10, ' ') + std::to_string(stored[k]));
        }
      }
    }
    EXPECT_TRUE(fs->openHandles().empty());
    // One open for the table's first record (in place of the marker, or appending), one for
    // the rest, and one more after the full disk let go of the handle.
    const int expectedOpens = (c.endMarker ? 2 : 1) + (c.failingWrite > 0 ? 1 : 0);
    EXPECT_EQ(opens, expectedOpens);
    if (c.failingWrite > 0) {
      EXPECT_TRUE(LogHas("Failed to write file " + table)) << Log();
    }
  }
}

TEST(PutFieldTest, NumbersAndTextsStayInsideTheirFields) {
  struct Case {
    std::function<size_t(char*)> put;
    size_t returned;
    std::string field;  // a 12-byte field that started as "............"
  };
  const std::vector<Case> cases = {
      {[](char* f) { return PutNumber(f, 7, 10); }, 1, ".........7.."},
      {[](char* f) { return PutNumber(f, 65535, 5); }, 5, "65535......."},
      {[](char* f) { return PutNumber(f, 0, 3); }, 1, "..0........."},
      {[](char* f) { return PutNumber(f, 123456, 5); }, 0, "............"},
      {[](char* f) { return PutNumber(f, 1, 40); }, 0, "............"},
      {[](char* f) { return PutText(f, "ABCDEFGH", 5); }, 5, "ABCDE......."},
      {[](char* f) { return PutText(f, "AB", 5); }, 2, "AB.........."},
      {[](char* f) { return PutText(f, "", 5); }, 0, "............"},
  };
  for (const Case& c : cases) {
    std::string field(12, '.');
    EXPECT_EQ(c.put(field.data()), c.returned);
    EXPECT_EQ(field, c.field);
  }
}

}  // namespace
}  // namespace zvmig::testing
