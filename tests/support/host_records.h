// The records the host hands the entry points, built for tests: the installation record of
// ZVMIGRATEUSERSTUFF and the conversion record of ZVCONVERTFAXDB, zero bytes of their full size
// with each member at its offset from the public header. A text too long for its member (with
// its terminator) is a mistake in the test and aborts it.
#ifndef ZVMIG_TESTS_SUPPORT_HOST_RECORDS_H_
#define ZVMIG_TESTS_SUPPORT_HOST_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zvmig::testing {

// host: the file server; oldHome, tmp and newHome: VOLUME:dir of the old installation, of
// where the new one is built and of the new one's home.
std::vector<uint8_t> HostContext(const std::string& host = "SRV",
                                 const std::string& oldHome = "SYS:OLD",
                                 const std::string& tmp = "SYS:TMP",
                                 const std::string& newHome = "SYS:NEW");

// faxId: the fax server's object id in the new directory; nNdsId: the new directory-services
// id (0xFFFFFFFF copies the directory); faxName: the fax server's account in the old one;
// supUser: the supervisor's name; repFlag: the supervisor entry rule.
std::vector<uint8_t> HostConversionRecord(uint32_t faxId = 0, uint32_t nNdsId = 0xFFFFFFFFu,
                                          const std::string& faxName = "",
                                          const std::string& supUser = "", uint16_t repFlag = 0);

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_HOST_RECORDS_H_
