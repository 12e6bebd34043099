// Routing, list and mail configurations end to end through the command: `zvmig migrate-user`
// with flag 3 converts a user's routing and list files (copying the files they reference and
// their group files), registers each under a handle taken from the new installation's FAX.SEQ
// through the CAS stand-in, converts the mail record and its template with their companion
// files, and renumbers the schedule table through the old and new handles of the list files.
// `zvmig update-drvcfg` and `zvmig show` for these formats are checked here too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/coding.h"
#include "common/mail_record_builder.h"
#include "common/mail_record_format.h"
#include "drvcfg/drvcfg_format.h"
#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "rewrite/testing/dbf_builder.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A routing file of 120 bytes: record offset 40 at 10, the referenced path at 68.
std::string RoutingFile(const std::string& path) {
  std::string file(120, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
  EncodeFixed16(file.data() + routing_list::kRecordOffsetOffset, 40);
  file.replace(68, path.size() + 1, path.c_str(), path.size() + 1);
  return file;
}

// A list file of 64 bytes with the group field (13 bytes, 'X' after the text's terminator).
std::string ListFile(const std::string& group) {
  std::string file(64, 'L');
  std::string field = group + std::string(1, '\0');
  field.resize(routing_list::kGroupNameWidth, 'X');
  file.replace(routing_list::kGroupNameOffset, field.size(), field);
  return file;
}

std::string MailRecord(const std::string& dir, const std::string& companion,
                       const std::string& login) {
  mail_record::RecordFields f;
  f.mailDir = dir;
  f.companion = companion;
  f.loginName = login;
  return mail_record::BuildRecord(f, [](size_t i) { return static_cast<char>('A' + i % 23); });
}

TableBuilder ScheduleTable() {
  TableBuilder t;
  t.Field("ID", 'N', 4).Field("DOC", 'C', 40).Field("TIME", 'C', 8).Field("LIST", 'N', 5);
  return t;
}

class ConfigCliTest : public ::testing::Test {
 protected:
  static constexpr const char* kOld = "servers/SRV/SYS/OLD/USER/JOE/";
  static constexpr const char* kNew = "servers/SRV/SYS/TMP/USER/JDOE/";

  void Old(const std::string& name, const std::string& bytes) { inst_.Write(kOld + name, bytes); }
  std::string New(const std::string& name) { return inst_.Read(kNew + name); }
  bool NewExists(const std::string& name) { return inst_.Exists(kNew + name); }
  // The old installation's event handle of a list file, where the file server keeps it.
  void OldEventNumber(const std::string& name, const std::string& text) {
    std::string host = inst_.Host(kOld + name);
    ASSERT_EQ(setxattr(host.c_str(), "user.netware.creation_date", text.data(), text.size(), 0), 0);
  }
  CliResult MigrateUser(const std::string& flag) {
    return RunZvmig(inst_,
                    {"migrate-user", "--server", "SRV", "--old-home", "SYS:OLD", "--tmp", "SYS:TMP",
                     "--new-home", "SYS:NEW", "--cas", "5", "--flag", flag, "JOE", "JDOE"});
  }
  nlohmann::json Show(const std::string& hostPath) {
    CliResult r = RunZvmig(inst_, {"show", "--json", hostPath});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  TestInstallation inst_;
};

TEST_F(ConfigCliTest, MigratesRoutingListAndMailConfigurationsOfOneUser) {
  inst_.MakeDirs("servers/SRV/SYS/TMP/CONTROL");  // FAX.SEQ itself is missing: made on first use
  inst_.Write("servers/SRV/SYS/OLD/COVER/STD.PCX", "standard cover");
  const std::string route = RoutingFile("SYS:OLD/COVER/STD.PCX");
  Old("ROUTE.RCF", route);
  const std::string listA = ListFile("TEAM.GCF");
  Old("A.LCF", listA);
  Old("TEAM.GCF", "team members");
  Old("B.LCF", ListFile(""));
  Old("C.LCF", ListFile(""));  // no old event number: registered, but no pair
  OldEventNumber("A.LCF", "0x000C");
  OldEventNumber("B.LCF", "30");
  const std::string wsrm = MailRecord("SYS:OLD/USER/JOE/MAIL", "JOE.SIG", "joe");
  Old("WSRM.CFG", wsrm);
  Old("JOE.SIG", "joe's signature");
  const std::string asrm = MailRecord("SYS:OLD/USER/TEMPLATE", "TMPL.SIG", "template");
  Old("ASRM.CFG", asrm);
  Old("TMPL.SIG", "template signature");
  TableBuilder sch = ScheduleTable();
  sch.Row({"1", "SYS:OLD/USER/JOE/OUT/S1.FAX", "08:00", "12"})
      .Row({"2", "SYS:OLD/USER/JOE/OUT/S2.FAX", "09:00", "30"})
      .Row({"3", "SYS:OLD/USER/JOE/OUT/S3.FAX", "10:00", "99"});
  Old("KXSCH.DBF", sch.Bytes());

  CliResult r = MigrateUser("3");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  // Routing file: the referenced file beside it, the field naming it in the new home.
  std::string routeWant = route;
  const std::string field = "SYS:NEW/USER/JDOE/STD.PCX";
  routeWant.replace(68, field.size() + 1, field.c_str(), field.size() + 1);
  EXPECT_EQ(New("ROUTE.RCF"), routeWant);
  EXPECT_EQ(New("STD.PCX"), "standard cover");

  // List files: carried over with the group name's 13th byte a terminator; group file copied.
  std::string listAWant = listA;
  listAWant[37] = '\0';
  EXPECT_EQ(New("A.LCF"), listAWant);
  EXPECT_EQ(New("TEAM.GCF"), "team members");
  EXPECT_EQ(New("B.LCF"), [] {
    std::string b = ListFile("");
    b[37] = 'X';  // no ".GCF": the field is left as it is
    return b;
  }());

  // Mail record and template, with their companion files.
  std::string wsrmWant = wsrm;
  const std::string dir = "SYS:NEW/USER/JDOE\\";
  wsrmWant.replace(mail_record::kMailDirOffset, dir.size() + 1, dir.c_str(), dir.size() + 1);
  EXPECT_EQ(New("WSRM.CFG"), wsrmWant);
  std::string asrmWant = asrm;
  asrmWant.replace(mail_record::kMailDirOffset, 22, "User's Mail Directory\0", 22);
  asrmWant.replace(mail_record::kLoginNameOffset, 16, "User Login Name\0", 16);
  EXPECT_EQ(New("ASRM.CFG"), asrmWant);
  EXPECT_EQ(New("JOE.SIG"), "joe's signature");
  EXPECT_EQ(New("TMPL.SIG"), "template signature");

  // Handles 8 to 11 taken from the new FAX.SEQ in the walk's order, each registered once.
  std::string seq = inst_.Read("servers/SRV/SYS/TMP/CONTROL/FAX.SEQ");
  ASSERT_EQ(seq.size(), fax_seq::kFileSize);
  EXPECT_EQ(static_cast<uint8_t>(seq[fax_seq::kBitmapOffset + 1]), 0x0F);
  const std::string n = "SRV/SYS:TMP/USER/JDOE/";
  EXPECT_EQ(inst_.Read("cas-registry.txt"), "SET 8 " + n + "A.LCF\nSET 9 " + n + "B.LCF\nSET 10 " +
                                                n + "C.LCF\nSET 11 " + n + "ROUTE.RCF\n");

  // The schedule table: list numbers 12 and 30 renumbered to the new handles, 99 unknown.
  TableBuilder schWant = ScheduleTable();
  schWant.Row({"1", "SYS:NEW/USER/JDOE/OUT/S1.FAX", "08:00", "8"})
      .Row({"2", "SYS:NEW/USER/JDOE/OUT/S2.FAX", "09:00", "9"})
      .Row({"3", "SYS:NEW/USER/JDOE/OUT/S3.FAX", "10:00", "99"});
  EXPECT_EQ(New("KXSCH.DBF"), schWant.Bytes());

  const std::string log = LogLines(inst_.Log());
  const std::string o = "SRV/SYS:OLD/USER/JOE/";
  EXPECT_THAT(log, HasSubstr("lcfK: 2\n(12, 8) \n(30, 9) \n"));
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[" + o + "WSRM.CFG] to\n[" + n + "WSRM.CFG].\n"));
  EXPECT_THAT(log, HasSubstr("[0] Copy\n[" + o + "ROUTE.RCF] to\n[" + n + "ROUTE.RCF].\n"));
  EXPECT_THAT(log, Not(HasSubstr("Failed")));

  // zvmig show reads the same back.
  nlohmann::json shown = Show(inst_.Host("servers/SRV/SYS/TMP/CONTROL/FAX.SEQ"));
  EXPECT_EQ(shown["format"], "fax-seq");
  EXPECT_EQ(shown["handlesInUse"], 4);
  EXPECT_EQ(shown["inUse"], nlohmann::json::array({"8-11"}));
  EXPECT_EQ(shown["nextFree"], 12);
  shown = Show(inst_.Host(kNew + std::string("ROUTE.RCF")));
  EXPECT_EQ(shown["referencedPath"], field);
  shown = Show(inst_.Host(kNew + std::string("A.LCF")));
  EXPECT_EQ(shown["groupFile"], "TEAM.GCF");
  shown = Show(inst_.Host(kNew + std::string("WSRM.CFG")));
  EXPECT_EQ(shown["mailDirectory"], dir);
  EXPECT_EQ(shown["companionFile"], "JOE.SIG");
}

// Names from files that would reach outside the user's folder are refused; the rest of the
// user goes on.
TEST_F(ConfigCliTest, CraftedNamesInConfigurationsCopyNothingOutsideTheUser) {
  inst_.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  inst_.Write("servers/SRV/SYS/OLD/USER/X.GCF", "outside");
  inst_.Write("servers/SRV/SYS/OLD/USER/X.SIG", "outside");
  Old("A.LCF", ListFile("../X.GCF"));
  Old("WSRM.CFG", MailRecord("F:\\MAIL\\", "../X.SIG", "joe"));

  CliResult r = MigrateUser("config");
  // Each refused name is a counted problem of the user.
  ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(": status 0, 2 problems, see FAXINST.LOG\n"));
  EXPECT_THAT(r.err, HasSubstr("JOE -> JDOE: Bad group file name [../X.GCF] in file "
                               "[SRV/SYS:OLD/USER/JOE/A.LCF]; not copied.\n"));
  EXPECT_TRUE(NewExists("A.LCF"));
  EXPECT_TRUE(NewExists("WSRM.CFG"));
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/TMP/USER/X.GCF"));
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/TMP/USER/X.SIG"));
  const std::string log = LogLines(inst_.Log());
  EXPECT_THAT(log, HasSubstr("Bad group file name [../X.GCF]"));
  EXPECT_THAT(log, HasSubstr("Bad companion file name [../X.SIG]"));
}

TEST_F(ConfigCliTest, CasFailuresAreLoggedAndTheConvertedFileStays) {
  InstallationOptions options;
  options.extraConfig = "open = -3\n";
  inst_.WriteConfig(options);
  inst_.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  Old("ROUTE.RCF", RoutingFile("SYS:OLD/COVER/STD.PCX"));
  inst_.Write("servers/SRV/SYS/OLD/COVER/STD.PCX", "cover");

  CliResult r = MigrateUser("1");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("zvmig: migrate-user: JOE -> JDOE: status -3"));
  EXPECT_TRUE(NewExists("ROUTE.RCF"));
  EXPECT_THAT(LogLines(inst_.Log()), HasSubstr("[3] Failed to open CAS.\n"));
  EXPECT_FALSE(inst_.Exists("servers/SRV/SYS/TMP/CONTROL/FAX.SEQ"));
}

