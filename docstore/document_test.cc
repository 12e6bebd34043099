#include "docstore/document.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/library_state.h"
#include "docstore/descriptor_format.h"
#include "docstore/document_store.h"
#include "docstore/testing/docstore_fixture.h"
#include "tests/support/fault_injection.h"

namespace zvmig::testing {
namespace {

class DocumentTest : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    ASSERT_EQ(SetUpDocumentStore(kDest), 0);
  }

  // An entry whose document path names the descriptor `name` beside the list file.
  static FaxListEntry EntryFor(const std::string& descriptor, uint16_t pages = 0) {
    EntrySpec e;
    e.documentPath = descriptor;
    e.pages = pages;
    return MakeEntry(e);
  }
  static std::string Stored(const std::string& name) { return "F:\\OLD\\USER\\JOHN\\" + name; }
  static std::string Resolved(const std::string& name) {
    return "SRV/SYS:OLD\\USER\\JOHN\\" + name;
  }
  static std::string DocPath(int n) {
    char name[16];
    snprintf(name, sizeof name, "/%08d.DCX", n);
    return std::string(kDocDir) + name;
  }
};

TEST_F(DocumentTest, PagesOfADescriptorBecomeOneDcx) {
  const std::string p1 = PageBytes(1000, '1'), p2 = PageBytes(2000, '2'), p3 = PageBytes(500, '3');
  WriteOld("P1.PCX", p1);
  WriteOld("P2.PCX", p2);
  WriteOld("P3.PCX", p3);
  WriteOld("DOC.FXD",
           DescriptorBytes({{1, Stored("P1.PCX")}, {1, "P2.PCX"}, {1, Stored("P3.PCX")}}));
  FaxListEntry entry = EntryFor("DOC.FXD");

  EXPECT_EQ(MigrateDocument(1, &entry, 1), 0);
  EXPECT_EQ(ReadStore("00000001.DCX"), DcxBytes({p1, p2, p3}));
  EXPECT_EQ(ReadStore("00000001.DCX").substr(0, 20),
            Dword(0x3ADE68B1) + Dword(20) + Dword(1020) + Dword(3020) + Dword(0));
  EXPECT_EQ(entry.pageCount(), 3);
  EXPECT_TRUE(LogHas("  [" + Resolved("P1.PCX") + "]")) << Log();
  EXPECT_TRUE(LogHas("  [" + std::string(kOldUser) + "/P2.PCX]")) << Log();
  EXPECT_TRUE(LogHas("  ---> create [" + DocPath(1) + "](3)")) << Log();
}

// A page that cannot be opened or is empty is left out and the next page takes its slot; a
// page that cannot be read fails the whole document.
TEST_F(DocumentTest, PagesThatCannotBeUsed) {
  const std::string p1 = PageBytes(1000, '1'), p3 = PageBytes(500, '3');
  WriteOld("P1.PCX", p1);
  WriteOld("P3.PCX", p3);
  WriteOld("EMPTY.PCX", "");
  WriteOld("BAD.PCX", PageBytes(700, 'b'));
  InstallFaultyFileSystem()->Arm(
      FsFault(Fault::kEACCES, 1, FsOp::kRead, true).On(PathContains("BAD.PCX")));
  struct Case {
    const char* name;
    std::string middle;
    int16_t status;
    std::string dcx;  // "" : no file
    uint16_t pages;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"missing page", "GONE.PCX", 0,
       Dword(0x3ADE68B1) + Dword(20) + Dword(1020) + Dword(0) + Dword(0) + p1 + p3, 2, ""},
      {"empty page", "EMPTY.PCX", 0,
       Dword(0x3ADE68B1) + Dword(20) + Dword(1020) + Dword(0) + Dword(0) + p1 + p3, 2,
       "  page [" + Resolved("EMPTY.PCX") + "] is empty; left out"},
      {"unreadable page", "BAD.PCX", -1, "", 0, "Failed to create [" + DocPath(1) + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOld("DOC.FXD", DescriptorBytes(
                            {{1, Stored("P1.PCX")}, {1, Stored(c.middle)}, {1, Stored("P3.PCX")}}));
    FaxListEntry entry = EntryFor("DOC.FXD", 9);
    EXPECT_EQ(MigrateDocument(1, &entry, 1), c.status);
    EXPECT_EQ(StoreHas("00000001.DCX"), !c.dcx.empty());
    if (!c.dcx.empty()) {
      EXPECT_EQ(ReadStore("00000001.DCX"), c.dcx);
      EXPECT_EQ(entry.pageCount(), c.pages);
      EXPECT_TRUE(LogHas("  ---> create [" + DocPath(1) + "](2)")) << Log();
    } else {
      EXPECT_EQ(entry.pageCount(), 9);
    }
    if (!c.logLine.empty()) {
      EXPECT_TRUE(LogHas(c.logLine)) << Log();
    }
    std::filesystem::remove(StoreHost("00000001.DCX"));
  }
  EXPECT_NE(Log().find(Resolved("GONE.PCX")), std::string::npos);
}

