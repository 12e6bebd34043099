// The directory server end to end through the zvmig command: convert-faxdb gives the same
// bytes through the server as through the equivalent directory.ini and through the file
// `directory export` writes; convert-faxdb and check-config stop with exit 2 before anything
// runs when the server cannot be reached or refuses the bind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faxdb/testing/faxdb_fixture.h"
#include "faxdb/testing/faxdb_ldap.h"
#include "platform/ldap_client.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"
#include "tests/support/slapd_suite.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LdapCliTest : public SlapdSuite<kDirectoryLdif> {
 protected:
  // An installation whose lookups go to uri (or, with uri empty, to directoryIni).
  static void Prepare(TestInstallation& inst, const std::string& uri,
                      const std::string& directoryIni, const std::string& password = kBindPassword,
                      mode_t mode = 0600) {
    InstallationOptions o;
    if (!uri.empty()) o.extraConfig = LdapDirectoryConfig(uri);
    inst.WriteConfig(o);
    inst.Write("directory.ini", directoryIni);
    inst.Write("ldap.secret", password + "\n");
    ::chmod(inst.Host("ldap.secret").c_str(), mode);
    inst.MakeDirs("servers/SRV/SYS/NEW");
    inst.Write("servers/SRV/SYS/FAX/USER/1/WSRM.CFG", MailRecord("MAILCFG"));
  }

  static std::vector<std::string> Convert(const TestInstallation& inst, const std::string& oldNds,
                                          const std::string& supUser, const std::string& repFlag,
                                          const std::string& file) {
    return {"--config",
            inst.configPath(),
            "convert-faxdb",
            "--cid",
            "1",
            "--old-nds",
            oldNds,
            "--new-nds",
            "0x22",
            "--fax-id",
            "0x00B00001",
            "--fax-name",
            "FAXSRV.ACME",
            "--sup-user",
            supUser,
            "--rep-flag",
            repFlag,
            "SRV/SYS:FAX/DB/" + file,
            "SRV/SYS:NEW/" + file};
  }
};

struct Conversion {
  const char* what;
  const char* file;
  const char* oldNds;
  const char* supUser;
  const char* repFlag;
  std::string bytes;
};

std::vector<Conversion> Conversions() {
  return {
      {"EMA version 2", "V2.EMA", "0xFFFFFFFF", "", "0",
       DbHeader(2, 6) + "*JOE,12,dead entry\nxZENTRIVO,12,abc\n SUPERVISOR,1,2\n+JOE,,\r\n"
                        " NOBODY,3,4\n ANN,5,6,7"},
      {"EMA version 2, supervisor appended", "SUP.EMA", "0xFFFFFFFF", "ADMIN", "2",
       DbHeader(2, 4) + " JOE,1,2\n ANN,1,2\n LOST,1,2\n TWIN,1,2\n"},
      {"EMA version 3", "V3.EMA", "0x11", "", "0",
       DbHeader(3, 4) + " 1A2B,1,x\n F01,2,y\n 777,3,z\n 1A2D,4,w\n"},
      {"fax.ird version 2", "V2.IRD", "0xFFFFFFFF", "", "0",
       DbHeader(2, 5, 3) + IrdMember("Joe Miller", "JOE") + IrdMember("Ann", "ANN") +
           IrdMember("Super", "SUPERVISOR") + IrdMember("Fax", "ZENTRIVO") +
           IrdMember("Gone", "NOBODY") + IrdGroup("Sales", "s", {1, 2, 4}) +
           IrdGroup("Both", "", {0, 3}) + IrdGroup("None", "x", {2}) + "trailing"},
      {"fax.ird version 3", "V3.IRD", "0x11", "", "0",
       DbHeader(3, 5, 1) + IrdMember("Joe", "1A2B") + IrdMember("Lost", "1A2D") +
           IrdMember("Ann", "1a2c") + IrdMember("Fax", "F01") + IrdMember("Unknown", "4711") +
           IrdGroup("All", "", {0, 1, 2, 3, 4})},
  };
}

