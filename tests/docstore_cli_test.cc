// One user's transmit and receive lists migrated through the zvmig command: nested descriptors
// with real PCX pages, a received DCX document and CAS event files. Every DCX file the new
// store holds must be read by ImageMagick with the page count the store's records give, and
// a dBASE reader must read every table with the counts in its header.
#include <sys/wait.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/coding.h"
#include "docstore/event_file_builder.h"
#include "docstore/store_layout.h"
#include "docstore/testing/docstore_builders.h"
#include "rewrite/dbf_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;

std::string DosAttributes(const std::string& hostPath) {
  char value[32] = {};
  ssize_t n = getxattr(hostPath.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
}

class DocstoreCliTest : public ::testing::Test {
 protected:
  std::string Old(const std::string& name) const { return inst_.Sys("OLD/USER/JOHN/" + name); }
  std::string StoreFile(const std::string& name) const {
    return inst_.Sys("TMP/USER/JDOE/FAX/" + name);
  }
  // A PCX page drawn by ImageMagick.
  void MakePage(const std::string& name, const std::string& size, const std::string& colour) {
    CliResult r =
        RunShell("convert -size " + size + " xc:" + colour + " -depth 1 " + ShellQuote(Old(name)));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // The number of images ImageMagick reads from a file.
  int Frames(const std::string& hostPath) {
    CliResult r = RunShell("identify -format '%n\\n' " + ShellQuote(hostPath) + " | head -n 1");
    return r.exitCode == 0 && !r.out.empty() ? std::stoi(r.out) : -1;
  }

  TestInstallation inst_;
};

TEST_F(DocstoreCliTest, BothListsBecomeAStoreThatImageMagickAndDbaseReadersRead) {
  // The new installation's templates, as dBASE writes empty tables.
  for (int i = 0; i < store::kTableCount; ++i) {
    inst_.Write(std::string("servers/SRV/SYS/TMP/MISC") + store::kStoreFileNames[i],
                EmptyTable(TemplateRecordLength(i)));
  }

  // The old user: two transmit documents, one of them nested two levels deep with a page
  // missing, and a received DCX document.
  inst_.MakeDirs("servers/SRV/SYS/OLD/USER/JOHN/PAGES");
  MakePage("PAGES/P1.PCX", "64x32", "white");
  MakePage("PAGES/P2.PCX", "48x40", "black");
  MakePage("PAGES/P3.PCX", "80x16", "gray");
  MakePage("P4.PCX", "32x32", "white");
  MakePage("R1.PCX", "64x64", "white");
  MakePage("R2.PCX", "64x64", "black");
  ASSERT_EQ(RunShell("convert " + ShellQuote(Old("R1.PCX")) + " " + ShellQuote(Old("R2.PCX")) +
                     " " + ShellQuote(Old("R1.PCX")) + " " + ShellQuote(Old("R2.PCX")) +
                     " DCX:" + ShellQuote(Old("RX0001.DCX")))
                .exitCode,
            0);
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/PAGES/DEEP.FXD",
              DescriptorBytes({{1, "PAGES\\P3.PCX"}, {1, "PAGES\\GONE.PCX"}}, true));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/PAGES/INNER.FXD",
              DescriptorBytes({{1, "F:\\FAX\\USER\\JOHN\\PAGES\\P2.PCX"},
                               {0, "F:\\FAX\\USER\\JOHN\\PAGES\\DEEP.FXD"}}));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/TX1.FXD",
              DescriptorBytes({{1, "PAGES\\P1.PCX"}, {0, "PAGES\\INNER.FXD"}}));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/TX2.FXD", DescriptorBytes({{1, "P4.PCX"}}));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/RX1.FXD", DescriptorBytes({{1, "RX0001.DCX"}}));

  EntrySpec t1;
  t1.documentPath = "F:\\FAX\\USER\\JOHN\\TX1.FXD";
  t1.first = "ACME LTD";
  t1.description = "Quarterly report";
  t1.casHandle = 0x0101;
  EntrySpec t2;
  t2.documentPath = "TX2.FXD";
  t2.first = "JOE";
  t2.status = -1;
  EntrySpec r1;
  r1.documentPath = "RX1.FXD";
  r1.first = "+1 555 0100";
  r1.casHandle = 0x0201;
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/TRANSMIT.FXL", ListFileBytes({t1, t2}, 15));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/RECEIVE.FXL", ListFileBytes({r1}));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/0101.EVT",
              event_file::BuildEventFile(86, 4660, event_file::kMinimumSize));
  inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/0201.EVT",
              event_file::BuildEventFile(2, 1, event_file::kMinimumSize));
  inst_.MakeDirs("servers/SRV/SYS/TMP/USER");

  CliResult migrate = RunZvmig(
      inst_, {"migrate-user", "--server", "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:TMP",
              "--new-home", "SYS:NEW", "--cas", "7", "--flag", "lists", "JOHN", "JDOE"});
  // The page GONE.PCX and the event file of event 0 do not exist: both are counted problems,
  // and the rest of the lists is migrated.
  ASSERT_EQ(migrate.exitCode, 1) << migrate.out << migrate.err << LogLines(inst_.Log());
  EXPECT_THAT(migrate.out, HasSubstr(": status 0, 2 problems, see FAXINST.LOG\n"));
  EXPECT_THAT(migrate.err, HasSubstr("zvmig: migrate-user: JOHN -> JDOE: Failed to open file "
                                     "SRV/SYS:OLD/USER/JOHN/PAGES\\GONE.PCX"));
  EXPECT_THAT(migrate.err, HasSubstr("zvmig: migrate-user: JOHN -> JDOE: Failed to open file "
                                     "SRV/SYS:OLD/USER/JOHN/0000.EVT"));

  // The store's records: three documents, transmit first.
  const std::string faxdoc = ReadHostFile(StoreFile("FAXDOC.DBF"));
  const std::string kxxdoc = ReadHostFile(StoreFile("KXXDOC.DBF"));
  ASSERT_GE(faxdoc.size(), 32u);
  const size_t docHeader = DecodeFixed16(faxdoc.data() + dbf::kHeaderLengthOffset);
  const size_t fileHeader = DecodeFixed16(kxxdoc.data() + dbf::kHeaderLengthOffset);
  ASSERT_EQ(DecodeFixed32(faxdoc.data() + dbf::kRecordCountOffset), 3u);
  ASSERT_EQ(faxdoc.size(), docHeader + 3 * store::kDocumentRecordLength);
  ASSERT_EQ(kxxdoc.size(), fileHeader + 3 * store::kDocumentFileRecordLength);

  // Every DCX file of the store is read by ImageMagick with the page count of its records.
  std::map<std::string, int> expected;  // file name -> page count of its document record
  for (int i = 0; i < 3; ++i) {
    const std::string doc =
        faxdoc.substr(docHeader + i * store::kDocumentRecordLength, store::kDocumentRecordLength);
    const std::string file = kxxdoc.substr(fileHeader + i * store::kDocumentFileRecordLength,
                                           store::kDocumentFileRecordLength);
    EXPECT_EQ(doc.substr(1, 10), file.substr(1, 10));
    std::string name = file.substr(50, 12);  // 0000000n.dcx
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    expected[name] = std::stoi(doc.substr(16, 5));
  }
  EXPECT_EQ(expected, (std::map<std::string, int>{
                          {"00000001.DCX", 3}, {"00000002.DCX", 1}, {"00000003.DCX", 4}}));
  std::map<std::string, int> found;
  for (const auto& e : std::filesystem::directory_iterator(StoreFile(""))) {
    std::string name = e.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".DCX") {
      found[name] = Frames(e.path().string());
    }
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(ReadHostFile(StoreFile("00000003.DCX")), ReadHostFile(Old("RX0001.DCX")));

  // A dBASE reader reads every table, with as many records as their headers say.
  CliResult tables = RunShell(
      "/usr/bin/python3 -c \"import dbfread,sys\n"
      "for p in sys.argv[1:]: print(len(list(dbfread.DBF(p))), end=' ')\" " +
      ShellQuote(StoreFile("KXTXL.DBF")) + " " + ShellQuote(StoreFile("KXRXL.DBF")) + " " +
      ShellQuote(StoreFile("FAXDOC.DBF")) + " " + ShellQuote(StoreFile("KXXDOC.DBF")) + " " +
      ShellQuote(StoreFile("KXSCH.DBF")));
  EXPECT_EQ(tables.out, "2 1 3 3 0 ") << tables.err;
  EXPECT_EQ(ReadHostFile(StoreFile("KXSCH.COD")), Word(2));
  EXPECT_EQ(ReadHostFile(StoreFile("KXRXL.COD")), Word(1));

  // The transmit event file gave its values; both event files are hidden now.
  const std::string txl = ReadHostFile(StoreFile("KXTXL.DBF"));
  const size_t listHeader = DecodeFixed16(txl.data() + dbf::kHeaderLengthOffset);
  EXPECT_EQ(txl.substr(listHeader + 21, 10), "   86 4660");
  EXPECT_EQ(DosAttributes(Old("0101.EVT")), "0x2");
  EXPECT_EQ(DosAttributes(Old("0201.EVT")), "0x2");

  const std::string log = LogLines(inst_.Log());
  EXPECT_THAT(log, HasSubstr("  [SRV/SYS:OLD/USER/JOHN/PAGES\\INNER.FXD]  -->\n"));
  EXPECT_THAT(log, HasSubstr("  [SRV/SYS:OLD\\USER\\JOHN\\PAGES\\DEEP.FXD]  -->\n"));
  EXPECT_THAT(log, HasSubstr("  ---> create [SRV/SYS:TMP/USER/JDOE/FAX/00000001.DCX](3)\n"));
  EXPECT_THAT(log, HasSubstr("  create ---> [SRV/SYS:TMP/USER/JDOE/FAX/00000003.DCX](4)\n"));

  // What an administrator sees of the results.
  CliResult showDcx = RunZvmig({"show", StoreFile("00000001.DCX")});
  EXPECT_THAT(showDcx.out, HasSubstr("DCX document: "));
  EXPECT_THAT(showDcx.out, HasSubstr(" 3 pages\n"));
  EXPECT_THAT(showDcx.out, ::testing::Not(HasSubstr("warning")));
  CliResult showList = RunZvmig({"show", Old("TRANSMIT.FXL")});
  EXPECT_THAT(showList.out, HasSubstr("first entry at 128, 2 entries\n"));
  EXPECT_THAT(showList.out, HasSubstr("document [F:\\FAX\\USER\\JOHN\\TX1.FXD]"));
  CliResult showCounter = RunZvmig({"show", StoreFile("KXSCH.COD")});
  EXPECT_EQ(showCounter.out, "transmit list counter: 2 entries migrated\n");
}