// The page offsets are 32-bit: a page that would take the document past 4 GiB is refused before
// a byte of it is written, and no document is made (sparse pages: nothing large is written).
TEST_F(DocumentTest, DocumentThatWouldPassFourGibIsRefusedNotWrapped) {
  const std::string p1 = PageBytes(1000, '1');
  WriteOld("P1.PCX", p1);
  const struct {
    const char* what;
    uint64_t size;
  } cases[] = {
      {"with the pages before it", (1ull << 32) - 1000},
      {"of 4 GiB on its own", 1ull << 32},
      {"past 32 bits", (1ull << 32) + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOld("BIG.PCX", "");
    std::filesystem::resize_file(OldHost("BIG.PCX"), c.size);
    WriteOld("DOC.FXD", DescriptorBytes({{1, Stored("P1.PCX")}, {1, Stored("BIG.PCX")}}));
    FaxListEntry entry = EntryFor("DOC.FXD", 7);
    EXPECT_EQ(MigrateDocument(1, &entry, 1), -1);
    EXPECT_FALSE(StoreHas("00000001.DCX"));
    EXPECT_EQ(entry.pageCount(), 7);
    EXPECT_TRUE(LogHas("  page [" + Resolved("BIG.PCX") + "] holds " + std::to_string(c.size) +
                       " bytes; the document would pass 4 GiB, not built"))
        << Log();
    EXPECT_TRUE(LogHas("Failed to create [" + DocPath(1) + "]")) << Log();
  }
}

// Nested descriptors are read depth first, their pages in the order they were met.
TEST_F(DocumentTest, NestedDescriptorsAreReadDepthFirst) {
  std::vector<std::string> p;
  for (int i = 1; i <= 4; ++i) {
    p.push_back(PageBytes(100 * i, static_cast<char>('0' + i)));
    WriteOld("P" + std::to_string(i) + ".PCX", p.back());
  }
  WriteOld("INNER.FXD", DescriptorBytes({{1, "P2.PCX"}, {1, "P3.PCX"}}, true));
  WriteOld("OUTER.FXD", DescriptorBytes({{1, "P1.PCX"}, {0, Stored("INNER.FXD")}, {1, "P4.PCX"}}));
  FaxListEntry entry = EntryFor("OUTER.FXD");
  EXPECT_EQ(MigrateDocument(3, &entry, 1), 0);
  EXPECT_EQ(ReadStore("00000003.DCX"), DcxBytes(p));
  EXPECT_EQ(entry.pageCount(), 4);
  EXPECT_TRUE(LogHas("  [" + Resolved("INNER.FXD") + "]  -->")) << Log();
}

// A descriptor that names itself is not read again; the cut entry fails like any entry, so the
// document fails only when it was the descriptor's last entry. Nesting thousands deep stops
// at the depth limit.
TEST_F(DocumentTest, DescriptorCyclesAndDeepNestingAreCut) {
  WriteOld("P1.PCX", PageBytes(300, 'p'));
  WriteOld("SELFLAST.FXD", DescriptorBytes({{1, "P1.PCX"}, {0, "SELFLAST.FXD"}}));
  WriteOld("SELF1ST.FXD", DescriptorBytes({{0, Stored("SELF1ST.FXD")}, {1, "P1.PCX"}}));
  WriteOld("A.FXD", DescriptorBytes({{1, "P1.PCX"}, {0, "B.FXD"}}));
  WriteOld("B.FXD", DescriptorBytes({{0, "A.FXD"}}));
  const int kDeep = 3000;
  for (int i = 0; i < kDeep; ++i) {
    WriteOld("D" + std::to_string(i) + ".FXD",
             DescriptorBytes({{0, "D" + std::to_string(i + 1) + ".FXD"}}));
  }
  WriteOld("D" + std::to_string(kDeep) + ".FXD", DescriptorBytes({{1, "P1.PCX"}}));

  struct Case {
    const char* descriptor;
    int16_t status;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      {"SELFLAST.FXD", -1,
       "  [" + std::string(kOldUser) +
           "/SELFLAST.FXD] is already being read; descriptor cycle cut"},
      {"SELF1ST.FXD", 0,
       "  [" + Resolved("SELF1ST.FXD") + "] is already being read; descriptor cycle cut"},
      {"A.FXD", -1,
       "  [" + std::string(kOldUser) + "/A.FXD] is already being read; descriptor cycle cut"},
      {"D0.FXD", -1,
       "  [" + std::string(kOldUser) + "/D32.FXD] nested deeper than 32 descriptors; not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    FaxListEntry entry = EntryFor(c.descriptor);
    EXPECT_EQ(MigrateDocument(1, &entry, 1), c.status);
    EXPECT_EQ(StoreHas("00000001.DCX"), c.status == 0);
    EXPECT_TRUE(LogHas(c.logLine)) << Log().substr(0, 3000);
    std::filesystem::remove(StoreHost("00000001.DCX"));
  }
  EXPECT_EQ(Log().find("D33.FXD"), std::string::npos);
}

// A descriptor may name another many times over; what one document reads is bounded all the
// same. Each tree is ROOT naming B fanB times, B naming C fanC times, C naming D fanD times
// (a level of fan 0 is not there), the last level naming page P1; ROOT may end with page P2.
// Reading depth first, the 256th descriptor opened is the last read; every one named after it
// is logged and not read, and the cut entry fails like a cut cycle.
TEST_F(DocumentTest, RepeatedDescriptorsStopAtTheBoundForOneDocument) {
  static_assert(kMaxDescriptorsPerDocument == 256, "the cases below count to 256");
  const std::string p1 = PageBytes(300, 'p'), p2 = PageBytes(200, 'q');
  WriteOld("P1.PCX", p1);
  WriteOld("P2.PCX", p2);
  struct Case {
    int fanB, fanC, fanD;
    bool trailingPage;
    int refused;  // descriptors logged as not read
    int p1Pages;  // P1 pages collected before the bound
    int16_t status;
  };
  const Case cases[] = {
      // 1 + 15 + 15 * 16 = 256: all read.
      {15, 16, 0, false, 0, 240, 0},
      // 1 + 16 + 16 * 16 = 273: B16 is the 257th and the root's last entry.
      {16, 16, 0, false, 1, 240, -1},
      {16, 16, 0, true, 1, 240, 0},
      // B1..B12 with their C's are 253; B13 and two of its C's make 256; 18 C's and B14..B20
      // are cut.
      {20, 20, 0, true, 25, 242, 0},
      // 100^3 D's without a bound: B1, C1 and its 100 D's, C2 and its 100, C3 and 51 of its
      // D's make 256; 49 D's, C4..C100 and B2..B100 are cut.
      {100, 100, 100, false, 49 + 97 + 99, 251, -1},
      {100, 100, 100, true, 49 + 97 + 99, 251, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fanB) + "x" + std::to_string(c.fanC) + "x" +
                 std::to_string(c.fanD) + (c.trailingPage ? "+P2" : ""));
    std::vector<std::pair<std::string, int>> levels = {{"B.FXD", c.fanB}, {"C.FXD", c.fanC}};
    if (c.fanD > 0) levels.push_back({"D.FXD", c.fanD});
    std::vector<Piece> root(static_cast<size_t>(c.fanB), Piece{0, "B.FXD"});
    if (c.trailingPage) root.push_back({1, "P2.PCX"});
    WriteOld("ROOT.FXD", DescriptorBytes(root));
    for (size_t i = 0; i < levels.size(); ++i) {
      const bool last = i + 1 == levels.size();
      const Piece named = last ? Piece{1, "P1.PCX"} : Piece{0, levels[i + 1].first};
      const int fan = last ? 1 : levels[i + 1].second;
      WriteOld(levels[i].first,
               DescriptorBytes(std::vector<Piece>(static_cast<size_t>(fan), named)));
    }
    const size_t logBefore = Log().size();
    FaxListEntry entry = EntryFor("ROOT.FXD");
    EXPECT_EQ(MigrateDocument(1, &entry, 1), c.status);
    const std::string log = Log().substr(logBefore);
    size_t refused = 0;
    const std::string cut = " descriptors for one document; not read";
    for (size_t at = log.find(cut); at != std::string::npos; at = log.find(cut, at + 1)) {
      ++refused;
    }
    EXPECT_EQ(refused, static_cast<size_t>(c.refused)) << log.substr(0, 2000);
    if (c.refused > 0) {
      EXPECT_NE(log.find(".FXD] past 256" + cut + "\n"), std::string::npos) << log.substr(0, 2000);
    }
    if (c.status == 0) {
      std::vector<std::string> pages(static_cast<size_t>(c.p1Pages), p1);
      if (c.trailingPage) pages.push_back(p2);
      EXPECT_EQ(ReadStore("00000001.DCX"), DcxBytes(pages));
      EXPECT_EQ(entry.pageCount(), pages.size());
    } else {
      EXPECT_FALSE(StoreHas("00000001.DCX"));
    }
    std::filesystem::remove(StoreHost("00000001.DCX"));
  }
}

// A document holds at most 7166 pages (its page table and the room to copy in must fit the
// largest work buffer). A transmit descriptor naming more is refused before anything is
// written; the page list keeps no more than that many. A receive entry makes no file of its
// pages and is not refused.
TEST_F(DocumentTest, ATransmitDocumentOfMorePagesThanADocumentHoldsIsNotBuilt) {
  static_assert(kMaxDocumentPages == 7166);
  const std::string page = PageBytes(3, 'p');
  WriteOld("P1.PCX", page);
  struct Case {
    size_t named;
    int transmit;
    int16_t status;
  };
  const Case cases[] = {
      {kMaxDocumentPages, 1, 0},
      {kMaxDocumentPages + 1, 1, -1},
      {kMaxDocumentPages + 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.named) + (c.transmit ? " transmit" : " receive"));
    WriteOld("MANY.FXD", DescriptorBytes(std::vector<Piece>(c.named, Piece{1, "P1.PCX"})));
    const size_t logBefore = Log().size();
    FaxListEntry entry = EntryFor("MANY.FXD");
    EXPECT_EQ(MigrateDocument(1, &entry, c.transmit), c.status);
    const std::string log = Log().substr(logBefore);
    const bool refused = c.transmit && c.named > kMaxDocumentPages;
    EXPECT_EQ(log.find("] names more than 7166 pages, more than a document holds; [" + DocPath(1) +
                       "] not built\n") != std::string::npos,
              refused)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    if (c.transmit && !refused) {
      EXPECT_EQ(ReadStore("00000001.DCX"), DcxBytes(std::vector<std::string>(c.named, page)));
      EXPECT_EQ(entry.pageCount(), c.named);
    } else {
      EXPECT_FALSE(StoreHas("00000001.DCX"));
      EXPECT_EQ(entry.pageCount(), c.transmit ? 0 : 1);
    }
    std::filesystem::remove(StoreHost("00000001.DCX"));
  }
}

