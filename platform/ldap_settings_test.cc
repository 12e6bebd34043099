/*
 * Writes small configuration files into a test installation, loads them with LoadWorkstationConfig
 * and looks at the directory server settings that come out. One test follows a full configuration
 * into cfg.ldap, another shows that the tree sections have no say without an ldap key, and a table
 * of mistakes ties a bad line to the error text it must give. The last test needs no
 * configuration: it calls the escaping functions and ContextDn directly with names that would
 * otherwise change a filter or a DN.
 */
#include "platform/ldap_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/ldap_directory.h"
#include "platform/workstation_config.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using ::testing::HasSubstr;
using testing::TestInstallation;

// The identifier has its leading zeros so that a later [ldap.nds.11] is the same tree, 0x11, in
// another spelling. The text ends in a line end, so a test can append one more key and it falls
// into this section.
constexpr char kTree[] =
    "[ldap.nds.00000011]\nbase = o=ACME\nuser_filter = (&(objectClass=inetOrgPerson)(cn=%s))\n"
    "object_id = employeeNumber\nmail_dir = departmentNumber\n";
constexpr char kBindery[] =
    "[ldap.bindery.SRV]\nbase = ou=SRV,o=ACME\nuser_filter = (uid=%s)\nobject_id = uidNumber\n";

TEST(LdapSettingsTest, ReadsTheKeysWithResolvedPaths) {
  TestInstallation inst;
  // The URI must come out without the comment after the semicolon. password_file is relative and
  // is taken against cfg, the folder of ws.ini, while the absolute ca_file stays as written.
  inst.Write("cfg/ws.ini",
             std::string("[directory]\nfile = directory.ini\nldap = ldap://127.0.0.1:3389 ; "
                         "loopback\nbind_dn = cn=zvmig,o=ACME\npassword_file = ldap.secret\n"
                         "start_tls = yes\nca_file = /etc/ca.pem\ntimeout = 30\n") +
                 kTree + kBindery +
                 "[ldap.nds.22]\nbase = o=NEW\nuser_filter = (cn=%s)\n"
                 "object_id = a\nmail_dir = b\n");
  WorkstationConfig cfg;
  std::string error;
  ASSERT_TRUE(LoadWorkstationConfig(inst.Host("cfg/ws.ini"), &cfg, &error)) << error;
  const LdapSettings& l = cfg.ldap;
  EXPECT_TRUE(l.enabled());
  EXPECT_EQ(l.uri, "ldap://127.0.0.1:3389");
  EXPECT_EQ(l.bindDn, "cn=zvmig,o=ACME");
  EXPECT_EQ(l.passwordFile, inst.Host("cfg/ldap.secret"));
  EXPECT_TRUE(l.startTls);
  EXPECT_EQ(l.caFile, "/etc/ca.pem");
  EXPECT_EQ(l.timeoutSeconds, 30);
  // Section digits are hexadecimal without a prefix: 00000011 is found as 0x11 and 22 as 0x22, not
  // as decimal 22.
  ASSERT_NE(l.Tree(0x11), nullptr);
  EXPECT_EQ(l.Tree(0x11)->base, "o=ACME");
  EXPECT_EQ(l.Tree(0x11)->userFilter, "(&(objectClass=inetOrgPerson)(cn=%s))");
  EXPECT_EQ(l.Tree(0x11)->objectIdAttr, "employeeNumber");
  EXPECT_EQ(l.Tree(0x11)->mailDirAttr, "departmentNumber");
  ASSERT_NE(l.Tree(0x22), nullptr);
  EXPECT_EQ(l.Tree(0x33), nullptr);
  // The section says SRV; lookup by server ignores case.
  ASSERT_NE(l.Bindery("srv"), nullptr);
  EXPECT_EQ(l.Bindery("srv")->objectIdAttr, "uidNumber");
  EXPECT_EQ(cfg.directoryFile, inst.Host("cfg/directory.ini"));
}

TEST(LdapSettingsTest, WithoutAnLdapKeyTheSectionsAreNotLookedAt) {
  TestInstallation inst;
  // Read as a tree, this section would fail on its identifier, since zz is not hexadecimal.
  // Reader::Run returns at the absent ldap key, before its loop over the sections.
  inst.Write("ws.ini", "[directory]\nfile = directory.ini\n[ldap.nds.zz]\nnonsense = 1\n");
  WorkstationConfig cfg;
  std::string error;
  ASSERT_TRUE(LoadWorkstationConfig(inst.Host("ws.ini"), &cfg, &error)) << error;
  EXPECT_FALSE(cfg.ldap.enabled());
  EXPECT_EQ(cfg.ldap.timeoutSeconds, 10);
  EXPECT_TRUE(cfg.ldap.bindDn.empty());
}

