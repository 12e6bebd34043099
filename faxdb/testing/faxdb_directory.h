// The directory data of the fax directory database tests and fuzz seeds (no test framework
// here, so that the fuzz targets include it too).
#ifndef ZVMIG_FAXDB_TESTING_FAXDB_DIRECTORY_H_
#define ZVMIG_FAXDB_TESTING_FAXDB_DIRECTORY_H_

namespace zvmig::testing {

// Bindery users on SRV; the old tree knows the fax server's account by name and every user's
// old mail directory; the new tree gives new mail directories for the bindery objects (files
// below version 3) and for the old tree's objects (version 3). LOST (bindery) and the old
// object 00A00004 have no new mail directory; NOMAIL has no old one.
constexpr char kDirectoryIni[] =
    "[bindery.SRV]\n"
    "ZENTRIVO = 0x00010001\n"
    "JOE      = 0x00010002\n"
    "ANN      = 0x00010003\n"
    "ADMIN    = 0x00010004\n"
    "LOST     = 0x00010009\n"
    "\n"
    "[nds.00000011]\n"
    "user.FAXSRV.ACME = 0x00A00001\n"
    "maildir.00A00001 = 0x00000F01\n"
    "maildir.00A00002 = 0x00001A2B\n"
    "maildir.00A00003 = 0x00001A2C\n"
    "maildir.00A00004 = 0x00001A2D\n"
    "user.NOMAIL.ACME = 0x00A00009\n"
    "\n"
    "[nds.00000022]\n"
    "maildir.00B00001 = 0x0001F00A\n"
    "maildir.00010002 = 0x000C0002\n"
    "maildir.00010003 = 0x000C0003\n"
    "maildir.00010004 = 0x000C0004\n"
    "maildir.00A00002 = 0x000D0002\n"
    "maildir.00A00003 = 0x000D0003\n";

}  // namespace zvmig::testing

#endif  // ZVMIG_FAXDB_TESTING_FAXDB_DIRECTORY_H_
