// The directory services and the bindery lookup answered by a real directory server (slapd,
// started by the test on a loopback port): the answers and completion codes, the log line of
// each failure, crafted names that must find nothing, the connection's reuse, loss and
// refusal, and the directory file left unread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "faxdb/testing/faxdb_ldap.h"
#include "platform/directory_services.h"
#include "platform/ldap_directory.h"
#include "platform/netware.h"
#include "platform/platform.h"
#include "tests/support/installation.h"
#include "tests/support/slapd_suite.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class LdapDirectoryTest : public SlapdSuite<kDirectoryLdif> {
 protected:
  // The installation's configuration points at the server; the password file is private.
  void LoadWith(const std::string& ldapConfig, const std::string& password = kBindPassword,
                mode_t mode = 0600) {
    InstallationOptions o;
    o.extraConfig = ldapConfig;
    inst_.WriteConfig(o);
    inst_.Write("ldap.secret", password + "\n");
    ::chmod(inst_.Host("ldap.secret").c_str(), mode);
    inst_.Load();
  }
  void Load() { LoadWith(LdapDirectoryConfig(server_->Uri())); }

  std::string Log() const { return LogLines(inst_.Log()); }

  TestInstallation inst_;
};

enum class Ask { kUser, kMailDir, kObject, kBindery };

struct Row {
  const char* what;
  Ask ask;
  uint32_t tree;
  const char* name;  // kUser, kBindery
  uint32_t id;       // kMailDir (object), kObject (mail directory)
  uint16_t code;
  uint32_t value;   // when code is 0
  const char* log;  // the line logged, "" for none
};

uint16_t Lookup(const Row& r, uint32_t* out) {
  switch (r.ask) {
    case Ask::kUser:
      return Sys().directory->GetUserObjectID(1, r.tree, r.name, out);
    case Ask::kMailDir:
      return Sys().directory->GetObjectMailDirID(1, r.tree, r.id, out);
    case Ask::kObject:
      return Sys().directory->GetObjectIDFromMailDirID(1, r.tree, r.id, out);
    case Ask::kBindery:
      return Sys().netware->GetObjectID(1, r.name, 0x0100, out);
  }
  return 0xFFFF;
}

void CheckRows(const Row* rows, size_t n, const std::function<std::string()>& log) {
  for (size_t i = 0; i < n; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.what);
    std::string before = log();
    uint32_t out = 0x5A5A5A5A;
    EXPECT_EQ(Lookup(r, &out), r.code);
    EXPECT_EQ(out, r.code == 0 ? r.value : 0x5A5A5A5A);
    std::string added = log().substr(before.size());
    EXPECT_EQ(added, *r.log == '\0' ? "" : std::string(r.log) + "\n");
  }
}

