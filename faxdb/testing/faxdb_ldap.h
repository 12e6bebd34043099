// The directory data of faxdb_fixture.h's kDirectoryIni as an LDAP tree, with a few entries
// more that only the server can hold (two entries for one name, values that are not numbers),
// and the workstation configuration that points the lookups at a server holding it.
#ifndef ZVMIG_FAXDB_TESTING_FAXDB_LDAP_H_
#define ZVMIG_FAXDB_TESTING_FAXDB_LDAP_H_

#include <string>

#include "tests/support/slapd_server.h"

namespace zvmig::testing {

// Identifiers are decimal, as uidNumber holds them: 0x00A00001 is 10485761, and so on; a value
// only ever answered (never searched for) may be hexadecimal, as JOE3's mail directory is.
//   old tree 00000011, o=ACME: FAXSRV.ACME 00A00001 (mail 0F01); JOE.SALES.ACME 00A00002 (1A2B);
//     ANN.SALES.ACME 00A00003 (1A2C); OLDIE.ACME 00A00004 (1A2D); NOMAIL.ACME 00A00009 (none).
//     TWIN.EAST.ACME and TWIN.WEST.ACME: two entries for "TWIN" below the base.
//     BADNUM.ACME: employeeNumber "A-17".
//   new tree 00000022, o=NEW: objects 00B00001 10002 10003 10004 00A00002 00A00003 with mail
//     directories 1F00A C0002 C0003 C0004 D0002 D0003; 00A00005 holds mail "none"; 00A00006 is
//     held by two entries; 00A00007 has two mail directories. Anonymous clients cannot read it.
//   bindery SRV, ou=SRV,o=BINDERY: ZENTRIVO 10001, JOE 10002, ANN 10003, ADMIN 10004,
//     LOST 10009; TWIN twice (ou=SRV and ou=OLD,ou=SRV).
inline constexpr char kDirectoryLdif[] = R"(dn: o=ACME
objectClass: organization
o: ACME

dn: o=NEW
objectClass: organization
o: NEW

dn: o=BINDERY
objectClass: organization
o: BINDERY

dn: cn=FAXSRV,o=ACME
objectClass: inetOrgPerson
cn: FAXSRV
sn: Fax server
employeeNumber: 10485761
departmentNumber: 3841

dn: ou=SALES,o=ACME
objectClass: organizationalUnit
ou: SALES

dn: cn=JOE,ou=SALES,o=ACME
objectClass: inetOrgPerson
cn: JOE
sn: Joe
employeeNumber: 10485762
departmentNumber: 6699

dn: cn=ANN,ou=SALES,o=ACME
objectClass: inetOrgPerson
cn: ANN
sn: Ann
employeeNumber: 10485763
departmentNumber: 6700

dn: cn=OLDIE,o=ACME
objectClass: inetOrgPerson
cn: OLDIE
sn: Oldie
employeeNumber: 10485764
departmentNumber: 6701

dn: cn=NOMAIL,o=ACME
objectClass: inetOrgPerson
cn: NOMAIL
sn: Nomail
employeeNumber: 10485769

dn: ou=EAST,o=ACME
objectClass: organizationalUnit
ou: EAST

dn: ou=WEST,o=ACME
objectClass: organizationalUnit
ou: WEST

dn: cn=TWIN,ou=EAST,o=ACME
objectClass: inetOrgPerson
cn: TWIN
sn: East
employeeNumber: 10485777

dn: cn=TWIN,ou=WEST,o=ACME
objectClass: inetOrgPerson
cn: TWIN
sn: West
employeeNumber: 10485778

dn: cn=BADNUM,o=ACME
objectClass: inetOrgPerson
cn: BADNUM
sn: Bad
employeeNumber: A-17

dn: cn=FAX,o=NEW
objectClass: inetOrgPerson
cn: FAX
sn: Fax
employeeNumber: 11534337
departmentNumber: 126986

dn: cn=JOE,o=NEW
objectClass: inetOrgPerson
cn: JOE
sn: Joe
employeeNumber: 65538
departmentNumber: 786434

dn: cn=ANN,o=NEW
objectClass: inetOrgPerson
cn: ANN
sn: Ann
employeeNumber: 65539
departmentNumber: 786435

dn: cn=ADMIN,o=NEW
objectClass: inetOrgPerson
cn: ADMIN
sn: Admin
employeeNumber: 65540
departmentNumber: 786436

dn: cn=JOE3,o=NEW
objectClass: inetOrgPerson
cn: JOE3
sn: Joe
employeeNumber: 10485762
departmentNumber: 0xD0002

dn: cn=ANN3,o=NEW
objectClass: inetOrgPerson
cn: ANN3
sn: Ann
employeeNumber: 10485763
departmentNumber: 851971

dn: cn=BADMAIL,o=NEW
objectClass: inetOrgPerson
cn: BADMAIL
sn: Bad
employeeNumber: 10485765
departmentNumber: none

dn: cn=DUP1,o=NEW
objectClass: inetOrgPerson
cn: DUP1
sn: Dup
employeeNumber: 10485766
departmentNumber: 852006

dn: cn=DUP2,o=NEW
objectClass: inetOrgPerson
cn: DUP2
sn: Dup
employeeNumber: 10485766
departmentNumber: 852007

dn: cn=TWOMAIL,o=NEW
objectClass: inetOrgPerson
cn: TWOMAIL
sn: Two
employeeNumber: 10485767
departmentNumber: 852008
departmentNumber: 852009

dn: ou=SRV,o=BINDERY
objectClass: organizationalUnit
ou: SRV

dn: ou=OLD,ou=SRV,o=BINDERY
objectClass: organizationalUnit
ou: OLD

dn: uid=ZENTRIVO,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: ZENTRIVO
cn: ZENTRIVO
uidNumber: 65537
gidNumber: 100
homeDirectory: /home/zentrivo

dn: uid=JOE,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: JOE
cn: JOE
uidNumber: 65538
gidNumber: 100
homeDirectory: /home/joe

dn: uid=ANN,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: ANN
cn: ANN
uidNumber: 65539
gidNumber: 100
homeDirectory: /home/ann

dn: uid=ADMIN,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: ADMIN
cn: ADMIN
uidNumber: 65540
gidNumber: 100
homeDirectory: /home/admin

dn: uid=LOST,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: LOST
cn: LOST
uidNumber: 65545
gidNumber: 100
homeDirectory: /home/lost

dn: uid=TWIN,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: TWIN
cn: TWIN
uidNumber: 65550
gidNumber: 100
homeDirectory: /home/twin

dn: uid=TWIN,ou=OLD,ou=SRV,o=BINDERY
objectClass: account
objectClass: posixAccount
uid: TWIN
cn: TWIN
uidNumber: 65551
gidNumber: 100
homeDirectory: /home/twin2
)";