// A finished DCX piece is copied to the numbered name; its page table gives the page count of
// an entry that has none.
// The page table is written last and stored when the file closes; a full disk met there leaves
// a document whose table names no pages, which must not count as made.
TEST_F(DocumentTest, FullDiskMetAtTheCloseFailsTheDocument) {
  WriteOld("P1.PCX", PageBytes(1000, '1'));
  WriteOld("DOC.FXD", DescriptorBytes({{1, Stored("P1.PCX")}}));
  FaultyFileSystem* fs = InstallFaultyFileSystem();
  fs->Arm(FsFault(Fault::kENOSPC, 1, FsOp::kClose, true).On(PathEndsWith("/00000001.DCX")));
  FaxListEntry entry = EntryFor("DOC.FXD", 9);
  EXPECT_EQ(MigrateDocument(1, &entry, 1), -1);
  EXPECT_EQ(fs->fired(), 1);
  EXPECT_FALSE(StoreHas("00000001.DCX"));
  EXPECT_EQ(entry.pageCount(), 9);
  EXPECT_TRUE(LogHas("Failed to create [" + DocPath(1) + "]")) << Log();
  EXPECT_FALSE(LogHas("  ---> create [" + DocPath(1) + "](1)")) << Log();
}

TEST_F(DocumentTest, DcxPieceIsCopiedAndItsPagesCounted) {
  const std::string dcx =
      DcxBytes({PageBytes(10, 'a'), PageBytes(20, 'b'), PageBytes(30, 'c'), PageBytes(40, 'd')});
  WriteOld("RX1.DCX", dcx);
  WriteOld("RX1.FXD", DescriptorBytes({{1, Stored("RX1.DCX")}}));
  for (int transmit : {0, 1}) {
    for (uint16_t had : {0, 2}) {
      SCOPED_TRACE(std::to_string(transmit) + "/" + std::to_string(had));
      FaxListEntry entry = EntryFor("RX1.FXD", had);
      EXPECT_EQ(MigrateDocument(2, &entry, transmit), transmit ? -1 : 0);
      EXPECT_EQ(ReadStore("00000002.DCX"), dcx);
      EXPECT_EQ(entry.pageCount(), transmit || had ? had : 4);
    }
  }
  EXPECT_TRUE(LogHas("  create ---> [" + DocPath(2) + "](4)")) << Log();
}

