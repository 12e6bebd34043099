// The administrator's side end to end: `zvmig sample` writes the sample installation, `zvmig
// migrate` migrates it user by user (a fresh library load each), and what lands in the new
// installation is read back with independent readers (dbfread for the tables, ImageMagick for
// the documents) and compared between runs with one and with several jobs.
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace {

namespace fsys = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using zvmig::testing::CliResult;
using zvmig::testing::ReadHostFile;
using zvmig::testing::RunShell;
using zvmig::testing::RunZvmigLine;
using zvmig::testing::TestInstallation;
using zvmig::testing::WriteHostFile;

// A sample installation in a folder of its own, and the migrate command for it.
class Sample {
 public:
  explicit Sample(int users = 3) {
    dir_ = scratch_.Host("sample");
    CliResult r = RunZvmigLine("sample '" + dir_ + "' --users " + std::to_string(users));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  const std::string& dir() const { return dir_; }
  std::string New(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/NEW" + (rel.empty() ? "" : "/" + rel);
  }
  std::string Old(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/OLD" + (rel.empty() ? "" : "/" + rel);
  }
  std::string Log() const { return ReadHostFile(dir_ + "/c/WINDOWS/FAXINST.LOG"); }
  CliResult Migrate(const std::string& extra) const {
    return RunZvmigLine("--config '" + dir_ +
                        "/workstation.ini' migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                        "--new-home SYS:FAX " +
                        extra);
  }
  nlohmann::json Report() const {
    return nlohmann::json::parse(ReadHostFile(dir_ + "/report.json"), nullptr, false);
  }

 private:
  TestInstallation scratch_;
  std::string dir_;
};

// The records of a dBASE table as dbfread reads them (JSON objects, blank fields left out).
nlohmann::json ReadTable(const std::string& path) {
  CliResult r = RunShell(
      "/usr/bin/python3 -c \"import dbfread,json,sys; t=dbfread.DBF(sys.argv[1], load=True); "
      "print(json.dumps([{k:v for k,v in r.items() if v not in ('',None)} for r in t.records]))"
      "\" '" +
      path + "'");
  EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// Pages of a DCX file as ImageMagick sees them.
int DcxPages(const std::string& path) {
  CliResult r = RunShell("identify '" + path + "' | wc -l");
  return r.exitCode == 0 ? std::stoi(r.out) : -1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// handle -> registered path, from the CAS registry ("SET HANDLE PATH" lines).
std::map<int, std::string> Registrations(const std::string& dir) {
  std::map<int, std::string> m;
  std::istringstream in(ReadHostFile(dir + "/cas-registry.txt"));
  std::string word, path;
  int handle;
  while (in >> word >> handle >> path) m[handle] = path;
  return m;
}

std::set<int> HandlesInUse(const std::string& faxSeq) {
  std::string bytes = ReadHostFile(faxSeq);
  std::set<int> used;
  for (size_t i = 4; i < bytes.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      if (static_cast<uint8_t>(bytes[i]) & (1 << b)) used.insert(static_cast<int>((i - 4) * 8) + b);
    }
  }
  return used;
}

TEST(AdminCliTest, SampleMigratesEveryUserWithEveryOutput) {
  Sample s;
  CliResult r = s.Migrate("--cas 0 --flag all --users '" + s.dir() +
                          "/users.txt' --jobs 1 --report '" + s.dir() + "/report.json'");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("users migrated: 3 of 3"));
  EXPECT_THAT(r.out, HasSubstr(s.dir() + "/c/WINDOWS/FAXINST.LOG"));

  nlohmann::json report = s.Report();
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["migrated"], 3);
  EXPECT_TRUE(report["failed"].empty());
  EXPECT_TRUE(report["stopped"].is_null());
  EXPECT_EQ(report["documents"], 4);  // three for JDOE, one for ANN
  EXPECT_EQ(report["log"], s.dir() + "/c/WINDOWS/FAXINST.LOG");

  // Every output of every handler, under the new names of the users file.
  for (const char* rel : {"USER/1/WSRM.CFG",
                          "USER/1/ASRM.CFG",
                          "USER/1/MAILRULE.DAT",
                          "USER/1/ASRMRULE.DAT",
                          "USER/1/VODEZ.INI",
                          "USER/1/KESTRON.INI",
                          "USER/1/USER.INI",
                          "USER/JDOE/ROUTE1.RCF",
                          "USER/JDOE/COVER1.PCX",
                          "USER/JDOE/SALES.LCF",
                          "USER/JDOE/SALES.GCF",
                          "USER/JDOE/CLIENTS.LCF",
                          "USER/JDOE/KXADR.DBF",
                          "USER/JDOE/KXSCH.DBF",
                          "USER/JDOE/COVER.MSG",
                          "USER/JDOE/DIAL.COD",
                          "USER/JDOE/TX0009.DCX",
                          "USER/JDOE/TX0001.FXD",
                          "USER/JDOE/FAX/KXTXL.DBF",
                          "USER/JDOE/FAX/KXRXL.DBF",
                          "USER/JDOE/FAX/FAXDOC.DBF",
                          "USER/JDOE/FAX/KXXDOC.DBF",
                          "USER/JDOE/FAX/KXSCH.DBF",
                          "USER/JDOE/FAX/KXSCH.COD",
                          "USER/JDOE/FAX/KXRXL.COD",
                          "USER/JDOE/FAX/00000001.DCX",
                          "USER/JDOE/FAX/00000002.DCX",
                          "USER/JDOE/FAX/00000003.DCX",
                          "USER/ANN/PLAN.FDR",
                          "USER/ANN/INBOX.FDR",
                          "USER/ANN/FOLDER.MAP",
                          "USER/ANN/LOGO.GPI",
                          "USER/ANN/PHONE.PB",
                          "USER/ANN/NOTES.DBF",
                          "USER/ANN/ARCHIVE/OLD0001.DCX",
                          "USER/ANN/ARCHIVE/ARCH.PB",
                          "USER/ANN/FAX/00000001.DCX",
                          "USER/ANN/FAX/KXRXL.COD"}) {
    EXPECT_TRUE(fsys::exists(s.New(rel))) << rel;
  }
  // What no handler takes stays behind: receive pieces, loose pages, hidden event files, the
  // old folder name of a renamed user, an .FLR under its own name.
  for (const char* rel : {"USER/JDOE/RX0001.DCX", "USER/JDOE/TX0001P1.PCX", "USER/JDOE/0101.EVT",
                          "USER/JOE", "USER/ANN/PLAN.FLR", "USER/1/README.TXT"}) {
    EXPECT_FALSE(fsys::exists(s.New(rel))) << rel;
  }

  // Stored paths point into the new home, under the new user name.
  EXPECT_THAT(ReadHostFile(s.New("USER/JDOE/VODEZ.INI")),
              HasSubstr("FaxDir=SYS:FAX/USER/JDOE/FAX\r\n"));
  EXPECT_THAT(ReadHostFile(s.New("USER/ANN/KESTRON.INI")),
              HasSubstr("Inbox=SYS:FAX\\USER\\ANN\\IN\r\n"));
  std::string rcf = ReadHostFile(s.New("USER/JDOE/ROUTE1.RCF"));
  EXPECT_THAT(rcf, HasSubstr("SYS:FAX/USER/JDOE/COVER1.PCX"));
  EXPECT_EQ(ReadHostFile(s.New("USER/JDOE/COVER1.PCX")), ReadHostFile(s.Old("COVER/COVER1.PCX")));
  std::string wsrm = ReadHostFile(s.New("USER/1/WSRM.CFG"));
  ASSERT_EQ(wsrm.size(), 624u);
  EXPECT_EQ(std::string(wsrm.c_str() + 2), "SYS:FAX/USER/1\\");
  std::string asrm = ReadHostFile(s.New("USER/1/ASRM.CFG"));
  ASSERT_EQ(asrm.size(), 624u);
  EXPECT_EQ(std::string(asrm.c_str() + 2), "User's Mail Directory");
  EXPECT_EQ(std::string(asrm.c_str() + 96), "User Login Name");

  // The schedule table's list numbers name the handles the converted list files got; a number
  // no list had stays.
  std::map<int, std::string> reg = Registrations(s.dir());
  std::map<std::string, int> byPath;
  for (const auto& [h, p] : reg) byPath[p] = h;
  nlohmann::json sch = ReadTable(s.New("USER/JDOE/KXSCH.DBF"));
  ASSERT_EQ(sch.size(), 3u);
  EXPECT_EQ(sch[0]["LISTNO"], byPath["SRV/SYS:NEW/USER/JDOE/SALES.LCF"]);
  EXPECT_EQ(sch[1]["LISTNO"], byPath["SRV/SYS:NEW/USER/JDOE/CLIENTS.LCF"]);
  EXPECT_EQ(sch[2]["LISTNO"], 999);
  EXPECT_EQ(sch[0]["DOCPATH"], "SYS:FAX/USER/JDOE/TX0001.FXD");
  EXPECT_TRUE(byPath.count("SRV/SYS:NEW/USER/JDOE/ROUTE1.RCF"));
  // The sample's allocation file had 8-15 in use already; the new handles come after them.
  for (const auto& [h, p] : reg) EXPECT_GE(h, 16) << p;
  std::set<int> used = HandlesInUse(s.New("CONTROL/FAX.SEQ"));
  for (const auto& [h, p] : reg) EXPECT_TRUE(used.count(h)) << h;

  // The address book: deleted records are not carried over, paths are rewritten.
  nlohmann::json adr = ReadTable(s.New("USER/JDOE/KXADR.DBF"));
  ASSERT_EQ(adr.size(), 2u);
  EXPECT_EQ(adr[0]["COVER"], "SYS:FAX/COVER/COVER1.PCX");
  EXPECT_EQ(adr[1]["COVER"], "SYS:FAX/USER/JDOE/SIG.PCX");

  // The document store, read back by dbfread and ImageMagick.
  nlohmann::json txl = ReadTable(s.New("USER/JDOE/FAX/KXTXL.DBF"));
  ASSERT_EQ(txl.size(), 2u);
  EXPECT_EQ(txl[0]["TEXT1"], "Acme Corp");
  EXPECT_EQ(txl[0]["EVENT1"], 86);  // from the entry's CAS event file
  EXPECT_EQ(txl[0]["EVENT2"], 4660);
  EXPECT_EQ(txl[0]["PAGES"], 2);
  EXPECT_EQ(txl[1]["PAGES"], 2);  // cover page from the nested descriptor and one page
  EXPECT_EQ(txl[1]["DOCNUM"], 2);
  nlohmann::json rxl = ReadTable(s.New("USER/JDOE/FAX/KXRXL.DBF"));
  ASSERT_EQ(rxl.size(), 2u);
  EXPECT_EQ(rxl[0]["PAGES"], 3);
  EXPECT_EQ(rxl[0]["DOCNUM"], 3);
  EXPECT_EQ(ReadTable(s.New("USER/JDOE/FAX/FAXDOC.DBF")).size(), 4u);
  EXPECT_EQ(ReadTable(s.New("USER/JDOE/FAX/KXXDOC.DBF")).size(), 4u);
  EXPECT_EQ(ReadTable(s.New("USER/ANN/FAX/KXRXL.DBF"))[0]["PAGES"], 2);
  EXPECT_EQ(DcxPages(s.New("USER/JDOE/FAX/00000001.DCX")), 2);
  EXPECT_EQ(DcxPages(s.New("USER/JDOE/FAX/00000002.DCX")), 2);
  EXPECT_EQ(DcxPages(s.New("USER/JDOE/FAX/00000003.DCX")), 3);
  EXPECT_EQ(ReadHostFile(s.New("USER/JDOE/FAX/00000003.DCX")),
            ReadHostFile(s.Old("USER/JOE/RX0001.DCX")));
  EXPECT_EQ(ReadHostFile(s.New("USER/JDOE/FAX/KXSCH.COD")), std::string("\x02\x00", 2));

  // The old event files were hidden by the list migration; the list files lost their archive
  // attribute in the reset pass.
  char attr[32] = {};
  ssize_t n = getxattr(s.Old("USER/JOE/0101.EVT").c_str(), "user.DOSATTRIB", attr, sizeof attr);
  EXPECT_EQ(std::string(attr, n > 0 ? static_cast<size_t>(n) : 0), "0x2");

  // The log: one part per load (a separator and a header each), the lists, the documents and
  // the deferred schedule table, and no failure.
  std::string log = s.Log();
  EXPECT_EQ(Count(log, std::string(70, '#')), 3u);
  EXPECT_EQ(Count(log, "=== host: SRV"), 3u);
  EXPECT_THAT(log, HasSubstr("====== [SRV/SYS:OLD/USER/JOE/TRANSMIT.FXL] ======"));
  EXPECT_THAT(log, HasSubstr("====== [SRV/SYS:OLD/USER/JOE/RECEIVE.FXL] ======"));
  EXPECT_THAT(log, HasSubstr("====== [SRV/SYS:OLD/USER/ANN/RECEIVE.FXL] ======"));
  EXPECT_THAT(log, HasSubstr("  ---> create [SRV/SYS:NEW/USER/JDOE/FAX/00000001.DCX](2)"));
  EXPECT_THAT(log,
              HasSubstr("SRV/SYS:OLD/USER/JOE/KXSCH.DBF ===>\r\nSRV/SYS:NEW/USER/JDOE/KXSCH.DBF"));
  EXPECT_THAT(
      log, HasSubstr("Copy\r\n[SRV/SYS:OLD/USER/1/WSRM.CFG] to\r\n[SRV/SYS:NEW/USER/1/WSRM.CFG]"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Failed")));
}

// Everything below NEW as relative path -> bytes, with the handle-bearing files set aside.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fsys::relative(e.path(), root).string();
    // The run's own records (its lock's pid and times, the journal's times) are not results.
    if (rel == "CONTROL/ZVMIG.LCK" || rel == "CONTROL/ZVMIG.JNL") continue;
    files[rel] = ReadHostFile(e.path().string());
  }
  return files;
}

TEST(AdminCliTest, FourJobsGiveTheResultsOfOne) {
  // Twelve users: enough that four at a time really overlap on the allocation file.
  Sample one(12), four(12);
  CliResult r1 = one.Migrate("--jobs 1");
  CliResult r4 = four.Migrate("--jobs 4 --report '" + four.dir() + "/report.json'");
  ASSERT_EQ(r1.exitCode, 0) << r1.out << r1.err;
  ASSERT_EQ(r4.exitCode, 0) << r4.out << r4.err;
  EXPECT_EQ(four.Report()["migrated"], 12);

  auto a = Tree(one.New());
  auto b = Tree(four.New());
  std::set<std::string> namesA, namesB;
  for (const auto& [k, v] : a) namesA.insert(k);
  for (const auto& [k, v] : b) namesB.insert(k);
  ASSERT_EQ(namesA, namesB);

  // Which handle a file gets depends on the order the users ran in; the set of handles and
  // which file each schedule entry names through its handle do not.
  auto regA = Registrations(one.dir());
  auto regB = Registrations(four.dir());
  std::set<std::string> pathsA, pathsB;
  std::set<int> handlesA, handlesB;
  for (const auto& [h, p] : regA) pathsA.insert(p), handlesA.insert(h);
  for (const auto& [h, p] : regB) pathsB.insert(p), handlesB.insert(h);
  EXPECT_EQ(pathsA, pathsB);
  EXPECT_EQ(handlesA, handlesB);
  EXPECT_EQ(regA.size(), regB.size()) << "a handle was given twice";
  EXPECT_EQ(HandlesInUse(one.New("CONTROL/FAX.SEQ")), HandlesInUse(four.New("CONTROL/FAX.SEQ")));

  for (const auto& [rel, bytes] : a) {
    if (rel == "CONTROL/FAX.SEQ") continue;
    if (rel.size() > 9 && rel.compare(rel.size() - 9, 9, "KXSCH.DBF") == 0 &&
        rel.find("/FAX/") == std::string::npos) {
      nlohmann::json sa = ReadTable(one.New(rel));
      nlohmann::json sb = ReadTable(four.New(rel));
      ASSERT_EQ(sa.size(), sb.size()) << rel;
      for (size_t i = 0; i < sa.size(); ++i) {
        int ha = sa[i]["LISTNO"], hb = sb[i]["LISTNO"];
        std::string pa = regA.count(ha) ? regA[ha] : std::to_string(ha);
        std::string pb = regB.count(hb) ? regB[hb] : std::to_string(hb);
        EXPECT_EQ(pa, pb) << rel << " record " << i;
        sa[i].erase("LISTNO");
        sb[i].erase("LISTNO");
      }
      EXPECT_EQ(sa, sb) << rel;
      continue;
    }
    EXPECT_TRUE(bytes == b[rel]) << rel << " differs";
  }
}

// A workstation that refuses the NetWare path form: the host makes each user's destination in
// the UNC form, and every user is migrated as on one that takes both forms.
TEST(AdminCliTest, UncOnlyWorkstationStillGetsEveryDestination) {
  Sample s;
  const std::string config = s.dir() + "/workstation.ini";
  std::string text = ReadHostFile(config);
  const std::string both = "path_forms = netware unc";
  ASSERT_NE(text.find(both), std::string::npos);
  text.replace(text.find(both), both.size(), "path_forms = unc");
  WriteHostFile(config, text);

  CliResult r = s.Migrate("--jobs 2");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("users migrated: 3 of 3"));
  size_t users = 0;
  for (const auto& e : fsys::directory_iterator(s.Old("USER"))) {
    if (!e.is_directory()) continue;
    ++users;
    EXPECT_TRUE(fsys::is_directory(s.New("USER/" + e.path().filename().string())))
        << e.path().filename();
  }
  EXPECT_EQ(users, 3u);
}

