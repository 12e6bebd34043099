/*
 * Runs the whole list migration against an old installation built on a test file system and checks
 * what it leaves behind: table records, counter files, document files, file attributes, log lines
 * and the calls made to a fake CAS library. A test writes document files and list entries with the
 * fixture's helpers, puts the entries into a list file, calls Run and reads the store back.
 * Several tests run many cases over one installation, so state that outlives a run, such as a
 * counter file, the recorded CAS calls or a file attribute, is reset at the top of the loop where
 * a check depends on it.
 */
#include "docstore/fax_lists.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/library_state.h"
#include "docstore/document_store.h"
#include "docstore/event_file_builder.h"
#include "docstore/testing/docstore_fixture.h"
#include "tests/support/fault_injection.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

class FaxListsTest : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    // The fake records its calls as text and takes event file names from a map by handle. The open
    // result doubles as the CAS handle, which is why the expected calls read "server 5 SRV" and
    // "close 5".
    cas_ = FakeCas::Install();
    cas_->openResult = 5;
  }

  // A transmit entry whose descriptor NAME.FXD lists one page NAME.PCX of size bytes.
  EntrySpec Transmit(const std::string& name, size_t size, uint16_t casHandle = 0) {
    // The page is filled from the first letter of the name, so a test can rebuild the expected
    // document: T3 of size 300 is PageBytes(300, 'T').
    WriteOld(name + ".PCX", PageBytes(size, name[0]));
    WriteOld(name + ".FXD", DescriptorBytes({{1, name + ".PCX"}}));
    EntrySpec e;
    // A full DOS path here and a bare file name in Receive: between them the tests cover both
    // spellings of a document path.
    e.documentPath = "F:\\OLD\\USER\\JOHN\\" + name + ".FXD";
    e.first = name;
    e.casHandle = casHandle;
    return e;
  }
  // A receive entry whose descriptor lists one DCX piece NAME.DCX of pages pages.
  EntrySpec Receive(const std::string& name, int pages, uint16_t casHandle = 0) {
    std::vector<std::string> p;
    // Pages get different letters, so a lost or swapped page would show when the stored document
    // is compared with the piece.
    for (int i = 0; i < pages; ++i) p.push_back(PageBytes(50, static_cast<char>('a' + i)));
    WriteOld(name + ".DCX", DcxBytes(p));
    WriteOld(name + ".FXD", DescriptorBytes({{1, name + ".DCX"}}));
    EntrySpec e;
    e.documentPath = name + ".FXD";
    e.first = name;
    e.casHandle = casHandle;
    return e;
  }
  int16_t Run() {
    // The file names in these paths don't matter, as only their directories are used. The call is
    // therefore the same for tests that write just a transmit list.
    return MigrateFaxLists((std::string(kOldUser) + "/RECEIVE.FXL").c_str(),
                           (std::string(kDest) + "/RECEIVE.FXL").c_str());
  }
  std::string Counter(const std::string& name) const {
    // "(none)" keeps a counter file that was never written apart from one that holds 0.
    return StoreHas(name) ? ReadStore(name) : "(none)";
  }
  // The document numbers of a table's records (bytes 1-10, or 787-796 for the list tables).
  std::vector<int> Numbers(int table) const {
    std::vector<int> numbers;
    // The two list tables have the lowest indexes, so one comparison picks the offset. stoi skips
    // the blanks that right-align a number.
    size_t at = table <= store::kReceiveListTable ? 787 : 1;
    for (const std::string& r : Records(table)) numbers.push_back(std::stoi(r.substr(at, 10)));
    return numbers;
  }
  unsigned Attributes(const std::string& name) const {
    // Starts at a value other than 2 (hidden), so a look-up that leaves it untouched can't pass
    // for a hidden file.
    unsigned attrib = 0xFFFF;
    Sys().fs->GetAttributes((std::string(kOldUser) + "/" + name).c_str(), &attrib);
    return attrib;
  }

  FakeCas* cas_ = nullptr;
};