TEST_F(LdapDirectoryTest, AnswersCodesAndLogLines) {
  Load();
  const Row rows[] = {
      {"dotted name", Ask::kUser, 0x11, "FAXSRV.ACME", 0, 0, 0x00A00001, ""},
      {"case does not matter", Ask::kUser, 0x11, "faxsrv.acme", 0, 0, 0x00A00001, ""},
      {"name below an ou", Ask::kUser, 0x11, "JOE.SALES.ACME", 0, 0, 0x00A00002, ""},
      {"subtree of the context", Ask::kUser, 0x11, "JOE.ACME", 0, 0, 0x00A00002, ""},
      {"no dot: below base", Ask::kUser, 0x11, "NOMAIL", 0, 0, 0x00A00009, ""},
      {"context that does not exist", Ask::kUser, 0x11, "JOE.NOWHERE.ACME", 0, kDsNoSuchEntry, 0,
       ""},
      {"no such user", Ask::kUser, 0x11, "NOBODY.ACME", 0, kDsNoSuchEntry, 0, ""},
      {"empty part", Ask::kUser, 0x11, "JOE..ACME", 0, kDsNoSuchEntry, 0, ""},
      {"tree without a section", Ask::kUser, 0x33, "FAXSRV.ACME", 0, kDsNoSuchEntry, 0, ""},
      {"no directory services", Ask::kUser, 0xFFFFFFFF, "FAXSRV.ACME", 0, kDsNoSuchEntry, 0, ""},
      {"one of two entries by context", Ask::kUser, 0x11, "TWIN.EAST.ACME", 0, 0, 0x00A00011, ""},
      {"two entries", Ask::kUser, 0x11, "TWIN", 0, kDsAmbiguous, 0,
       "ldap tree 00000011: (&(&(objectClass=inetOrgPerson)(cn=TWIN))(employeeNumber=*)) in "
       "o=ACME: more than one entry matches"},
      {"object id not a number", Ask::kUser, 0x11, "BADNUM.ACME", 0, kDsBadNumber, 0,
       "ldap tree 00000011: cn=BADNUM,o=ACME: employeeNumber \"A-17\" is not a number"},
      {"mail directory", Ask::kMailDir, 0x11, nullptr, 0x00A00001, 0, 0x00000F01, ""},
      {"hexadecimal value", Ask::kMailDir, 0x22, nullptr, 0x00A00002, 0, 0x000D0002, ""},
      {"object without a mail directory", Ask::kMailDir, 0x22, nullptr, 0x00A00004, kDsNoSuchEntry,
       0, ""},
      {"mail directory not a number", Ask::kMailDir, 0x22, nullptr, 0x00A00005, kDsBadNumber, 0,
       "ldap tree 00000022: cn=BADMAIL,o=NEW: departmentNumber \"none\" is not a number"},
      {"object id held twice", Ask::kMailDir, 0x22, nullptr, 0x00A00006, kDsAmbiguous, 0,
       "ldap tree 00000022: (&(employeeNumber=10485766)(departmentNumber=*)) in o=NEW: more "
       "than one entry matches"},
      {"two values", Ask::kMailDir, 0x22, nullptr, 0x00A00007, kDsAmbiguous, 0,
       "ldap tree 00000022: cn=TWOMAIL,o=NEW: departmentNumber holds more than one value"},
      {"mail directory to object", Ask::kObject, 0x11, nullptr, 0x1A2B, 0, 0x00A00002, ""},
      {"unknown mail directory", Ask::kObject, 0x11, nullptr, 0x0BAD, kDsNoSuchEntry, 0, ""},
      {"bindery user", Ask::kBindery, 0, "JOE", 0, 0, 0x00010002, ""},
      {"bindery, other case", Ask::kBindery, 0, "zentrivo", 0, 0, 0x00010001, ""},
      {"bindery, no such user", Ask::kBindery, 0, "NOBODY", 0, kNwNoSuchObject, 0, ""},
      {"bindery, two entries", Ask::kBindery, 0, "TWIN", 0, kNwAmbiguousObject, 0,
       "ldap bindery SRV: (&(&(objectClass=posixAccount)(uid=TWIN))(uidNumber=*)) in "
       "ou=SRV,o=BINDERY: more than one entry matches"},
  };
  CheckRows(rows, std::size(rows), [this] { return Log(); });
}

// Names come from old files. Each of these would find a user (or several) if it reached the
// filter or the base as written; escaped, it finds nothing and says nothing.
TEST_F(LdapDirectoryTest, CraftedNamesFindNothing) {
  Load();
  const Row rows[] = {
      {"wildcard", Ask::kUser, 0x11, "*", 0, kDsNoSuchEntry, 0, ""},
      {"wildcard in a name", Ask::kUser, 0x11, "FAXSR*.ACME", 0, kDsNoSuchEntry, 0, ""},
      {"filter injection", Ask::kUser, 0x11, "NOBODY)(cn=FAXSRV", 0, kDsNoSuchEntry, 0, ""},
      {"filter escape", Ask::kUser, 0x11, "\\46AXSRV.ACME", 0, kDsNoSuchEntry, 0, ""},
      {"parenthesis", Ask::kUser, 0x11, "FAXSRV)", 0, kDsNoSuchEntry, 0, ""},
      {"DN escape", Ask::kUser, 0x11, "FAXSRV.\\41CME", 0, kDsNoSuchEntry, 0, ""},
      {"DN injection", Ask::kUser, 0x11, "JOE.X,o=ACME", 0, kDsNoSuchEntry, 0, ""},
      {"wildcard in the context", Ask::kUser, 0x11, "FAXSRV.*", 0, kDsNoSuchEntry, 0, ""},
      {"bindery wildcard", Ask::kBindery, 0, "*", 0, kNwNoSuchObject, 0, ""},
      {"bindery wildcard in a name", Ask::kBindery, 0, "ZENTRIV*", 0, kNwNoSuchObject, 0, ""},
      {"bindery filter injection", Ask::kBindery, 0, "NOBODY)(uid=JOE", 0, kNwNoSuchObject, 0, ""},
      {"bindery filter escape", Ask::kBindery, 0, "\\4aOE", 0, kNwNoSuchObject, 0, ""},
  };
  CheckRows(rows, std::size(rows), [this] { return Log(); });
}

