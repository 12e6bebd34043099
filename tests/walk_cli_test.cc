// zvmig migrate-user and update-client-file end to end: the command creates the user's
// destination, loads the library, and the walk copies, rewrites and defers on a small user
// tree. The tables written are read back with an independent dBASE reader (dbfread).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "rewrite/testing/dbf_builder.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One line per record as dbfread sees it: "L|v1|v2..." for live ones, "D|..." for deleted.
std::string ReadWithDbfread(const TestInstallation& inst, const std::string& hostPath) {
  // dbfread keeps live and deleted records in separate lists, so the output puts the deleted rows
  // last, not in file order. A live A, a deleted GONE and a live B come out as A, B, GONE. The
  // values are printed after dbfread has decoded them, so padding blanks are gone and a numeric
  // field appears as a plain number.
  const char* script =
      "import sys\n"
      "from dbfread import DBF\n"
      "t = DBF(sys.argv[1], load=True)\n"
      "for tag, rows in (('L', t.records), ('D', t.deleted)):\n"
      "    for r in rows:\n"
      "        print(tag + '|' + '|'.join(str(v) for v in r.values()))\n";
  // The script goes into the test's own installation folder. A failing interpreter or import shows
  // up as a non-zero exit code with its message, and the caller's comparison then fails as well
  // because the output is incomplete.
  WriteHostFile(inst.Host("read_dbf.py"), script);
  CliResult r = RunProgram("/usr/bin/python3", {inst.Host("read_dbf.py"), hostPath});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Returns a new builder without rows, so a test can build its input and its expected table from
// the same columns. A record takes 1 + 40 + 30 + 3 = 74 bytes, the first being the deletion flag,
// and the header 32 + 3 * 32 + 1 = 129.
TableBuilder TransmitTable() {
  TableBuilder t;
  t.Field("FILE", 'C', 40).Field("COVER", 'C', 30).Field("PAGES", 'N', 3);
  return t;
}
// A record is 1 + 4 + 40 + 8 + 5 = 58 bytes long, the recLen that the migration log is expected to
// report for this table.
TableBuilder ScheduleTable() {
  TableBuilder t;
  t.Field("ID", 'N', 4).Field("DOC", 'C', 40).Field("TIME", 'C', 8).Field("LIST", 'N', 5);
  return t;
}

// Holds one installation per test, since googletest constructs the fixture anew for each. Tests
// put JOE's files in place with Old, run the command, then read the results as JDOE's with New, so
// the two helpers also encode the change of user name.
class WalkCliTest : public ::testing::Test {
 protected:
  void Old(const std::string& rel, const std::string& bytes) {
    inst_.Write("servers/SRV/SYS/OLD/USER/JOE/" + rel, bytes);
  }
  // Reads below SYS:TMP, the folder given as --tmp, because the migrated files are written there.
  // SYS:NEW, given as --new-home, appears only inside rewritten paths; looking for files there
  // would find none.
  std::string New(const std::string& rel) {
    return inst_.Read("servers/SRV/SYS/TMP/USER/JDOE/" + rel);
  }
  TestInstallation inst_;
};

TEST_F(WalkCliTest, MigratesClientFilesAndCopiesOfOneUser) {
  TableBuilder txl = TransmitTable();
  // The three rows cover a live record with paths under the old home, a deleted one (the second
  // argument true) and a live one whose local path lies outside the old home.
  txl.Row({"SYS:OLD/USER/JOE/OUT/A.FAX", "SYS:OLD/COVER/STD.PCX", "2"})
      .Row({"SYS:OLD/USER/JOE/OUT/GONE.FAX", "", "1"}, true)
      .Row({"C:\\LOCAL\\B.FAX", "", "1"});
  TableBuilder sch = ScheduleTable();
  sch.Row({"1", "SYS:OLD/USER/JOE/OUT/S.FAX", "08:00", "12"});
  Old("A.FXD", "fxd bytes");
  Old("NOTES.TXT", "not migrated");
  // Out lies in the user's folder, so both the home and the user name have to change in it. Cover
  // lies outside that folder and changes its home part alone, and X holds no path and must stay.
  Old("VODEZ.INI", "[Fax]\r\nOut=SYS:OLD/USER/JOE/OUT\r\nCover=SYS:OLD/COVER\r\nX=1\r\n");
  Old("KXTXL.DBF", txl.Bytes());
  Old("KXSCH.DBF", sch.Bytes());
  Old("SUB/B.PB", "phone book");
  Old("TX0001.DCX", "sent");
  Old("RX0001.DCX", "received");
  Old("PLAN.FLR", "folder");

  CliResult r = RunZvmig(
      inst_, {"migrate-user", "--server", "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:TMP",
              "--new-home", "SYS:NEW", "--flag", "client,files", "JOE", "JDOE"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  EXPECT_EQ(New("A.FXD"), "fxd bytes");
  EXPECT_EQ(New("SUB/B.PB"), "phone book");
  EXPECT_EQ(New("TX0001.DCX"), "sent");
  EXPECT_EQ(New("PLAN.FDR"), "folder");
  // The received fax is left behind although TX0001.DCX, with the same extension, is taken, so the
  // name decides and not the extension alone. It must not appear in the log either, which is
  // checked further down.
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/TMP/USER/JDOE/RX0001.DCX"));
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/TMP/USER/JDOE/NOTES.TXT"));
  // The whole file is compared, so the CR LF line ends and the untouched lines have to survive the
  // rewrite too.
  EXPECT_EQ(New("VODEZ.INI"),
            "[Fax]\r\nOut=SYS:NEW/USER/JDOE/OUT\r\nCover=SYS:NEW/COVER\r\nX=1\r\n");

  TableBuilder txlWant = TransmitTable();
  // The deleted row keeps its old path: records marked deleted are carried over without being
  // rewritten. The local path stays as well, since it does not begin with the old home. Comparing
  // all bytes also covers the header, the padding and the deletion flags.
  txlWant.Row({"SYS:NEW/USER/JDOE/OUT/A.FAX", "SYS:NEW/COVER/STD.PCX", "2"})
      .Row({"SYS:OLD/USER/JOE/OUT/GONE.FAX", "", "1"}, true)
      .Row({"C:\\LOCAL\\B.FAX", "", "1"});
  EXPECT_EQ(New("KXTXL.DBF"), txlWant.Bytes());
  TableBuilder schWant = ScheduleTable();
  schWant.Row({"1", "SYS:NEW/USER/JDOE/OUT/S.FAX", "08:00", "12"});
  EXPECT_EQ(New("KXSCH.DBF"), schWant.Bytes());

  const std::string dest = inst_.Host("servers/SRV/SYS/TMP/USER/JDOE/");
  EXPECT_EQ(ReadWithDbfread(inst_, dest + "KXTXL.DBF"),
            "L|SYS:NEW/USER/JDOE/OUT/A.FAX|SYS:NEW/COVER/STD.PCX|2\n"
            "L|C:\\LOCAL\\B.FAX||1\n"
            "D|SYS:OLD/USER/JOE/OUT/GONE.FAX||1\n");
  EXPECT_EQ(ReadWithDbfread(inst_, dest + "KXSCH.DBF"),
            "L|1|SYS:NEW/USER/JDOE/OUT/S.FAX|08:00|12\n");

  const std::string log = LogLines(inst_.Log());
  const std::string o = "SRV/SYS:OLD/USER/JOE/", n = "SRV/SYS:TMP/USER/JDOE/";
  // The flag is logged in hexadecimal: A is 10, which is the 8 that the next test passes by itself
  // for the files plus 2 for the client bit.
  EXPECT_THAT(log, HasSubstr("=== host: SRV [1]; newHome: SYS:NEW; tmp: SYS:TMP; flag: A\n"
                             "src: JOE\ndst: JDOE\n"));
  // One string spans both reports, so the schedule table's copy must be logged directly before the
  // transmit table's, with nothing in between.
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[" + o + "KXSCH.DBF] to\n[" + n +
                             "KXSCH.DBF].\n"
                             "[0] Copy\n[" +
                             o + "KXTXL.DBF] to\n[" + n + "KXTXL.DBF].\n"));
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[" + o + "PLAN.FLR] to\n[" + n + "PLAN.FDR].\n"));
  EXPECT_THAT(log, HasSubstr("**SUBDIR** dst [" + n + "SUB]\n[0] Copy\n[" + o + "SUB/B.PB] to"));
  EXPECT_THAT(log, Not(HasSubstr("RX0001.DCX")));
  // The schedule table comes after the last copy report of the user.
  size_t arrow = log.find(o + "KXSCH.DBF ===>\n" + n + "KXSCH.DBF\n");
  // Has to stop the test here, because substr below throws when it is given npos.
  ASSERT_NE(arrow, std::string::npos) << log;
  // If the INI report were missing, find would return npos, the largest size_t, and this
  // comparison would fail too, so no separate check is needed.
  EXPECT_GT(arrow, log.find("[" + o + "VODEZ.INI] to"));
  // The record length 58 counts the deletion flag in front of the fields. The offset 52 equals 4 +
  // 40 + 8, the widths of the fields before LIST without that flag.
  EXPECT_THAT(log.substr(arrow), HasSubstr("  len: 4; ID\n  len: 40; DOC\n  len: 8; TIME\n"
                                           "  len: 5; LIST\n"
                                           "=== #fld: 4; #rec 1; recLen 58; off: 52\n"));
}

TEST_F(WalkCliTest, FlagNamesAndNumbersAndUsageErrors) {
  Old("A.FXD", "a");
  Old("VODEZ.INI", "P=SYS:OLD/X\r\n");
  const std::vector<std::string> base = {"migrate-user", "--server",   "SRV",
                                         "--old-home",   "SYS:OLD",    "--tmp",
                                         "SYS:TMP",      "--new-home", "SYS:NEW"};
  // Appends to a copy of base, so the arguments of one run do not leak into the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // A plain number is accepted in place of names; 8 selects the user's files without the client
  // files.
  CliResult r = RunZvmig(inst_, with({"--flag", "8", "JOE", "JDOE"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(New("A.FXD"), "a");
  // Without the client bit the INI file is one of the user's files, copied as it is.
  EXPECT_EQ(New("VODEZ.INI"), "P=SYS:OLD/X\r\n");

  r = RunZvmig(inst_, with({"--flag", "everything", "JOE", "JDOE"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("--flag"));
  // One user name is not enough: the old and the new name are both required, and leaving one out
  // is a usage error.
  r = RunZvmig(inst_, with({"JOE"}));
  EXPECT_EQ(r.exitCode, 2);
}

TEST_F(WalkCliTest, UpdateClientFileRewritesAndReportsFailures) {
  inst_.Write("servers/SRV/SYS/A/CLIENT.INI", "P=F:\\OLD\\X\r\n");
  // The destination folder starts out empty, so whatever is read from B below was written by the
  // command.
  inst_.MakeDirs("servers/SRV/SYS/B");
  CliResult r = RunZvmig(inst_, {"update-client-file", "SRV/SYS:A/CLIENT.INI",
                                 "SRV/SYS:B/CLIENT.INI", "F:\\OLD", "G:\\NEW"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/B/CLIENT.INI"), "P=G:\\NEW\\X\r\n");

  TableBuilder t = TransmitTable();
  t.Row({"F:\\OLD\\A.FAX", "", "1"});
  inst_.Write("servers/SRV/SYS/A/KXTXL.DBF", t.Bytes());
  r = RunZvmig(inst_, {"update-client-file", "SRV/SYS:A/KXTXL.DBF", "SRV/SYS:B/KXTXL.DBF",
                       "F:\\OLD", "G:\\NEW"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadWithDbfread(inst_, inst_.Sys("B/KXTXL.DBF")), "L|G:\\NEW\\A.FAX||1\n");

  r = RunZvmig(inst_,
               {"update-client-file", "SRV/SYS:A/NONE.DBF", "SRV/SYS:B/NONE.DBF", "F:", "G:"});
  // A missing source is refused before the library runs.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("zvmig: update-client-file: SRC SRV/SYS:A/NONE.DBF: no such file"));
}

// show and the table rewrite read a damaged table alike: show fails exactly for the tables
// update-client-file refuses, and says so.
TEST_F(WalkCliTest, ShowAndTheTableRewriteAgreeOnDamagedTables) {
  // The intact file is 129 header bytes, two records of 74 and one end marker, 278 bytes in all.
  // The damaged variants below are derived from it.
  TableBuilder t = TransmitTable();
  t.Row({"F:\\OLD\\A.FAX", "", "1"}).Row({"F:\\OLD\\B.FAX", "", "2"});
  const std::string good = t.Bytes();
  // Overwrites bytes in place without changing the file's length, so a patched case differs from
  // the intact table in the named header field alone.
  auto patched = [&good](size_t offset, const std::string& bytes) {
    std::string b = good;
    b.replace(offset, bytes.size(), bytes);
    return b;
  };
  // The refused field sets the expected outcome of both commands, which is how their agreement is
  // tested. A case may be accepted and still have a remark in showSays, as with a missing end
  // marker or bytes after it.
  struct Case {
    const char* name;
    std::string bytes;
    bool refused;
    const char* showSays;
  };
  // Header numbers are little-endian: 20 00 at offset 8 is a header length of 32, and 00 00 at
  // offset 10 a record length of 0. Those strings are given an explicit length because a zero byte
  // would otherwise end them early. The cuts at 40 and 20 bytes fall inside the 129-byte header
  // and inside its fixed first 32 bytes.
  const std::vector<Case> cases = {
      {"GOOD.DBF", good, false, ""},
      {"NOEND.DBF", good.substr(0, good.size() - 1), false,
       "no end-of-file marker 0x1A after the last record: the library carries"},
      {"TAIL.DBF", good + "junk", false, "4 bytes after the end marker: the library passes"},
      {"COUNT.DBF", t.Header(0x03, 5) + t.Records(), true,
       "the header counts 5 records, the file holds 2: the library refuses this file"},
      {"VERSION.DBF", patched(0, "\x04"), true,
       "version byte 0x04 is neither 0x03 nor 0x83: the library refuses this file"},
      {"HEADER.DBF", patched(8, std::string("\x20\x00", 2)), true,
       "header length 32 cannot hold a header and its terminator: the library refuses"},
      {"ZERO.DBF", patched(10, std::string("\x00\x00", 2)), true, "record length 0 for 2 records"},
      {"SHORT.DBF", good.substr(0, 40), true, "the header of 129 bytes ends early"},
      {"TINY.DBF", good.substr(0, 20), true, "header cut short: 20 of 32 bytes"},
  };
  inst_.MakeDirs("servers/SRV/SYS/B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst_.Write(std::string("servers/SRV/SYS/A/") + c.name, c.bytes);
    CliResult shown = RunZvmig(inst_, {"show", inst_.Sys(std::string("A/") + c.name)});
    CliResult rewritten =
        RunZvmig(inst_, {"update-client-file", std::string("SRV/SYS:A/") + c.name,
                         std::string("SRV/SYS:B/") + c.name, "F:\\OLD", "G:\\NEW"});
    // For the rewrite any non-zero exit counts as a refusal, while show must exit with exactly 1.
    EXPECT_EQ(rewritten.exitCode != 0, c.refused) << rewritten.out << rewritten.err;
    EXPECT_EQ(shown.exitCode, c.refused ? 1 : 0) << shown.out << shown.err;
    // An empty text stands for a table without remarks, for which show must print no warning at
    // all.
    if (*c.showSays != '\0') {
      EXPECT_THAT(shown.out, HasSubstr(c.showSays));
    } else {
      EXPECT_THAT(shown.out, Not(HasSubstr("warning")));
    }
  }
}

TEST_F(WalkCliTest, ShowDecodesTablesAndIniFiles) {
  TableBuilder t = TransmitTable();
  t.Row({"SYS:OLD/A.FAX", "", "2"}).Row({"SYS:OLD/B.FAX", "", "1"}, true);
  inst_.Write("servers/SRV/SYS/A/KXTXL.DBF", t.Bytes());
  // show is given a path on the host, unlike update-client-file, which takes server and volume
  // paths such as SRV/SYS:A.
  CliResult r = RunZvmig(inst_, {"show", inst_.Sys("A/KXTXL.DBF")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("records 2 (1 live, 1 deleted)"));
  EXPECT_THAT(r.out, HasSubstr("1   FILE=[SYS:OLD/A.FAX] COVER=[] PAGES=[2]"));
  // The star after the record number marks a deleted record; record 1 above has a blank in its
  // place.
  EXPECT_THAT(r.out, HasSubstr("2 * FILE=[SYS:OLD/B.FAX]"));
  EXPECT_THAT(r.out, Not(HasSubstr("warning")));

  // A count the file does not hold, and no end marker: a table the rewrite refuses.
  inst_.Write("servers/SRV/SYS/A/CUT.DBF", t.Header(0x03, 3) + t.Records());
  r = RunZvmig(inst_, {"show", "--json", inst_.Sys("A/CUT.DBF")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("the header counts 3 records, the file holds 2: the library refuses"));

  // The three lines end in CR LF, in LF alone and in nothing. The count of lines without CR LF is
  // therefore 1: the unfinished last line is reported separately and not counted there.
  inst_.Write("servers/SRV/SYS/A/VODEZ.INI", "[Fax]\r\nOut=SYS:OLD/X\nLast=1");
  r = RunZvmig(inst_, {"show", inst_.Sys("A/VODEZ.INI")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("[Fax]\n  Out = SYS:OLD/X\n  Last = 1\n"));
  EXPECT_THAT(r.out, HasSubstr("1 lines end without CR LF"));
  EXPECT_THAT(r.out, HasSubstr("the last line has no line end"));

  // A profile file under another name is shown as one; key lines without a section, prose and
  // control bytes are not profile files.
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;
  } cases[] = {
      {"DRVCFG.MAP", "; old=new\r\n[SCRIPT_CONVERT]\r\nFAXA=FAXB\r\n\r\nCLASS2 = X\r\n", "ini"},
      {"END.MAP", "[A]\r\nK=V\r\n\x1A", "ini"},
      {"FOLDER.MAP", "INBOX.FDR=Inbox\r\nPLAN.FDR=Plans\r\n", "unknown"},
      {"NOTES.TXT", "[Heading]\r\nthis line is prose\r\n", "unknown"},
      {"BIN.MAP", std::string("[A]\r\nK=\x01\0\r\n", 10), "unknown"},
      {"EMPTY.MAP", "[]\r\n", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inst_.Write(std::string("servers/SRV/SYS/A/") + c.name, c.bytes);
    r = RunZvmig({"show", "--json", inst_.Sys(std::string("A/") + c.name)});
    // A file that is not recognised is no error: show reports the format as unknown and still
    // exits with 0.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("\"format\": \"") + c.format + "\""));
  }
  // Uses the file the loop above wrote, so it has to come after it. The blank line between the
  // keys is dropped, and both keys print with spaces around the equals sign, however the file had
  // them.
  r = RunZvmig({"show", inst_.Sys("A/DRVCFG.MAP")});
  EXPECT_THAT(r.out, HasSubstr("[SCRIPT_CONVERT]\n  FAXA = FAXB\n  CLASS2 = X\n"));
}

// Copies keep the source's modification time, as DOS copy and the archive tools do; a file
// the migration writes anew (a rewritten profile, a converted table) has the time it was
// written.
TEST_F(WalkCliTest, CopiesKeepTheSourcesTimeWrittenFilesHaveTheirOwn) {
  TableBuilder txl = TransmitTable();
  txl.Row({"SYS:OLD/USER/JOE/OUT/A.FAX", "", "2"});
  Old("A.FXD", "fxd bytes");
  Old("SUB/B.PB", "phone book");
  Old("VODEZ.INI", "[Fax]\r\nOut=SYS:OLD/USER/JOE/OUT\r\n");
  Old("KXTXL.DBF", txl.Bytes());
  const struct timespec old = {1000000000, 0};  // 2001
  // The times are set after the files are written, since writing would reset them, and before the
  // run. The two files to be rewritten get the old time as well, so a time wrongly carried over to
  // them would be noticed.
  for (const char* rel : {"A.FXD", "SUB/B.PB", "VODEZ.INI", "KXTXL.DBF"}) {
    const struct timespec times[2] = {old, old};
    ASSERT_EQ(
        utimensat(AT_FDCWD, inst_.Host("servers/SRV/SYS/OLD/USER/JOE/" + std::string(rel)).c_str(),
                  times, 0),
        0);
  }
  // Taken before the run, as the lower bound for the times of the files that the run writes
  // itself.
  const time_t before = time(nullptr);
  CliResult r = RunZvmig(
      inst_, {"migrate-user", "--server", "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:TMP",
              "--new-home", "SYS:NEW", "--flag", "client,files", "JOE", "JDOE"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  struct Case {
    const char* rel;
    bool copied;
  } cases[] = {{"A.FXD", true}, {"SUB/B.PB", true}, {"VODEZ.INI", false}, {"KXTXL.DBF", false}};
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(stat(inst_.Host("servers/SRV/SYS/TMP/USER/JDOE/" + std::string(c.rel)).c_str(), &st),
              0)
        << c.rel;
    if (c.copied) {
      EXPECT_EQ(st.st_mtime, old.tv_sec) << c.rel;
    } else {
      // The second of slack allows for a file system clock that lags slightly behind time(). A
      // file stamped just before a full second would otherwise fail, while the source's time from
      // 2001 is still far below the bound.
      EXPECT_GE(st.st_mtime, before - 1) << c.rel;
    }
  }
}

}  // namespace
}  // namespace zvmig::testing
