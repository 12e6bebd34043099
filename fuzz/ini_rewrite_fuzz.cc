// INI client file rewriting (RewriteClientFile on a file whose name holds ".INI") on a text and
// prefixes from the input, during a user's migration (the user directory part is renamed too).
//
// Input: two fault bytes, mode byte (bit 0), old prefix piece, new prefix piece, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "rewrite/rewrite_client_file.h"

namespace zvmig::fuzz {
namespace {

constexpr char kSrc[] = "SRV/SYS:OLD/USER/JOE/VODEZ.INI";
constexpr char kDst[] = "SRV/SYS:TMP/USER/JDOE/VODEZ.INI";

std::string Seed(unsigned mode, const std::string& oldPrefix, const std::string& newPrefix,
                 const std::string& text) {
  return NoFaults() + ByteOf(mode) + PieceBytes(oldPrefix) + PieceBytes(newPrefix) + text;
}

std::vector<std::string> Seeds() {
  const std::string filler(400, 'f');
  return {
      Seed(0, "SYS:/FAX", "VOL1:/FAXNEW", "[Paths]\r\nPath=SYS:/FAX/USER/JOE/OUT\r\nX=1\r\n"),
      Seed(0, "SYS:/FAX", "VOL1:/FAXNEW",
           "P=SYS:/FAX\\USER\\JOE\\OUT\r\nA=SYS:/FAX/A;SYS:/FAX/B\r\n"),
      Seed(1, "SYS:/FAX", "VOL1:/FAXNEW", "H=SYS:/FAX/USER/JOE ; home\r\nB=SYS:/FAX/B"),
      Seed(0, "SYS:/FAX", std::string(200, 'L'), "[A]\r\n" + filler + "\r\nP=SYS:/FAX/END\r\n"),
      Seed(0, "", "VOL1:/NEW", "P=SYS:/FAX/A\r\n"),
      Seed(0, "SYS:/FAX", "V:/N", std::string("A=1\0B\r\nP=SYS:/FAX/X\r\n", 21)),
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
  InputPieces in(data, size);
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  uint16_t mode = in.Byte() & 1;
  std::string oldPrefix = in.Text();
  std::string newPrefix = in.Text();
  inst.Write(std::string(kOldUserHost) + "/VODEZ.INI", in.Rest());
  ArmFaults(fsByte, memByte);
  RewriteClientFile(kSrc, kDst, oldPrefix.c_str(), newPrefix.c_str(), mode);
  return 0;
}
