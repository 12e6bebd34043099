// The fax driver configuration update (UpdateFaxDrvCfg) on a configuration and a map file from
// the input.
//
// Input: two fault bytes, a byte whose bit 0 says the map file exists, the configuration
// piece, then the map file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drvcfg/drvcfg_format.h"
#include "drvcfg/update_fax_drv_cfg.h"
#include "fuzz/fuzz_support.h"

namespace zvmig::fuzz {
namespace {

// Runs one configuration update per fuzz input in an in-memory installation. Seeds builds inputs
// in the byte order the entry point reads back, so both sides must change together. These paths
// name the same files as the host paths written below.
constexpr char kSrc[] = "SRV/SYS:OLD/CONTROL/FAXDRV.CFG";
constexpr char kDst[] = "SRV/SYS:TMP/CONTROL/FAXDRV.CFG";
constexpr char kMap[] = "SRV/SYS:TMP/CONTROL/SCRIPT.MAP";

std::string Record(bool lookUp, const std::string& key) {
  std::string r(drvcfg::kRecordSize, '\0');
  for (size_t i = 0; i < drvcfg::kScriptKeyOffset; ++i) r[i] = static_cast<char>('a' + i % 26);
  r[drvcfg::kLookupFlagOffset] = lookUp ? 1 : 0;
  // Replacing as many bytes as are inserted keeps the record at kRecordSize: a long key is cut to
  // the field, a short one leaves zeros after it.
  r.replace(drvcfg::kScriptKeyOffset, std::min(key.size(), drvcfg::kScriptKeyWidth), key, 0,
            drvcfg::kScriptKeyWidth);
  return r;
}

std::string Seed(unsigned flags, const std::string& config, const std::string& map) {
  // The map goes last without a length, since Rest takes whatever remains.
  return NoFaults() + ByteOf(flags) + PieceBytes(config) + map;
}

std::vector<std::string> Seeds() {
  // The second OLDKEY, under another section, shows up as WRONG if sections are ignored.
  const std::string map = "[SCRIPT_CONVERT]\r\nOLDKEY=NEWKEY\r\nLONG=" + std::string(30, 'L') +
                          "\r\nQ = \"quoted\"\r\n[OTHER]\r\nOLDKEY=WRONG\r\n";
  return {
      Seed(1, Record(true, "OLDKEY") + Record(false, "OLDKEY") + Record(true, "NOKEY"), map),
      Seed(1, Record(true, "LONG") + Record(true, "Q") + Record(true, std::string(67, 'K')), map),
      Seed(0, Record(true, "OLDKEY"), ""),
      Seed(1, Record(true, "OLDKEY").substr(0, 200), map),
      Seed(1, "", "[SCRIPT_CONVERT]\nOLDKEY\n=x\n"),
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
  // Must live to the end: its destructor closes the log and restores the starting tree.
  auto input = inst.FreshLoad();
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  InputPieces in(data, size);
  // Past the end Byte gives 0, so empty input means no faults and no map.
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  uint8_t flags = in.Byte();
  std::string config;
  in.Piece(&config);
  inst.Write("servers/SRV/SYS/OLD/CONTROL/FAXDRV.CFG", config);
  std::string map = in.Rest();
  if (flags & 1) inst.Write("servers/SRV/SYS/TMP/CONTROL/SCRIPT.MAP", map);
  // Must follow FreshLoad, which installs the platform being wrapped. fsByte 8 gives k = 7: fault
  // kEACCES, on call 2.
  ArmFaults(fsByte, memByte);
  UpdateFaxDrvCfg(kSrc, kDst, kMap);
  return 0;
}
