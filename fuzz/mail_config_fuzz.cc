// The mail configuration record: ConvertMailConfig on the user's WSRM.CFG and its template
// ASRM.CFG from the input (companion files USER.SIG and TMPL.SIG exist), and ReadMailRecord on
// the same bytes.
//
// Input: two fault bytes, a byte whose bit 0 says WSRM.CFG exists and bit 1 that ASRM.CFG does,
// the WSRM.CFG piece, then the ASRM.CFG bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fixed_string.h"
#include "common/mail_record.h"
#include "common/mail_record_format.h"
#include "fuzz/fuzz_support.h"
#include "migrate/mail_config.h"
#include "migrate/testing/mail_record_builder.h"

namespace zvmig::fuzz {
namespace {

using testing::MailRecord;

std::string Seed(unsigned which, const std::string& user, const std::string& tmpl) {
  return NoFaults() + ByteOf(which) + PieceBytes(user) + tmpl;
}

std::vector<std::string> Seeds() {
  return {
      Seed(3, MailRecord("SYS:OLD/USER/JOE/MAIL", "USER.SIG"),
           MailRecord("SYS:OLD/USER/TEMPLATE", "TMPL.SIG", "someone")),
      Seed(1, MailRecord("SRV/SYS:MAIL/0042", ""), ""),
      Seed(1, MailRecord("F:\\MAIL", "NONE.SIG"), ""),
      Seed(1, MailRecord("SYS:OLD/" + std::string(73, 'M'), "FULLNAME.SIGN"), ""),
      Seed(3, MailRecord("S:SYS:OLD/USER", "../X.SIG"), MailRecord("", "")),
      Seed(1, MailRecord("MAIL/X", "").substr(0, 300), ""),
      Seed(2, "", MailRecord("SYS:OLD/USER/TEMPLATE", "TMPL.SIG")),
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
  MemoryInstallation& inst = MemoryInstallation::Get();
  auto input = inst.FreshLoad();
  SetUpUserMigration();
  const std::string old = kOldUserHost;
  inst.Write(old + "/USER.SIG", "user signature");
  inst.Write(old + "/TMPL.SIG", "template signature");

  InputPieces in(data, size);
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  uint8_t which = in.Byte();
  std::string user;
  in.Piece(&user);
  std::string tmpl = in.Rest();
  if (which & 1) inst.Write(old + "/WSRM.CFG", user);
  if (which & 2) inst.Write(old + "/ASRM.CFG", tmpl);
  ArmFaults(fsByte, memByte);

  PathBuffer src;
  PathBuffer dst;
  src.Assign(std::string(kOldUserDir) + "/WSRM.CFG");
  dst.Assign(std::string(kNewUserDir) + "/WSRM.CFG");
  // Any status will do: the run looks for crashes, leaks and undefined behaviour.
  (void)ConvertMailConfig(&src, &dst);
  uint8_t record[kMailRecordSize];
  (void)ReadMailRecord((std::string(kOldUserDir) + "/WSRM.CFG").c_str(), record);
  (void)ReadMailRecord((std::string(kOldUserDir) + "/ASRM.CFG").c_str(), record);
  return 0;
}