// With an ldap key the directory file is not read, even where it would answer.
TEST_F(LdapDirectoryTest, TheDirectoryFileIsNotRead) {
  inst_.Write("directory.ini",
              "[bindery.SRV]\nFILEONLY = 0x1\n[nds.00000011]\nuser.FILEONLY.ACME = 0x2\n"
              "maildir.00A00001 = 0x3\n");
  Load();
  uint32_t out = 0;
  EXPECT_EQ(Sys().directory->GetUserObjectID(1, 0x11, "FILEONLY.ACME", &out), kDsNoSuchEntry);
  EXPECT_EQ(Sys().netware->GetObjectID(1, "FILEONLY", 0x0100, &out), kNwNoSuchObject);
  EXPECT_EQ(Sys().directory->GetObjectMailDirID(1, 0x11, 0x00A00001, &out), 0);
  EXPECT_EQ(out, 0x00000F01u);
}

// One connection, reused; answers kept for the load; a lost connection reopened once within
// the lookup that finds it lost; a server that is gone is a server error with its log line.
TEST_F(LdapDirectoryTest, ConnectionCacheAndLoss) {
  Load();
  auto* services = dynamic_cast<LdapDirectoryServices*>(Sys().directory.get());
  ASSERT_NE(services, nullptr);
  LdapDirectory& dir = services->server();
  uint32_t out = 0;
  ASSERT_EQ(Sys().directory->GetUserObjectID(1, 0x11, "FAXSRV.ACME", &out), 0);
  ASSERT_EQ(Sys().netware->GetObjectID(1, "JOE", 0x0100, &out), 0);
  EXPECT_EQ(dir.searches(), 2u);
  // Asked again (in another case): answered from the cache, not-found answers too.
  EXPECT_EQ(Sys().directory->GetUserObjectID(1, 0x11, "FaxSrv.Acme", &out), 0);
  EXPECT_EQ(Sys().netware->GetObjectID(1, "NOBODY", 0x0100, &out), kNwNoSuchObject);
  EXPECT_EQ(Sys().netware->GetObjectID(1, "NOBODY", 0x0100, &out), kNwNoSuchObject);
  EXPECT_EQ(dir.searches(), 3u);

  // The server goes away and comes back: the next lookup finds its connection lost and opens
  // a new one.
  std::string why;
  ASSERT_TRUE(server_->Restart(&why)) << why;
  out = 0;
  EXPECT_EQ(Sys().directory->GetObjectMailDirID(1, 0x22, 0x00A00003, &out), 0);
  EXPECT_EQ(out, 0x000D0003u);
  EXPECT_EQ(Log(), "");

  // Gone for good: the lookup fails as a server error with one line, and is not cached.
  server_->Stop();
  std::string before = Log();
  EXPECT_EQ(Sys().directory->GetObjectMailDirID(1, 0x22, 0x00010002, &out), kDsServerError);
  std::string line = Log().substr(before.size());
  EXPECT_THAT(line, HasSubstr("ldap tree 00000022: (&(employeeNumber=65538)(departmentNumber=*)) "
                              "in o=NEW: " +
                              server_->Uri() + ": "));
  EXPECT_THAT(line, HasSubstr(": Can't contact LDAP server\n"));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // What was answered before still is.
  EXPECT_EQ(Sys().directory->GetUserObjectID(1, 0x11, "FAXSRV.ACME", &out), 0);
  EXPECT_EQ(Sys().netware->GetObjectID(1, "ADMIN", 0x0100, &out), kNwServerError);
  ASSERT_TRUE(server_->Restart(&why)) << why;
  EXPECT_EQ(Sys().directory->GetObjectMailDirID(1, 0x22, 0x00010002, &out), 0);
  EXPECT_EQ(out, 0x000C0002u);
}

