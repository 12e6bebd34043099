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
#include "faxdb/fax_db_builder.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/testing/faxdb_directory.h"
#include "migrate/testing/mail_record_builder.h"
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

inline std::vector<uint8_t> ConversionRecord(uint32_t nNdsId = kNewTree,
                                             const std::string& supUser = "", uint16_t repFlag = 0,
                                             const std::string& faxName = kFaxName,
                                             uint32_t faxId = kFaxId) {
  return HostConversionRecord(faxId, nNdsId, faxName, supUser, repFlag);
}

inline std::string Word(uint16_t v) {
  return faxdb::WordBytes(v);
}

// 16-byte header; for fax.ird the rest holds a group count, byte 8 (0x5A) and bytes 9-15
// (0x77, which the conversion clears). For .EMA the same bytes are the kept rest.
inline std::string DbHeader(int16_t version, uint16_t count, uint16_t groups = 0) {
  return faxdb::DbHeaderBytes(version, count, groups, "\x5A" + std::string(7, '\x77'));
}

inline std::string IrdMember(const std::string& name, const std::string& id) {
  return faxdb::IrdMemberBytes(name, id);
}

inline std::string IrdGroup(const std::string& first, const std::string& second,
                            const std::vector<uint16_t>& numbers) {
  return faxdb::IrdGroupBytes(first, second, numbers);
}

// A mail configuration record with the given configuration text.
inline std::string MailRecord(const std::string& text) {
  return MailRecordWithText(text);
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