TEST_F(LdapCliTest, SameBytesThroughTheServerTheFileAndTheExportedFile) {
  TestInstallation byFile, byServer, byExport;
  Prepare(byFile, "", kDirectoryIni);
  // The server's installation also has a directory.ini, one that would answer nothing: with
  // an ldap key it is not read.
  Prepare(byServer, server_->Uri(), "[bindery.SRV]\n[nds.00000022]\n");

  CliResult exported = RunZvmig(
      {"--config", byServer.configPath(), "directory", "export", byExport.Host("exported.ini")});
  // Entries the server holds that a file cannot answer alike are left out, one line each.
  EXPECT_EQ(exported.exitCode, 1) << exported.err;
  EXPECT_THAT(exported.err, HasSubstr("zvmig: directory export: tree 00000011: cn=BADNUM,o=ACME: "
                                      "employeeNumber \"A-17\" is not a number; left out\n"));
  EXPECT_THAT(exported.err, HasSubstr("zvmig: directory export: tree 00000022: cn=BADMAIL,o=NEW: "
                                      "departmentNumber \"none\" is not a number; left out\n"));
  EXPECT_THAT(exported.err,
              HasSubstr("zvmig: directory export: tree 00000022: maildir.00A00006 is "
                        "held by 2 entries (cn=DUP1,o=NEW; cn=DUP2,o=NEW); left out\n"));
  EXPECT_THAT(exported.err, HasSubstr("zvmig: directory export: tree 00000022: cn=TWOMAIL,o=NEW: "
                                      "departmentNumber holds 2 values; left out\n"));
  EXPECT_THAT(exported.err, HasSubstr("zvmig: directory export: bindery SRV: TWIN is held by 2 "
                                      "entries"));
  const std::string ini = ReadHostFile(byExport.Host("exported.ini"));
  EXPECT_THAT(ini, HasSubstr("\n[bindery.SRV]\nADMIN = 0x00010004\nANN = 0x00010003\n"));
  EXPECT_THAT(ini, HasSubstr("user.FAXSRV.ACME = 0x00A00001\n"));
  EXPECT_THAT(ini, HasSubstr("user.JOE.SALES.ACME = 0x00A00002\n"));
  EXPECT_THAT(ini, HasSubstr("user.TWIN.EAST.ACME = 0x00A00011\n"));
  EXPECT_THAT(ini, HasSubstr("maildir.00A00002 = 0x000D0002\n"));
  EXPECT_THAT(ini, Not(HasSubstr("BADNUM")));
  EXPECT_THAT(ini, Not(HasSubstr("maildir.00A00006")));
  Prepare(byExport, "", ini);

  for (const Conversion& c : Conversions()) {
    SCOPED_TRACE(c.what);
    std::string out[3], kept[3];
    int exitCode[3];
    TestInstallation* insts[] = {&byFile, &byServer, &byExport};
    for (int i = 0; i < 3; ++i) {
      insts[i]->Write(std::string("servers/SRV/SYS/FAX/DB/") + c.file, c.bytes);
      CliResult r = RunZvmig(Convert(*insts[i], c.oldNds, c.supUser, c.repFlag, c.file));
      exitCode[i] = r.exitCode;
      out[i] = insts[i]->Read(std::string("servers/SRV/SYS/NEW/") + c.file);
      // "SRC -> DST: kept N of M entries, K left out": the counts, without the problem count
      // (the server's own log lines add to it).
      size_t at = r.out.find(": kept ");
      kept[i] =
          at == std::string::npos ? "" : r.out.substr(at, r.out.find_first_of(":\n", at + 2) - at);
    }
    EXPECT_GT(out[0].size(), 16u);
    EXPECT_NE(kept[0], "");
    EXPECT_EQ(out[1], out[0]) << "through the server";
    EXPECT_EQ(out[2], out[0]) << "through the exported file";
    EXPECT_EQ(exitCode[1], exitCode[0]);
    EXPECT_EQ(exitCode[2], exitCode[0]);
    EXPECT_EQ(kept[1], kept[0]);
    EXPECT_EQ(kept[2], kept[0]);
  }
  // The bindery name the server holds twice was left out, and the log says why.
  EXPECT_THAT(LogLines(byServer.Log()),
              HasSubstr("ldap bindery SRV: (&(&(objectClass=posixAccount)(uid=TWIN))"
                        "(uidNumber=*)) in ou=SRV,o=BINDERY: more than one entry matches\n"
                        "failed to get user object ID [89FA]; who: TWIN\n"));
}