// A piece cut inside its page table: the slots that are there are counted, and the log says
// that the table runs past the file.
TEST_F(DocumentTest, DcxPieceShorterThanItsPageTable) {
  WriteOld("CUT.DCX", Dword(0x3ADE68B1) + Dword(400) + Dword(800));
  WriteOld("CUT.FXD", DescriptorBytes({{1, "CUT.DCX"}}));
  FaxListEntry entry = EntryFor("CUT.FXD");
  EXPECT_EQ(MigrateDocument(1, &entry, 0), 0);
  EXPECT_EQ(entry.pageCount(), 2);
  EXPECT_TRUE(LogHas("  page table of [" + DocPath(1) + "] runs past the end of the file"))
      << Log();
}

// The pages of a received piece are counted from its first 4,200 bytes: a slot that the end of
// the piece (or of those bytes) cuts is read with zeros for the bytes it lacks, so it counts
// when what it has is not zero; a slot wholly past the end ends the table.
TEST_F(DocumentTest, PagesOfAReceivedPieceAreCountedFromItsHead) {
  const std::string id = Dword(0x3ADE68B1);
  std::string fullTable = id;
  for (uint32_t i = 1; fullTable.size() < 4400; ++i) fullTable += Dword(i * 0x01010101u);
  struct Case {
    const char* name;
    std::string piece;
    uint16_t pages;
  };
  const std::vector<Case> cases = {
      {"the identifier alone", id, 0},
      {"one byte of a slot", id + "\x01", 1},
      {"a slot cut to its zero low byte", id + std::string(1, '\0'), 0},
      {"a slot cut to two bytes", id + "\x90\x01", 1},
      {"a zero low word then the cut", id + std::string(2, '\0') + "\x01", 1},
      {"two slots, the second cut", id + Dword(400) + "\x20\x03", 2},
      {"two whole slots", id + Dword(400) + Dword(800), 2},
      {"a zero slot ends the table", id + Dword(400) + Dword(0) + Dword(800), 1},
      {"a slot cut one byte before the head's end", fullTable.substr(0, 4199), 1049},
      {"a table as long as the head", fullTable.substr(0, 4200), 1049},
      {"a table past the head", fullTable, 1049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOld("CUT.DCX", c.piece);
    WriteOld("CUT.FXD", DescriptorBytes({{1, "CUT.DCX"}}));
    FaxListEntry entry = EntryFor("CUT.FXD");
    EXPECT_EQ(MigrateDocument(1, &entry, 0), 0) << Log();
    EXPECT_EQ(ReadStore("00000001.DCX"), c.piece);
    EXPECT_EQ(entry.pageCount(), c.pages);
  }
}

// A transmit entry whose descriptor gives no page is left out, and the log says so (after
// what made it so, when something did); a receive entry counts as migrated.
TEST_F(DocumentTest, DescriptorsThatGiveNoPages) {
  WriteOld("P1.PCX", PageBytes(100, 'x'));
  WriteOld("LOWER.FXD", DescriptorBytes({{1, "p1.pcx"}}));
  WriteOld("SHORT.FXD", std::string(100, 'D'));
  WriteOld("ONLYPCX.FXD", DescriptorBytes({{1, "P1.PCX"}}));
  WriteOld("NOENTRY.FXD", DescriptorBytes({}));
  WriteOld("OTHER.FXD", DescriptorBytes({{1, "COVER.TXT"}}));
  struct Case {
    const char* descriptor;
    int transmit;
    uint16_t pagesBefore;
    int16_t status;
    uint16_t pagesAfter;
    std::string logLine;  // before the left-out line of a transmit entry
  };
  const std::vector<Case> cases = {
      {"LOWER.FXD", 1, 0, -1, 0, "  [" + std::string(kOldUser) + "/p1.pcx]"},
      {"SHORT.FXD", 1, 0, -1, 0, "Failed to read file " + std::string(kOldUser) + "/SHORT.FXD"},
      {"MISSING.FXD", 1, 0, -1, 0, "Failed to open file " + std::string(kOldUser) + "/MISSING.FXD"},
      {"NOENTRY.FXD", 1, 3, -1, 3, ""},
      {"OTHER.FXD", 1, 0, -1, 0, "  [" + std::string(kOldUser) + "/COVER.TXT]"},
      {"SHORT.FXD", 0, 0, 0, 1, ""},
      {"MISSING.FXD", 0, 5, 0, 5, ""},
      {"NOENTRY.FXD", 0, 0, 0, 1, ""},
      {"ONLYPCX.FXD", 0, 0, 0, 1, "  [" + std::string(kOldUser) + "/P1.PCX]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.descriptor) + " " + std::to_string(c.transmit));
    FaxListEntry entry = EntryFor(c.descriptor, c.pagesBefore);
    const size_t logBefore = Log().size();
    EXPECT_EQ(MigrateDocument(1, &entry, c.transmit), c.status);
    EXPECT_EQ(entry.pageCount(), c.pagesAfter);
    EXPECT_FALSE(StoreHas("00000001.DCX"));
    const std::string logged = Log().substr(logBefore);
    const std::string leftOut = "transmit entry without pages is left out (descriptor " +
                                std::string(kOldUser) + "/" + c.descriptor + ")\n";
    const size_t cause = c.logLine.empty() ? 0 : logged.find(c.logLine + "\n");
    EXPECT_NE(cause, std::string::npos) << logged;
    if (c.transmit) {
      // The last line of the entry, after its cause.
      ASSERT_GE(logged.size(), leftOut.size()) << logged;
      EXPECT_EQ(logged.substr(logged.size() - leftOut.size()), leftOut) << logged;
      if (!c.logLine.empty()) {
        EXPECT_LT(cause, logged.size() - leftOut.size()) << logged;
      }
    } else {
      EXPECT_EQ(logged.find("left out"), std::string::npos) << logged;
    }
  }
  EXPECT_EQ(DocState().pageList.Count(), 0u);
}

// Two names of one descriptor differ only in letter case and in '\\' against '/'.
TEST(SameDescriptorFileTest, CaseAndSeparatorsAside) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"SRV/SYS:OLD\\USER\\A.FXD", "SRV/SYS:OLD\\USER\\A.FXD", true},
      {"SRV/SYS:OLD\\USER\\A.FXD", "srv/sys:old/user/a.fxd", true},
      {"srv/SYS:Old/user\\a.FxD", "SRV\\sys:OLD\\USER/A.fxd", true},
      {"", "", true},
      {"SRV/SYS:OLD\\USER\\A.FXD", "SRV/SYS:OLD\\USER\\B.FXD", false},
      {"SRV/SYS:OLD\\USER\\a.fxd", "SRV/SYS:OLD\\USER\\b.fxd", false},
      {"SRV/SYS:OLD\\USER\\A.FXD", "SRV/SYS:OLD\\USER\\A.FXD2", false},
      {"SRV/SYS:OLD\\USER\\A.FX", "SRV/SYS:OLD\\USER\\A.FXD", false},
      {"SRV/SYS:OLD\\USER\\A.FXD", "", false},
      {"A:B", "A/B", false},
      {"A\\B", "A|B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(descriptor::SameDescriptorFile(c.a, c.b), c.same);
    EXPECT_EQ(descriptor::SameDescriptorFile(c.b, c.a), c.same);
  }
}