// The [directory] ldap keys and the [ldap.*] sections for a server at uri holding
// kDirectoryLdif, appended to a test installation's configuration. passwordFile empty: an
// anonymous bind.
inline std::string LdapDirectoryConfig(const std::string& uri,
                                       const std::string& passwordFile = "ldap.secret",
                                       const std::string& bindDn = kBindDn) {
  std::string c = "\n[directory]\nldap = " + uri + "\ntimeout = 5\n";
  if (!passwordFile.empty())
    c += "bind_dn = " + bindDn + "\npassword_file = " + passwordFile + "\n";
  c += "\n[ldap.nds.00000011]\n"
       "base = o=ACME\n"
       "user_filter = (&(objectClass=inetOrgPerson)(cn=%s))\n"
       "object_id = employeeNumber\n"
       "mail_dir = departmentNumber\n"
       "\n[ldap.nds.22]\n"
       "base = o=NEW\n"
       "user_filter = (&(objectClass=inetOrgPerson)(cn=%s))\n"
       "object_id = employeeNumber\n"
       "mail_dir = departmentNumber\n"
       "\n[ldap.bindery.SRV]\n"
       "base = ou=SRV,o=BINDERY\n"
       "user_filter = (&(objectClass=posixAccount)(uid=%s))\n"
       "object_id = uidNumber\n";
  return c;
}

}  // namespace zvmig::testing

#endif  // ZVMIG_FAXDB_TESTING_FAXDB_LDAP_H_