TEST(AdminCliTest, BadUsersLineIsAUsageErrorNamingTheLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"# users\n\nJOE JDOE\nANN\n", 4, "expected an old and a new user name"},
      {"JOE JDOE extra\n", 1, "found 3 fields"},
      {"1 1\r\n../OLD ANN\n", 2, "not a plain directory name"},
      {"JOE SYS:X\n", 1, "not a plain directory name"},
      {"JOE ABCDEFGHIJKLMNOPQRS\n", 1, "longer than 18 characters"},
      {"JOE X\n  # comment\nANN x\n", 3, "already used on line 1"},
  };
  Sample s;
  for (const Case& c : cases) {
    WriteHostFile(s.dir() + "/bad.txt", c.text);
    CliResult r = s.Migrate("--users '" + s.dir() + "/bad.txt'");
    EXPECT_EQ(r.exitCode, 2) << c.text;
    EXPECT_THAT(r.err, HasSubstr("bad.txt:" + std::to_string(c.line) + ": ")) << c.text;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.text;
  }
  // Nothing ran: no load wrote to the log, no user folder was made.
  EXPECT_EQ(s.Log(), "");
  EXPECT_FALSE(fsys::exists(s.New("USER/JDOE")));
}

// A small file system mounted over the new installation's folder: the migration meets a full
// disk part way and must stop there.
class SmallVolume {
 public:
  SmallVolume(const std::string& at, const std::string& size) : at_(at) {
    std::string keep = at + ".keep";
    fsys::rename(at, keep);
    fsys::create_directory(at);
    std::string opts = "size=" + size;
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    if (mounted_) {
      fsys::copy(keep, at, fsys::copy_options::recursive);
    }
  }
  ~SmallVolume() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(AdminCliTest, DiskFullStopsTheRunCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs as the new volume";
  Sample s(12);
  SmallVolume volume(s.New(), "400k");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  CliResult r = s.Migrate("--jobs 1 --report '" + s.dir() + "/report.json'");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  nlohmann::json report = s.Report();
  ASSERT_TRUE(report.is_object()) << r.out << r.err;
  ASSERT_FALSE(report["stopped"].is_null()) << r.out;
  EXPECT_THAT(report["stopped"].get<std::string>(), HasSubstr("status -9"));
  EXPECT_THAT(r.out, HasSubstr("stopped:"));
  EXPECT_THAT(r.err, ContainsRegex("zvmig: migrate: [A-Z0-9]+( -> [A-Z0-9]+)?: status -9 \\("));

  // The user that met the full disk is the last one started; the rest were never started.
  const auto& users = report["users"];
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users.back()["status"], -9);
  for (size_t i = 0; i + 1 < users.size(); ++i) EXPECT_EQ(users[i]["status"], 0) << i;
  EXPECT_EQ(users.size() + report["notStarted"].size(), 12u);
  EXPECT_FALSE(report["notStarted"].empty());
  for (const auto& u : report["notStarted"]) {
    EXPECT_FALSE(fsys::exists(s.New("USER/" + u["new"].get<std::string>())))
        << u["new"].get<std::string>();
  }
  EXPECT_THAT(s.Log(), HasSubstr("no free space."));
}