TEST_F(FaxListsTest, BothListsMakeOneNumberedStore) {
  // The unused slot has a real document and a resolvable event handle, so nothing but its inUse of
  // 0 can keep it out of the store.
  EntrySpec empty = Transmit("T9", 10, 0x99);
  empty.inUse = 0;
  WriteOld("TRANSMIT.FXL", ListFileBytes({Transmit("T1", 100, 0x11), empty, Transmit("T2", 200),
                                          Transmit("T3", 300, 0x13)}));
  WriteOld("RECEIVE.FXL", ListFileBytes({Receive("R1", 2, 0x21), Receive("R2", 3)}));
  WriteOld("0011.EVT", event_file::BuildEventFile(86, 4660, event_file::kMinimumSize));
  WriteOld("0013.EVT", event_file::BuildEventFile(
                           7, 7, event_file::kMinimumSize - 1));  // too short to give event values
  // These values are well formed, so the zeros expected in the receive record show that the list
  // kind decides, not a bad file.
  WriteOld("0021.EVT", event_file::BuildEventFile(2, 1, event_file::kMinimumSize));
  WriteOld("0099.EVT", event_file::BuildEventFile(2, 1, event_file::kMinimumSize));
  cas_->names = {{0x11, "0011.EVT"}, {0x13, "0013.EVT"}, {0x21, "0021.EVT"}, {0x99, "0099.EVT"}};
  const auto before = Snapshot("servers/SRV/SYS/OLD");

  EXPECT_EQ(Run(), 0);

  // Document numbers run on from the transmit list into the receive list: three transmit documents
  // take 1 to 3, so the receive list starts at 4. The document tables hold both lists.
  EXPECT_EQ(Numbers(store::kTransmitListTable), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(Numbers(store::kReceiveListTable), std::vector<int>({4, 5}));
  EXPECT_EQ(Numbers(store::kDocumentTable), std::vector<int>({1, 2, 3, 4, 5}));
  EXPECT_EQ(Numbers(store::kDocumentFileTable), std::vector<int>({1, 2, 3, 4, 5}));
  for (int t = 0; t < store::kTableCount; ++t) {
    // The expected counts stand in table index order; the schedule table, last, is never appended
    // to and stays at 0.
    EXPECT_EQ(RecordCountOf(t), std::vector<uint32_t>({3, 2, 5, 5, 0})[t]) << t;
  }
  EXPECT_EQ(Counter("KXSCH.COD"), Word(3));
  EXPECT_EQ(Counter("KXRXL.COD"), Word(2));
  // List positions restart for each list.
  EXPECT_EQ(Records(store::kReceiveListTable)[1].substr(1, 5), "    2");
  EXPECT_EQ(ReadStore("00000003.DCX"), DcxBytes({PageBytes(300, 'T')}));
  // A receive document made of one DCX piece arrives byte for byte.
  EXPECT_EQ(ReadStore("00000005.DCX"), ReadHostFile(OldHost("R2.DCX")));
  // Page counts: transmit from the pages joined, receive from the piece's page table.
  EXPECT_EQ(Records(store::kDocumentTable)[4].substr(16, 5), "    3");

  // The first transmit entry took its event values from its event file; the receive list's
  // event file is only hidden.
  EXPECT_EQ(Records(store::kTransmitListTable)[0].substr(21, 10), "   86 4660");
  // T3's event file was too short, so its event values are 0, yet the file is still hidden below.
  EXPECT_EQ(Records(store::kTransmitListTable)[2].substr(21, 10), "    0    0");
  EXPECT_EQ(Records(store::kReceiveListTable)[0].substr(21, 10), "    0    0");
  EXPECT_EQ(Records(store::kDocumentTable)[0].substr(26, 10), "   86 4660");
  EXPECT_EQ(Attributes("0011.EVT"), 2u);
  EXPECT_EQ(Attributes("0013.EVT"), 2u);
  EXPECT_EQ(Attributes("0021.EVT"), 2u);
  EXPECT_NE(Attributes("0099.EVT"), 2u);  // an empty slot causes no look-up

  // Handles appear in decimal: 0x11 is 17, 0x13 is 19 and 0x21 is 33. An entry with handle 0 is
  // asked for too, while the empty slot's 0x99 (153) is missing. CAS is opened and closed once per
  // list.
  EXPECT_EQ(cas_->calls,
            std::vector<std::string>({"open 7 255", "server 5 SRV", "name 5 17", "name 5 0",
                                      "name 5 19", "close 5", "open 7 255", "server 5 SRV",
                                      "name 5 33", "name 5 0", "close 5"}));
  EXPECT_TRUE(LogHas("====== [" + std::string(kOldUser) + "/TRANSMIT.FXL] ======")) << Log();
  EXPECT_TRUE(LogHas("====== [" + std::string(kOldUser) + "/RECEIVE.FXL] ======")) << Log();

  // Nothing of the old installation changed but attributes.
  EXPECT_EQ(Snapshot("servers/SRV/SYS/OLD"), before);
}

TEST_F(FaxListsTest, ReceiveListAlone) {
  WriteOld("RECEIVE.FXL", ListFileBytes({Receive("R1", 1), Receive("R2", 2)}));
  EXPECT_EQ(Run(), 0);
  // A missing transmit list is no error: it leaves no counter file and no log line, and the
  // receive documents are numbered from 1.
  EXPECT_EQ(Counter("KXSCH.COD"), "(none)");
  EXPECT_EQ(Counter("KXRXL.COD"), Word(2));
  EXPECT_EQ(Numbers(store::kReceiveListTable), std::vector<int>({1, 2}));
  for (int t = 0; t < store::kTableCount; ++t) {
    EXPECT_EQ(RecordCountOf(t), std::vector<uint32_t>({0, 2, 2, 2, 0})[t]) << t;
  }
  EXPECT_EQ(Log().find("TRANSMIT.FXL"), std::string::npos) << Log();
}

// The counter file of a list is written only when its last non-empty entry was migrated.
TEST_F(FaxListsTest, ListStatusFollowsTheLastEntry) {
  EntrySpec broken = Transmit("B1", 10);
  broken.documentPath = "NOSUCH.FXD";
  // Same missing descriptor, but in an unused slot: if such a slot were read, the case that ends
  // with one would lose its counter file.
  EntrySpec gone = broken;
  gone.inUse = 0;
  struct Case {
    const char* name;
    std::vector<EntrySpec> entries;
    std::string counter;
    std::vector<int> numbers;
    std::vector<int> positions;
  };
  // A failed entry uses up neither a document number nor a list position: T1 after a broken entry
  // still gets 1 and 1. When the last entry fails, the records of earlier entries stay and just
  // the counter is withheld.
  const std::vector<Case> cases = {
      {"header only", {}, Word(0), {}, {}},
      {"first entry fails", {broken, Transmit("T1", 10)}, Word(1), {1}, {1}},
      {"last entry fails",
       {Transmit("T1", 10), Transmit("T2", 10), broken},
       "(none)",
       {1, 2},
       {1, 2}},
      {"empty slots count for nothing", {gone, Transmit("T1", 10), gone}, Word(1), {1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the counter of the case before would still be there when "(none)" is expected.
    std::filesystem::remove(StoreHost("KXSCH.COD"));
    WriteOld("TRANSMIT.FXL", ListFileBytes(c.entries));
    // A failed list does not show in the result of the whole run, which stays 0.
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Counter("KXSCH.COD"), c.counter);
    EXPECT_EQ(Numbers(store::kTransmitListTable), c.numbers);
    std::vector<int> positions;
    for (const std::string& r : Records(store::kTransmitListTable)) {
      positions.push_back(std::stoi(r.substr(1, 5)));
    }
    EXPECT_EQ(positions, c.positions);
    EXPECT_TRUE(LogHas("====== [" + std::string(kOldUser) + "/TRANSMIT.FXL] ======"));
  }
}

// The header word at offset 111 says where the first entry begins.
TEST_F(FaxListsTest, HeaderGapWord) {
  struct Case {
    const char* name;
    std::string list;
    std::string counter;
    size_t documents;
    bool casOpened;
    std::string logLine;
  };
  std::string pastEnd = ListFileBytes({});
  // The gap counts from the end of the 113-byte header, so 5000 puts the first entry at 5113, the
  // offset in the expected log line.
  pastEnd.replace(111, 2, Word(5000));
  std::string beforeStart = ListFileBytes({});
  // The word is read as signed: 113 - 200 is -87, before the start of the file.
  beforeStart.replace(111, 2, Word(static_cast<uint16_t>(-200)));
  // A gap past the end counts as a list without entries and writes a counter of 0. A gap before
  // the start or a short header ends the list before CAS is opened, with no counter. Trailing
  // bytes too few for an entry are ignored.
  const std::vector<Case> cases = {
      {"gap of 15", ListFileBytes({Transmit("T1", 10)}, 15), Word(1), 1, true, ""},
      {"gap back into the header",
       [&] {
         std::string b = ListFileBytes({});
         // 113 - 113 is 0, so the entry overlaps the header, and its first 113 bytes are the
         // header's own.
         b.replace(111, 2, Word(static_cast<uint16_t>(-113)));
         return b.substr(0, 113) + EntryBytes(Transmit("T1", 10)).substr(113);
       }(),
       Word(1), 1, true, ""},
      {"gap past the end", pastEnd, Word(0), 0, true,
       "first entry of [" + std::string(kOldUser) +
           "/TRANSMIT.FXL] would begin at 5113, past "
           "the end of the file"},
      {"gap before the start", beforeStart, "(none)", 0, false, ""},
      {"header cut short", std::string(100, 'H'), "(none)", 0, false, ""},
      {"trailing partial entry", ListFileBytes({Transmit("T1", 10)}, 0, std::string(285, 'x')),
       Word(1), 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(StoreHost("KXSCH.COD"));
    // The check below looks at the first call, which must come from this run.
    cas_->calls.clear();
    WriteOld("TRANSMIT.FXL", c.list);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Counter("KXSCH.COD"), c.counter);
    EXPECT_EQ(Records(store::kTransmitListTable).size(), c.documents);
    EXPECT_EQ(!cas_->calls.empty() && cas_->calls[0] == "open 7 255", c.casOpened);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(LogHas(c.logLine)) << Log();
    }
  }
}

// Only a plain file name from the CAS library is put beside the list and opened.
TEST_F(FaxListsTest, EventFileNamesMustBePlainNames) {
  // Both decoys are complete event files with values 86 and 4660. Following a path in a name would
  // show up as those values in the record or as a hidden decoy.
  inst_.Write("servers/SRV/SYS/OLD/USER/X.EVT",
              event_file::BuildEventFile(86, 4660, event_file::kMinimumSize));
  WriteOld("SUB/X.EVT", event_file::BuildEventFile(86, 4660, event_file::kMinimumSize));
  for (const char* name : {"../X.EVT", "..\\X.EVT", "SUB/X.EVT", "SUB\\X.EVT", "SYS:X.EVT", "..",
                           "", "X.EVT..", "..X"}) {
    SCOPED_TRACE(name);
    cas_->names = {{0x11, name}};
    WriteOld("TRANSMIT.FXL", ListFileBytes({Transmit("T1", 10, 0x11)}));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(LogHas(std::string("event file name [") + name +
                       "] of event 17 is not a plain file name; not opened"))
        << Log();
    // Refusing the name costs the entry its event values but not its migration.
    EXPECT_EQ(Records(store::kTransmitListTable).at(0).substr(21, 10), "    0    0");
  }
  unsigned attrib = 0;
  Sys().fs->GetAttributes("SRV/SYS:OLD/USER/X.EVT", &attrib);
  EXPECT_NE(attrib, 2u);
  Sys().fs->GetAttributes((std::string(kOldUser) + "/SUB/X.EVT").c_str(), &attrib);
  EXPECT_NE(attrib, 2u);
}

TEST_F(FaxListsTest, CasFailures) {
  WriteOld("0011.EVT", event_file::BuildEventFile(86, 4660, event_file::kMinimumSize));
  cas_->names = {{0x11, "0011.EVT"}};
  struct Case {
    const char* name;
    int16_t open, setServer;
    std::vector<EntrySpec> entries;
    std::string logLine;
    std::string counter;
    bool lookedUp;
  };
  // CAS trouble is logged with the sign dropped (-3 becomes "[3]") and doesn't stop entries from
  // migrating. A migrated entry sets the list status, so the counter is written; with no entries
  // the failure stands and there is none. A server that can't be set still allows look-ups, a
  // failed open does not.
  const std::vector<Case> cases = {
      {"CAS cannot be opened",
       -3,
       0,
       {Transmit("T1", 10, 0x11)},
       "[3] Failed to open CAS.",
       Word(1),
       false},
      {"CAS cannot be opened, no entries", -3, 0, {}, "[3] Failed to open CAS.", "(none)", false},
      {"server cannot be set",
       4,
       -5,
       {Transmit("T1", 10, 0x11)},
       "[5] Failed to set CAS server SRV.",
       Word(1),
       true},
      {"server cannot be set, no entries",
       4,
       -5,
       {},
       "[5] Failed to set CAS server SRV.",
       "(none)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(StoreHost("KXSCH.COD"));
    // An earlier case may have hidden the file; the last case, which looks nothing up, would
    // otherwise find it still hidden.
    Sys().fs->SetAttributes((std::string(kOldUser) + "/0011.EVT").c_str(), 0);
    cas_->openResult = c.open;
    cas_->setServerResult = c.setServer;
    cas_->calls.clear();
    WriteOld("TRANSMIT.FXL", ListFileBytes(c.entries));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(LogHas(c.logLine)) << Log();
    EXPECT_EQ(Counter("KXSCH.COD"), c.counter);
    // With no entries there is no handle to ask about, so the file stays visible even when
    // look-ups are possible.
    EXPECT_EQ(Attributes("0011.EVT") == 2u, c.lookedUp && !c.entries.empty());
    // A handle that was opened is closed, also when its server could not be set.
    EXPECT_EQ(std::count(cas_->calls.begin(), cas_->calls.end(), "close 4"), c.open >= 0 ? 1 : 0);
  }
}

// A full disk while the tables are written stops the run before the record counts.
TEST_F(FaxListsTest, FullDiskStopsTheRun) {
  WriteOld("TRANSMIT.FXL", ListFileBytes({Transmit("T1", 10), Transmit("T2", 10)}));
  WriteOld("RECEIVE.FXL", ListFileBytes({Receive("R1", 1)}));
  // Failing this one table stops the first entry midway: its list record is already written, its
  // document file record is not.
  InstallFaultyFileSystem()->Arm(
      FsFault(Fault::kENOSPC, 1, FsOp::kWrite, true).On(PathContains("FAXDOC.DBF")));
  EXPECT_EQ(Run(), ZVMIG_STATUS_STOPPED);
  EXPECT_FALSE(State().continueFlag);
  EXPECT_EQ(Records(store::kTransmitListTable).size(), 1u);  // the list record stays
  // The record is in the file but the header count is still 0, because counts are written at the
  // end of a run that was not stopped.
  EXPECT_EQ(RecordCountOf(store::kTransmitListTable), 0u);
  EXPECT_EQ(Counter("KXSCH.COD"), "(none)");
  EXPECT_TRUE(Records(store::kDocumentFileTable).empty());
  // The cleared continue flag ends the run after the transmit list, so the receive list is never
  // begun.
  EXPECT_EQ(Log().find("RECEIVE.FXL"), std::string::npos);
}

}  // namespace
}  // namespace zvmig::testing