// `zvmig show` says where a file of these formats lies about itself.
TEST_F(DocstoreCliTest, ShowWarnsAboutBrokenFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string says;
  };
  std::string pastEnd = ListFileBytes({});
  pastEnd.replace(111, 2, Word(400));
  const std::vector<Case> cases = {
      {"CUT.DCX", Dword(0x3ADE68B1) + Dword(12) + Dword(9000),
       "warning: the page table runs to the end of the file without a zero entry: the library "
       "carries these bytes over unchanged\n"},
      {"PAST.DCX", Dword(0x3ADE68B1) + Dword(9000) + Dword(0),
       "warning: page 1: begins past the end of the file: the library carries these bytes over "
       "unchanged\n"},
      {"NOTDCX.DCX", Dword(7) + Dword(0), "warning: the first 4 bytes are not the DCX identifier"},
      {"GAP.FXL", pastEnd, "warning: the first entry would begin past the end of the file\n"},
      {"TAIL.FXL", ListFileBytes({EntrySpec{}}, 0, "xyz"),
       "warning: 3 bytes after the last whole entry (ignored)\n"},
      {"SHORT.FXD", std::string(20, 'D'), "warning: header cut short: 20 of 135 bytes"},
      {"KXRXL.COD", "\x05", "warning: a counter file holds 2 bytes; this one 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst_.Write(c.name, c.bytes);
    CliResult r = RunZvmig({"show", inst_.Host(c.name)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out, HasSubstr(c.says)) << r.out;
  }
}

}  // namespace
}  // namespace zvmig::testing