TEST(AdminCliTest, ShowDecodesEveryFormatOfTheSampleAndItsMigration) {
  Sample s;
  ASSERT_EQ(s.Migrate("--users '" + s.dir() + "/users.txt'").exitCode, 0);
  struct Case {
    std::string file;
    const char* format;
  };
  const Case cases[] = {
      {s.Old("USER/JOE/TX0001P1.PCX"), "pcx"},
      {s.Old("USER/JOE/0101.EVT"), "cas-event"},
      {s.Old("USER/JOE/TRANSMIT.FXL"), "fax-list"},
      {s.Old("USER/JOE/TX0002.FXD"), "fax-descriptor"},
      {s.Old("USER/JOE/RX0001.DCX"), "dcx"},
      {s.New("USER/JDOE/FAX/00000001.DCX"), "dcx"},
      {s.New("USER/JDOE/FAX/KXTXL.DBF"), "dbf"},
      {s.New("USER/JDOE/KXSCH.DBF"), "dbf"},
      {s.New("USER/JDOE/FAX/KXSCH.COD"), "list-counter"},
      {s.New("USER/JDOE/ROUTE1.RCF"), "routing-config"},
      {s.New("USER/JDOE/SALES.LCF"), "list-config"},
      {s.New("USER/1/WSRM.CFG"), "mail-record"},
      {s.New("USER/1/VODEZ.INI"), "ini"},
      {s.New("CONTROL/FAX.SEQ"), "fax-seq"},
      {s.Old("DB/OLDV2.EMA"), "ema"},
      {s.Old("DB/FAX.IRD"), "fax-ird"},
      {s.Old("CONTROL/FAXDRV.CFG"), "driver-config"},
      {s.New("CONTROL/DRVCFG.MAP"), "ini"},
      {s.dir() + "/c/WINDOWS/FAXINST.LOG", "faxinst-log"},
  };
  for (const Case& c : cases) {
    CliResult r = RunZvmigLine("show --json '" + c.file + "'");
    EXPECT_EQ(r.exitCode, 0) << c.file << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_EQ(j.is_object() ? j.value("format", "") : "", c.format) << c.file;
  }
  // The page image as decoded is the page the sample drew.
  nlohmann::json page = nlohmann::json::parse(
      RunZvmigLine("show --json '" + s.Old("USER/JOE/TX0001P1.PCX") + "'").out, nullptr, false);
  EXPECT_EQ(page["width"], 864);
  EXPECT_EQ(page["height"], 1120);
  nlohmann::json ev = nlohmann::json::parse(
      RunZvmigLine("show --json '" + s.Old("USER/JOE/0101.EVT") + "'").out, nullptr, false);
  EXPECT_EQ(ev["firstEvent"], 86);
  EXPECT_EQ(ev["secondEvent"], 4660);
}

}  // namespace