TEST_F(ConfigCliTest, UpdateDrvCfgWithAndWithoutHeader) {
  std::string record(drvcfg::kRecordSize, '\0');
  record[drvcfg::kLookupFlagOffset] = 1;
  record.replace(drvcfg::kScriptKeyOffset, 5, std::string("FAXA\0", 5));
  inst_.Write("servers/SRV/SYS/DRV/OLD.CFG", record + record.substr(0, 100));
  inst_.Write("servers/SRV/SYS/DRV/MAP.INI", "[SCRIPT_CONVERT]\r\nfaxa = FAXB\r\n");
  const std::vector<std::string> files = {"SRV/SYS:DRV/OLD.CFG", "SRV/SYS:DRV/NEW.CFG",
                                          "SRV/SYS:DRV/MAP.INI"};
  std::string want = record;
  want.replace(drvcfg::kScriptKeyOffset, 5, std::string("FAXB\0", 5));

  std::vector<std::string> args = {"update-drvcfg"};
  args.insert(args.end(), files.begin(), files.end());
  CliResult r = RunZvmig(inst_, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/DRV/NEW.CFG"), want);
  EXPECT_THAT(LogLines(inst_.Log()), Not(HasSubstr("UpdateFaxDrvCfg")));

  args.insert(args.begin() + 1, "--with-header");
  r = RunZvmig(inst_, args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(LogLines(inst_.Log()),
              HasSubstr("\n=== UpdateFaxDrvCfg ===\nsrc   : SRV/SYS:DRV/OLD.CFG\n"
                        "dst   : SRV/SYS:DRV/NEW.CFG\nmapFile: SRV/SYS:DRV/MAP.INI\n"));

  nlohmann::json shown = Show(inst_.Sys("DRV/NEW.CFG"));
  EXPECT_EQ(shown["format"], "driver-config");
  EXPECT_EQ(shown["records"], 1);
  EXPECT_EQ(shown["recordList"][0]["scriptKey"], "FAXB");

  // A missing source is refused before the library runs.
  r = RunZvmig(inst_, {"update-drvcfg", "SRV/SYS:DRV/NONE.CFG", "SRV/SYS:DRV/NEW.CFG",
                       "SRV/SYS:DRV/MAP.INI"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("zvmig: update-drvcfg: SRC SRV/SYS:DRV/NONE.CFG: no such file"));
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/DRV/NEW.CFG"), want);  // not touched
  r = RunZvmig(inst_, {"update-drvcfg", "SRV/SYS:DRV/OLD.CFG"});
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace zvmig::testing