// Made in a path buffer, a stored path is what StoredPathText makes of it while it fits the
// buffer's 127 characters, and nothing (false) from 128 on.
TEST(StoredPathIntoTest, AgreesWithTheTextUpToTheBuffersLength) {
  const std::string host = "SRV";
  const std::string oldHome = "SYS:OLD";
  const std::string list = "SRV/SYS:OLD/USER/JOHN/TRANSMIT.FXL";
  const size_t user = host.size() + 1 + oldHome.size();  // what comes before "\USER\"
  const size_t beside = std::string("SRV/SYS:OLD/USER/JOHN/").size();
  const std::string cases[] = {
      "F:\\OLD\\USER\\U042\\TX1.PCX",
      "TX1.PCX",
      "F:/OLD/USER/U042/TX1.PCX",
      "X\\USER\\\\USER\\A",  // from the first "\USER\" on
      "",
      std::string("A\0B.PCX", 7),  // a zero byte is kept as the text keeps it
      "\\USER\\" + std::string(127 - user - 6, 'U'),
      "\\USER\\" + std::string(128 - user - 6, 'U'),
      std::string(127 - beside, 'B'),
      std::string(128 - beside, 'B'),
  };
  for (const std::string& stored : cases) {
    SCOPED_TRACE(stored);
    const std::string text = descriptor::StoredPathText(stored, host, oldHome, list);
    PathBuffer out("left over");
    EXPECT_EQ(descriptor::StoredPathInto(stored, host, oldHome, list, &out), text.size() <= 127);
    EXPECT_EQ(out.view(), text.size() <= 127 ? text : "");
  }
  // Beside a list file named without a folder, the stored path is taken as it is.
  PathBuffer out;
  EXPECT_TRUE(descriptor::StoredPathInto("TX1.PCX", host, oldHome, "TRANSMIT.FXL", &out));
  EXPECT_EQ(out.view(), "TX1.PCX");
}