// Before anything runs: a server that cannot be reached, or that refuses the bind, stops
// convert-faxdb and check-config with exit 2 and one line naming the URI and the error.
TEST_F(LdapCliTest, UnreachableServerOrRefusedBindStopsWithExit2) {
  struct Case {
    const char* what;
    std::string uri;
    std::string password;
    mode_t mode;
    const char* says;
  } cases[] = {
      {"wrong password", server_->Uri(), "wrong-password", 0600, ": Invalid credentials"},
      {"password file others may read", server_->Uri(), kBindPassword, 0644,
       "group or others may read it"},
      {"nothing listening", "ldap://127.0.0.1:1", kBindPassword, 0600, "Can't contact LDAP server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestInstallation inst;
    Prepare(inst, c.uri, kDirectoryIni, c.password, c.mode);
    inst.Write("servers/SRV/SYS/FAX/DB/V2.EMA", DbHeader(2, 1) + " JOE,1,2\n");
    for (auto args : {Convert(inst, "0xFFFFFFFF", "", "0", "V2.EMA"),
                      std::vector<std::string>{"--config", inst.configPath(), "check-config"}}) {
      CliResult r = RunZvmig(args);
      const std::string command = args[2];
      EXPECT_EQ(r.exitCode, 2) << command << ": " << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr("zvmig: " + command + ": " + c.uri + ": "));
      EXPECT_THAT(r.err, HasSubstr(c.says));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr(kBindPassword)));
    }
    EXPECT_FALSE(inst.Exists("servers/SRV/SYS/NEW/V2.EMA"));
    EXPECT_EQ(inst.Log(), "");  // the library was never asked
  }

  TestInstallation good;
  Prepare(good, server_->Uri(), kDirectoryIni);
  CliResult r = RunZvmig({"--config", good.configPath(), "check-config"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("directory server " + server_->Uri() + ": bound\n"));
}

// The client library (and the TLS and SASL libraries it needs) is loaded by the first lookup
// on a server: a command whose configuration names none never maps it, neither in the command
// nor in the migration library it loads.
TEST_F(LdapCliTest, TheClientLibraryIsLoadedOnlyForAServer) {
  const std::string marker = std::string("file=") + DefaultLdapClientLibrary();
  for (bool server : {false, true}) {
    SCOPED_TRACE(server ? "server" : "directory file");
    TestInstallation inst;
    Prepare(inst, server ? server_->Uri() : "", kDirectoryIni);
    inst.Write("servers/SRV/SYS/FAX/DB/V2.EMA", DbHeader(2, 1) + " JOE,1,2\n");
    inst.MakeDirs("ld");
    std::string line;
    for (const std::string& word : Convert(inst, "0xFFFFFFFF", "", "0", "V2.EMA")) {
      line += ShellQuote(word) + " ";
    }
    CliResult r =
        RunZvmigLine(line, "LD_DEBUG=files LD_DEBUG_OUTPUT=" + ShellQuote(inst.Host("ld/trace")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string traces;
    for (const auto& e : std::filesystem::directory_iterator(inst.Host("ld"))) {
      traces += ReadHostFile(e.path().string());
    }
    EXPECT_THAT(traces, HasSubstr("libzvmig.so"));  // the trace covers the library's load
    if (server) {
      EXPECT_THAT(traces, HasSubstr(marker));
    } else {
      EXPECT_THAT(traces, Not(HasSubstr(marker)));
      EXPECT_THAT(traces, Not(HasSubstr("libgnutls")));
    }
  }
}

TEST_F(LdapCliTest, ExportNeedsAServer) {
  TestInstallation inst;
  Prepare(inst, "", kDirectoryIni);
  CliResult r = RunZvmig({"--config", inst.configPath(), "directory", "export", "-"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("[directory] has no ldap key"));

  Prepare(inst, "ldap://127.0.0.1:1", kDirectoryIni);
  r = RunZvmig({"--config", inst.configPath(), "directory", "export", inst.Host("out.ini")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("zvmig: directory export: ldap://127.0.0.1:1: "));
  EXPECT_FALSE(inst.Exists("out.ini"));
}

}  // namespace
}  // namespace zvmig::testing
