// Test helpers for faxdb/: a small installation with bindery and directory-services data, the
// host's conversion record, and builders for .EMA and fax.ird bytes.
#ifndef ZVMIG_FAXDB_TESTING_FAXDB_FIXTURE_H_
#define ZVMIG_FAXDB_TESTING_FAXDB_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/coding.h"
#include "faxdb/fax_db_format.h"
#include "platform/win_format.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {

constexpr uint16_t kCid = 1;  // the connection to SRV, the first server
constexpr uint32_t kOldTree = 0x11;
constexpr uint32_t kNewTree = 0x22;
constexpr uint32_t kNoTree = 0xFFFFFFFF;
constexpr uint32_t kFaxId = 0x00B00001;
constexpr char kFaxName[] = "FAXSRV.ACME";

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

inline std::vector<uint8_t> ConversionRecord(uint32_t nNdsId = kNewTree,
                                             const std::string& supUser = "", uint16_t repFlag = 0,
                                             const std::string& faxName = kFaxName,
                                             uint32_t faxId = kFaxId) {
  return HostConversionRecord(faxId, nNdsId, faxName, supUser, repFlag);
}

inline std::string Word(uint16_t v) {
  std::string s(2, '\0');
  EncodeFixed16(s.data(), v);
  return s;
}

// 16-byte header; for fax.ird the rest holds a group count, byte 8 (0x5A) and bytes 9-15
// (0x77, which the conversion clears). For .EMA the same bytes are the kept rest.
inline std::string DbHeader(int16_t version, uint16_t count, uint16_t groups = 0) {
  return Word(faxdb::kSignature) + Word(static_cast<uint16_t>(version)) + Word(count) +
         Word(groups) + std::string(1, '\x5A') + std::string(7, '\x77');
}

inline std::string IrdMember(const std::string& name, const std::string& id) {
  return std::string(1, '\xFE') + static_cast<char>(name.size()) + static_cast<char>(id.size()) +
         name + id;
}

inline std::string IrdGroup(const std::string& first, const std::string& second,
                            const std::vector<uint16_t>& numbers) {
  std::string s = std::string(1, '\xB2') + static_cast<char>(first.size()) +
                  static_cast<char>(second.size()) + Word(static_cast<uint16_t>(numbers.size())) +
                  first + second;
  for (uint16_t n : numbers) s += Word(n);
  return s;
}

// A mail configuration record with text at offset 368.
inline std::string MailRecord(const std::string& text) {
  std::string r(624, '\0');
  text.copy(r.data() + 368, 255);
  return r;
}

class FaxDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Write("directory.ini", kDirectoryIni);
    inst_.MakeDirs("servers/SRV/SYS/NEW");
    inst_.Load();
  }

  int16_t Convert(const std::string& src, const std::string& dst, uint32_t oNdsId,
                  const std::vector<uint8_t>& rec, uint16_t cid = kCid) {
    return ::ZVCONVERTFAXDB(src.c_str(), dst.c_str(), cid, oNdsId, rec.data());
  }
  std::string Log() const { return LogLines(inst_.Log()); }

  TestInstallation inst_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_FAXDB_TESTING_FAXDB_FIXTURE_H_