TEST_F(DocumentTest, ResolveOldPath) {
  PathBuffer out;
  EXPECT_TRUE(ResolveOldPath("F:\\OLD\\USER\\U042\\TX1.PCX", &out));
  EXPECT_EQ(out.view(), "SRV/SYS:OLD\\USER\\U042\\TX1.PCX");
  EXPECT_TRUE(ResolveOldPath("X:\\ANYWHERE\\USER\\U042\\TX1.PCX", &out));
  EXPECT_EQ(out.view(), "SRV/SYS:OLD\\USER\\U042\\TX1.PCX");
  EXPECT_TRUE(ResolveOldPath("TX1.PCX", &out));
  EXPECT_EQ(out.view(), "SRV/SYS:OLD/USER/JOHN/TX1.PCX");
  EXPECT_TRUE(ResolveOldPath("F:/OLD/USER/U042/TX1.PCX", &out));  // no "\USER\"
  EXPECT_EQ(out.view(), "SRV/SYS:OLD/USER/JOHN/F:/OLD/USER/U042/TX1.PCX");

  const std::string tooLong = "\\USER\\JOHN\\" + std::string(110, 'N') + ".PCX";
  EXPECT_FALSE(ResolveOldPath(tooLong, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(LogHas("path too long: SRV/SYS:OLD" + tooLong)) << Log();
}

// A document whose resolved path would not fit fails without reading anything.
TEST_F(DocumentTest, TooLongDocumentPathFailsTheDocument) {
  FaxListEntry entry = EntryFor("X:\\USER\\JOHN\\" + std::string(66, 'N'));
  State().oldHome = "SYS:OLD/A/DEEP/INSTALLATION/DIRECTORY/THAT/MAKES/EVERY/PATH/LONG";
  EXPECT_EQ(MigrateDocument(1, &entry, 1), -1);
  EXPECT_NE(Log().find("path too long: SRV/SYS:OLD/A/DEEP"), std::string::npos) << Log();
}

// The work buffer: at most 30,720 bytes, smaller when memory is short, and none at all fails
// the document with message 406. Every block is given back.
TEST_F(DocumentTest, WorkBufferSizes) {
  WriteOld("P1.PCX", PageBytes(5000, 'a'));
  WriteOld("P2.PCX", PageBytes(7000, 'b'));
  WriteOld("DOC.FXD", DescriptorBytes({{1, "P1.PCX"}, {1, "P2.PCX"}}));
  FaultyWindowsServices* memory = InstallFaultyWindows();
  struct Case {
    const char* name;
    std::function<bool(size_t)> refuse;
    int16_t status;
    bool message406;
  };
  const std::vector<Case> cases = {
      {"plenty", [](size_t) { return false; }, 0, false},
      {"only 2,064 bytes", [](size_t n) { return n > 2064 && n != 4200; }, 0, false},
      {"less than header + 2,048", [](size_t n) { return n > 2063; }, -1, false},
      {"none", [](size_t n) { return n >= 2048; }, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory->FailWhen([refuse = c.refuse](int, size_t bytes) { return refuse(bytes); });
    size_t logBefore = Log().size();
    FaxListEntry entry = EntryFor("DOC.FXD");
    EXPECT_EQ(MigrateDocument(1, &entry, 1), c.status);
    std::string log = Log().substr(logBefore);
    EXPECT_EQ(log.find("Sorry, not enough memory to proceed.") != std::string::npos, c.message406)
        << log;
    if (c.status == 0) {
      EXPECT_EQ(ReadStore("00000001.DCX"), DcxBytes({PageBytes(5000, 'a'), PageBytes(7000, 'b')}));
    } else {
      EXPECT_FALSE(StoreHas("00000001.DCX"));
      EXPECT_NE(log.find("Failed to create [" + DocPath(1) + "]"), std::string::npos) << log;
    }
    // The page list's items come first (small), then the work buffer: 30,720 down by 2.
    std::vector<size_t> big;
    for (size_t n : memory->sizes()) {
      if (n >= 2048) big.push_back(n);
    }
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(big.front(), 30720u);
    for (size_t i = 1; i < big.size(); ++i) EXPECT_EQ(big[i - 1] - big[i], 2u);
    EXPECT_EQ(memory->outstanding(), 0);
  }
}

}  // namespace
}  // namespace zvmig::testing