TEST(LdapSettingsTest, MistakesAreErrorsNamingSectionAndKey) {
  struct Case {
    const char* what;
    std::string text;
    // A part of the message, which starts "[section] key: text". The key and its space are left
    // out when the mistake belongs to the section itself, as in "[ldap.nds.11]: tree given twice".
    const char* error;
  } cases[] = {
      {"not an LDAP URI", "[directory]\nldap = http://x\n",
       "[directory] ldap: \"http://x\" is not"},
      {"bind DN without password file", "[directory]\nldap = ldap://x\nbind_dn = cn=a\n",
       "[directory] password_file: bind_dn and password_file go together"},
      {"password file without bind DN", "[directory]\nldap = ldapi://x\npassword_file = s\n",
       "[directory] bind_dn: bind_dn and password_file go together"},
      {"start_tls neither yes nor no", "[directory]\nldap = ldap://x\nstart_tls = maybe\n",
       "[directory] start_tls: \"maybe\" is not yes or no"},
      {"timeout zero", "[directory]\nldap = ldap://x\ntimeout = 0\n", "[directory] timeout:"},
      {"timeout not a number", "[directory]\nldap = ldap://x\ntimeout = 0x10\n",
       "[directory] timeout:"},
      {"unknown key", "[directory]\nldap = ldap://x\npassword = hunter2\n",
       "[directory] password: unknown key"},
      {"tree id not hexadecimal", "[directory]\nldap = ldap://x\n[ldap.nds.XYZ]\n",
       "[ldap.nds.XYZ]: not a tree identifier"},
      {"tree without mail_dir",
       "[directory]\nldap = ldap://x\n[ldap.nds.11]\nbase = o=A\nuser_filter = (cn=%s)\n"
       "object_id = a\n",
       "[ldap.nds.11] mail_dir: missing"},
      {"filter without %s",
       "[directory]\nldap = ldap://x\n[ldap.bindery.SRV]\nbase = o=A\nuser_filter = (cn=*)\n"
       "object_id = a\n",
       "[ldap.bindery.SRV] user_filter: \"(cn=*)\" has no %s"},
      {"unknown key in a tree",
       std::string("[directory]\nldap = ldap://x\n") + kTree + "filter = x\n",
       "[ldap.nds.00000011] filter: unknown key"},
      {"tree twice",
       std::string("[directory]\nldap = ldap://x\n") + kTree +
           "[ldap.nds.11]\nbase = o=A\nuser_filter = (cn=%s)\nobject_id = a\n"
           "mail_dir = b\n",
       "[ldap.nds.11]: tree given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestInstallation inst;
    inst.Write("ws.ini", c.text);
    WorkstationConfig cfg;
    std::string error;
    EXPECT_FALSE(LoadWorkstationConfig(inst.Host("ws.ini"), &cfg, &error));
    EXPECT_THAT(error, HasSubstr(c.error));
    // A failed load must not leave a configuration that looks usable.
    EXPECT_FALSE(cfg.loaded);
  }
}

TEST(LdapEscapingTest, FilterValuesAndDnValues) {
  struct Case {
    // A std::string with a given length, because one input holds a NUL byte in the middle.
    std::string in;
    const char* filter;
    const char* dn;
  } cases[] = {
      {"JOE", "JOE", "JOE"},
      {"*", "\\2a", "*"},
      {"J(O)E", "J\\28O\\29E", "J(O)E"},
      {"a\\b", "a\\5cb", "a\\\\b"},
      {std::string("a\0b", 3), "a\\00b", "a\\00b"},
      {"x,o=EVIL", "x,o=EVIL", "x\\,o\\=EVIL"},
      {"a+b\"<>;", "a+b\"<>;", "a\\+b\\\"\\<\\>\\;"},
      {"#lead", "#lead", "\\#lead"},
      {" both ", " both ", "\\ both\\ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The two escapings guard different syntax. "x,o=EVIL" passes unchanged into a filter, but in
    // a DN its comma and equals sign get a backslash, so it stays one value instead of adding a
    // component.
    EXPECT_EQ(EscapeFilterValue(c.in), c.filter);
    EXPECT_EQ(EscapeDnValue(c.in), c.dn);
  }
  // The last part of a dotted context becomes o= and the parts before it ou=, in the same order.
  // An empty part, wherever it stands, gives an empty result rather than a shortened DN.
  EXPECT_EQ(ContextDn("ACME"), "o=ACME");
  EXPECT_EQ(ContextDn("SALES.EAST.ACME"), "ou=SALES,ou=EAST,o=ACME");
  EXPECT_EQ(ContextDn("X,o=Y.ACME"), "ou=X\\,o\\=Y,o=ACME");
  EXPECT_EQ(ContextDn("SALES..ACME"), "");
  EXPECT_EQ(ContextDn("ACME."), "");
  EXPECT_EQ(ContextDn(""), "");
}

}  // namespace
}  // namespace zvmig
