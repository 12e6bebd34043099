// Fax directory database conversion (ConvertFaxDb) of an .EMA or fax.ird file from the input,
// with the directory data (directory.ini) and the fax server's USER/1/WSRM.CFG from the input
// as well, and the conversion record's choices taken from one byte.
//
// Input: two fault bytes, a choice byte (bit 0: fax.ird rather than .EMA; bit 1: old tree
// 0x11 rather than none; bit 2: new tree none, a plain copy; bits 3-4: repFlag), a
// directory.ini piece (empty: the default below), a WSRM.CFG piece (empty: none), the
// supervisor's name (at most 511 characters), then the database's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "faxdb/convert_fax_db.h"
#include "faxdb/fax_db_builder.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/testing/faxdb_directory.h"
#include "fuzz/fuzz_support.h"
#include "migrate/testing/mail_record_builder.h"
#include "zvmig/zvmig.h"

namespace zvmig::fuzz {
namespace {

using testing::kDirectoryIni;

std::string Header(int16_t version, uint16_t count, uint16_t groups = 0) {
  return faxdb::DbHeaderBytes(version, count, groups, "\x5A" + std::string(7, '\x77'));
}

std::string Member(const std::string& name, const std::string& id) {
  return faxdb::IrdMemberBytes(name, id);
}

std::string Group(const std::string& first, const std::string& second,
                  const std::vector<uint16_t>& numbers) {
  return faxdb::IrdGroupBytes(first, second, numbers);
}

std::string MailRecord(const std::string& text) {
  return testing::MailRecordWithText(text);
}

std::string Seed(unsigned choice, const std::string& directory, const std::string& wsrm,
                 const std::string& db, const std::string& supUser = "") {
  return NoFaults() + ByteOf(choice) + PieceBytes(directory) + PieceBytes(wsrm) +
         PieceBytes(supUser) + db;
}

std::vector<std::string> Seeds() {
  const std::string wsrm = MailRecord("MAILCFG");
  const std::string ema2 = Header(2, 6) +
                           "*JOE,12,dead entry\n"
                           "xZENTRIVO,12,abc\n"
                           " SUPERVISOR,1,2\n"
                           "+JOE,,\r\n"
                           " NOBODY,3,4\n"
                           " ANN,5,6,7";
  const std::string ema3 = Header(3, 3) + " 1A2B,1,x\n F01,2,y\n 777,3,z\n";
  const std::string ird2 = Header(2, 5, 3) + Member("Joe Miller", "JOE") + Member("Ann", "ANN") +
                           Member("Super", "SUPERVISOR") + Member("Fax", "ZENTRIVO") +
                           Member("Gone", "NOBODY") + Group("Sales", "s", {1, 2, 4}) +
                           Group("Both", "", {0, 3}) + Group("None", "x", {2, 9}) + "trailing";
  const std::string ird3 =
      Header(3, 2, 1) + Member("Joe", "1A2B") + Member("Lost", "1A2D") + Group("G", "", {0, 1});
  std::string badGroup = Header(2, 1, 1) + Member("Joe", "JOE") + "\xB3xyz";
  return {
      Seed(0, "", wsrm, ema2),
      Seed(2, "", wsrm, ema3),
      Seed(2 << 3, "", wsrm, Header(2, 0), "ADMIN"),
      Seed(1 << 3, "", "", Header(2, 1) + " ADMIN,1,2\n", "ADMIN.ACME"),
      Seed(2 << 3, "", "", Header(2, 0), std::string(60, 'S') + ".X"),
      Seed(4, "", "", ema2),
      Seed(1, "", "", ird2),
      Seed(3, "", "", ird3),
      Seed(1, "", "", badGroup),
      Seed(1, "[bindery.SRV]\nJOE=0x1\n", "", Header(2, 1) + Member("J", "JOE")),
      Seed(0, "", "", "\xE4\xE2short"),
  };
}

}  // namespace
}  // namespace zvmig::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return zvmig::fuzz::Initialize(zvmig::fuzz::Seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zvmig;
  using namespace zvmig::fuzz;
  InputPieces in(data, size);
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  uint8_t choice = in.Byte();
  std::string directory;
  in.Piece(&directory);
  std::string wsrm;
  in.Piece(&wsrm);
  std::string supUser = in.Text().substr(0, 511);

  MemoryInstallation& inst = MemoryInstallation::Get();
  auto input = inst.FreshLoad(directory.empty() ? std::string(kDirectoryIni) : directory);
  inst.MakeDirs("servers/SRV/SYS/NEW");
  if (!wsrm.empty()) inst.Write("servers/SRV/SYS/FAX/USER/1/WSRM.CFG", wsrm);
  const bool ird = (choice & 1) != 0;
  const std::string name = ird ? "FAX.IRD" : "OLD.EMA";
  inst.Write("servers/SRV/SYS/FAX/DB/" + name, in.Rest());

  std::vector<uint8_t> rec(ZVMIG_REC_SIZE, 0);
  EncodeFixed32(rec.data() + ZVMIG_REC_FAXID_OFFSET, 0x00B00001);
  EncodeFixed32(rec.data() + ZVMIG_REC_NNDSID_OFFSET, (choice & 4) ? 0xFFFFFFFFu : 0x22u);
  std::string("FAXSRV.ACME")
      .copy(reinterpret_cast<char*>(rec.data() + ZVMIG_REC_FAXNAME_OFFSET), 511);
  supUser.copy(reinterpret_cast<char*>(rec.data() + ZVMIG_REC_SUPUSER_OFFSET), 511);
  EncodeFixed16(rec.data() + ZVMIG_REC_REPFLAG_OFFSET, (choice >> 3) & 3);
  const uint32_t oldTree = (choice & 2) ? 0x11u : 0xFFFFFFFFu;

  ArmFaults(fsByte, memByte);
  ConvertFaxDb(("SRV/SYS:FAX/DB/" + name).c_str(), ("SRV/SYS:NEW/" + name).c_str(), 1, oldTree,
               rec.data());
  return 0;
}
