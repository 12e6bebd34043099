// The event-handle allocation file: TakeEventHandle on FAX.SEQ bytes from the input, a few
// times in a row. Without injected faults, every handle given must lie in 8-32767 and none
// may be given twice.
//
// Input: two fault bytes, a byte whose bit 0 says the file exists and whose bits 1-2 give the
// number of takes less one, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/coding.h"
#include "fuzz/fuzz_support.h"
#include "migrate/event_handle.h"
#include "migrate/fax_seq_format.h"

namespace zvmig::fuzz {
namespace {

constexpr char kSeq[] = "SRV/SYS:TMP/CONTROL/FAX.SEQ";
constexpr char kSeqHost[] = "servers/SRV/SYS/TMP/CONTROL/FAX.SEQ";

std::string SeqFile(const std::vector<std::pair<size_t, uint8_t>>& bytes,
                    size_t size = fax_seq::kFileSize) {
  std::string file(fax_seq::kFileSize, '\0');
  EncodeFixed16(file.data() + fax_seq::kSignature1Offset, fax_seq::kSignature1);
  EncodeFixed16(file.data() + fax_seq::kSignature2Offset, fax_seq::kSignature2);
  for (const auto& [at, value] : bytes)
    file[fax_seq::kBitmapOffset + at] = static_cast<char>(value);
  file.resize(size);
  return file;
}

std::string Seed(unsigned flags, const std::string& file) {
  return NoFaults() + ByteOf(flags) + file;
}

std::vector<std::string> Seeds() {
  std::vector<std::pair<size_t, uint8_t>> full;
  for (size_t i = 0; i < fax_seq::kBitmapSize - 1; ++i) full.push_back({i, 0xFF});
  full.push_back({fax_seq::kBitmapSize - 1, 0x7F});
  std::string badSignature = SeqFile({});
  badSignature[0] = 'X';
  return {
      Seed(7, SeqFile({})),   Seed(3, SeqFile({{0, 0xFF}, {1, 0x0F}})),
      Seed(5, SeqFile(full)), Seed(1, SeqFile({}, 100)),
      Seed(1, badSignature),  Seed(6, ""),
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
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
  InputPieces in(data, size);
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  uint8_t flags = in.Byte();
  std::string file = in.Rest();
  if (flags & 1) inst.Write(kSeqHost, file);
  ArmFaults(fsByte, memByte);
  std::set<int> given;
  int takes = ((flags >> 1) & 3) + 1;
  for (int i = 0; i < takes; ++i) {
    int handle = TakeEventHandle(kSeq);
    if (handle == -1 || fsByte != 0 || memByte != 0) continue;
    if (handle < fax_seq::kFirstHandle || handle > fax_seq::kLastHandle ||
        !given.insert(handle).second) {
      std::fprintf(stderr, "event handle %d given out of range or twice\n", handle);
      std::abort();
    }
  }
  return 0;
}
