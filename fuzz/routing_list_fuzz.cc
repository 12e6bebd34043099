// Routing (.RCF, kind 1) and list (.LCF, kind 0) configuration conversion
// (ConvertRoutingListFile) on a file from the input, with its registration under a new event
// handle (FAX.SEQ and the CAS stand-in of the configuration). A cover page and a group file
// exist for the referenced paths to find.
//
// Input: two fault bytes, kind byte (bit 0), a piece with the old file's event number text
// (the NetWare creation-date attribute; empty: none), then the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "fuzz/fuzz_support.h"
#include "migrate/routing_list.h"
#include "migrate/routing_list_format.h"

namespace zvmig::fuzz {
namespace {

// A routing file of size bytes whose record offset is record and whose referenced path, at
// record + 28, is path with its terminator.
std::string RoutingFile(size_t size, uint16_t record, const std::string& path) {
  std::string file(size, '\0');
  for (size_t i = 0; i < size; ++i) file[i] = static_cast<char>('a' + i % 26);
  EncodeFixed16(file.data() + routing_list::kRecordOffsetOffset, record);
  size_t at = record + routing_list::kPathInRecord;
  if (at < size) {
    size_t n = std::min(path.size() + 1, size - at);
    file.replace(at, n, path.c_str(), n);
  }
  return file;
}

// A list file of size bytes with the group field at 25 holding field.
std::string ListFile(size_t size, const std::string& field) {
  std::string file(size, 'L');
  file.replace(routing_list::kGroupNameOffset, std::min(field.size(), size - 25), field, 0,
               std::min(field.size(), size - 25));
  return file;
}

std::string Seed(unsigned kind, const std::string& eventNumber, const std::string& file) {
  return NoFaults() + ByteOf(kind) + PieceBytes(eventNumber) + file;
}

std::vector<std::string> Seeds() {
  return {
      Seed(1, "", RoutingFile(160, 40, "SYS:OLDFAX/COVER/A.PCX")),
      Seed(1, "", RoutingFile(68 + 27, 40, "SYS:OLDFAX/COVER/A.PCX")),
      Seed(1, "", RoutingFile(160, 40, "SYS:OLDFAX/COVER/..")),
      Seed(1, "", RoutingFile(100, 80, "")),
      Seed(0, "0x0123", ListFile(64, std::string("EXAMPLE.GCF\0", 12))),
      Seed(0, "291", ListFile(64, "LONGNAME1.GCF")),
      Seed(0, "", ListFile(64, std::string("../X.GCF\0", 9))),
      Seed(0, "", ListFile(38, std::string("NONE.TXT\0", 9))),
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
  inst.Write("servers/SRV/SYS/OLDFAX/COVER/A.PCX", "cover page");
  inst.Write(std::string(kOldUserHost) + "/EXAMPLE.GCF", "group members");
  inst.Write(std::string(kOldUserHost) + "/LONGNAME1.GC", "long");

  InputPieces in(data, size);
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  int kind = in.Byte() & 1;
  std::string eventNumber = in.Text();
  const char* name = kind == 1 ? "/ROUTE.RCF" : "/A.LCF";
  inst.Write(std::string(kOldUserHost) + name, in.Rest());
  if (!eventNumber.empty()) inst.SetCreationDate(std::string(kOldUserHost) + name, eventNumber);
  ArmFaults(fsByte, memByte);
  ConvertRoutingListFile((std::string(kOldUserDir) + name).c_str(),
                         (std::string(kNewUserDir) + name).c_str(), kind);
  return 0;
}