// A bind that is refused, or a password file the others may read, fails every lookup as a
// server error, and the log says why without the password.
TEST_F(LdapDirectoryTest, RefusedBindsAreServerErrors) {
  struct Case {
    const char* what;
    std::string password;
    mode_t mode;
    std::string bindDn;
    const char* says;
  } cases[] = {
      {"wrong password", "not-the-password", 0600, kBindDn, "Invalid credentials"},
      {"no such bind user", kBindPassword, 0600, "cn=nobody,o=ACME", "Invalid credentials"},
      {"readable by group", kBindPassword, 0640, kBindDn, "group or others may read it"},
      {"readable by others", kBindPassword, 0604, kBindDn, "group or others may read it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadWith(LdapDirectoryConfig(server_->Uri(), "ldap.secret", c.bindDn), c.password, c.mode);
    uint32_t out = 0;
    std::string before = Log();
    EXPECT_EQ(Sys().directory->GetUserObjectID(1, 0x11, "FAXSRV.ACME", &out), kDsServerError);
    std::string line = Log().substr(before.size());
    EXPECT_THAT(line, HasSubstr("ldap tree 00000011: "));
    EXPECT_THAT(line, HasSubstr(c.says));
    EXPECT_THAT(line, Not(HasSubstr(c.password)));
    EXPECT_THAT(inst_.Log(), Not(HasSubstr(kBindPassword)));
  }
}

// The client library is loaded at the first lookup. A file that cannot be loaded, or one that
// is not the client library, fails every lookup as a server error whose line names the file
// and why, and the process goes on; the library the build found connects.
TEST_F(LdapDirectoryTest, AClientLibraryThatCannotBeUsedFailsTheLookups) {
  Load();
  struct Case {
    const char* what;
    std::string file;
    const char* says;
  } cases[] = {
      {"no such file", "libzvmig-no-such-client.so.0", "cannot be loaded"},
      {"not the client library", "libm.so.6", "lacks ber_bvdup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LdapSettings settings = Sys().config.ldap;
    settings.clientLibrary = c.file;
    LdapDirectory dir(settings);
    std::vector<std::string> lines;
    dir.SetProblemObserver([&](const std::string& line) { lines.push_back(line); });
    std::string why;
    EXPECT_FALSE(dir.Connect(&why));
    const std::string says = server_->Uri() + ": the LDAP client library " + c.file;
    EXPECT_THAT(why, HasSubstr(says));
    EXPECT_THAT(why, HasSubstr(c.says));
    uint32_t out = 0x5A5A5A5A;
    EXPECT_EQ(dir.UserObjectID(0x11, "FAXSRV.ACME", &out), kDsServerError);
    EXPECT_EQ(dir.BinderyObjectID("SRV", "JOE", &out), kNwServerError);
    EXPECT_EQ(out, 0x5A5A5A5Au);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("ldap tree 00000011: "));
    EXPECT_THAT(lines[0], HasSubstr(says));
    EXPECT_THAT(lines[1], HasSubstr("ldap bindery SRV: "));
    EXPECT_THAT(lines[1], HasSubstr(c.says));
    EXPECT_EQ(dir.searches(), 0u);
  }
  LdapDirectory found(Sys().config.ldap);
  std::string why;
  EXPECT_TRUE(found.Connect(&why)) << why;
  uint32_t out = 0;
  EXPECT_EQ(found.UserObjectID(0x11, "FAXSRV.ACME", &out), 0);
  EXPECT_EQ(out, 0x00A00001u);
}

// Anonymous over the ldapi:// socket: the server's rules let anonymous clients read the old
// tree and the bindery but not the new tree.
TEST_F(LdapDirectoryTest, AnonymousOverTheLocalSocket) {
  LoadWith(LdapDirectoryConfig(server_->LdapiUri(), ""));
  uint32_t out = 0;
  EXPECT_EQ(Sys().directory->GetUserObjectID(1, 0x11, "FAXSRV.ACME", &out), 0);
  EXPECT_EQ(out, 0x00A00001u);
  EXPECT_EQ(Sys().netware->GetObjectID(1, "ANN", 0x0100, &out), 0);
  EXPECT_EQ(out, 0x00010003u);
  EXPECT_EQ(Sys().directory->GetObjectMailDirID(1, 0x22, 0x00010002, &out), kDsNoSuchEntry);
}

// Writing to a socket whose server has gone raises SIGPIPE, which would end the process; the
// lookup must fail instead, and so must the unbind when the platform goes.
TEST_F(LdapDirectoryTest, AServerGoneFailsTheLookupNotTheProcess) {
  for (bool socket : {true, false}) {
    SCOPED_TRACE(socket ? "ldapi" : "ldap");
    std::string why;
    if (server_->pid() <= 0) {
      ASSERT_TRUE(server_->Restart(&why)) << why;
    }
    LoadWith(LdapDirectoryConfig(socket ? server_->LdapiUri() : server_->Uri()));
    uint32_t out = 0;
    ASSERT_EQ(Sys().netware->GetObjectID(1, "JOE", 0x0100, &out), 0);
    server_->Stop();
    for (const char* name : {"ANN", "ADMIN", "LOST"}) {
      EXPECT_EQ(Sys().netware->GetObjectID(1, name, 0x0100, &out), kNwServerError) << name;
    }
    EXPECT_THAT(Log(), HasSubstr("ldap bindery SRV: "));
    InstallPlatform(nullptr);  // the connection's end
  }
}

}  // namespace
}  // namespace zvmig::testing
