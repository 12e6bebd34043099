// dBASE table rewriting (RewriteClientFile on a table, mode 0 and mode 1 with the list map) on
// a table, prefixes and list map from the input.
//
// Input: two fault bytes, mode byte (bit 0), old prefix piece, new prefix piece, list map piece
// (pairs of 16-bit old and new numbers), then the table's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "common/library_state.h"
#include "fuzz/fuzz_support.h"
#include "rewrite/rewrite_client_file.h"
#include "rewrite/testing/dbf_builder.h"

namespace zvmig::fuzz {
namespace {

constexpr char kSrc[] = "SRV/SYS:OLD/USER/JOE/KXSCH.DBF";
constexpr char kDst[] = "SRV/SYS:TMP/USER/JDOE/KXSCH.DBF";

// Packs old and new list numbers in the layout the target decodes, four bytes a pair. Negative
// numbers keep their bit pattern: -3 is stored as 0xFFFD and is cast back to -3 when read.
std::string Pairs(const std::vector<std::pair<int16_t, int16_t>>& pairs) {
  std::string bytes;
  for (const auto& [o, n] : pairs) {
    bytes += WordOf(static_cast<uint16_t>(o));
    bytes += WordOf(static_cast<uint16_t>(n));
  }
  return bytes;
}

// The pieces must stay in the order in which LLVMFuzzerTestOneInput reads them, or the seeds lose
// their meaning.
std::string Seed(unsigned mode, const std::string& oldPrefix, const std::string& newPrefix,
                 const std::string& map, const std::string& table) {
  return NoFaults() + ByteOf(mode) + PieceBytes(oldPrefix) + PieceBytes(newPrefix) +
         PieceBytes(map) + table;
}

std::vector<std::string> Seeds() {
  testing::TableBuilder paths;
  paths.Field("PATH", 'C', 20).Field("PATH2", 'C', 20).Field("TAIL", 'C', 6);
  // Covers a path below the old prefix, the prefix itself, and F:\OLDER, which begins with the
  // same letters but names another directory.
  paths.Row({"F:\\OLD\\A.DCX", "F:\\OLD", "x"}).Row({"F:\\OLDER", "", ""}).Row({"", "", ""}, true);
  testing::TableBuilder schedule;
  schedule.Field("ID", 'N', 4)
      .Field("DOC", 'C', 20)
      .Field("COVER", 'C', 10)
      .Field("LIST", 'N', 5)
      .Field("NOTE", 'C', 8);
  schedule.Row({"1", "F:\\OLD\\A", "", "12", "n"})
      .Row({"2", "", "", "30", ""})
      .Row({"3", "", "", "-3", ""}, true);
  // The list number field is two characters wide, while the map used with this table turns 12 into
  // the three-digit 345.
  testing::TableBuilder narrow;
  narrow.Field("A", 'C', 1).Field("B", 'C', 1).Field("C", 'C', 1).Field("N", 'N', 2);
  narrow.Row({"", "", "", "12"});
  // 12345 fills the five characters of the LIST field exactly.
  const std::string map = Pairs({{12, 7}, {30, 12345}, {-3, 5}});
  return {
      Seed(0, "F:\\OLD", "G:\\NEW", "", paths.Bytes()),
      Seed(0, "F:\\OLD", std::string(90, 'N'), "", paths.Bytes(dbf::kVersionWithMemo)),
      Seed(1, "F:\\OLD", "G:\\NEW", map, schedule.Bytes()),
      Seed(1, "F:\\OLD", "G:\\NEW", Pairs({{12, 345}}), narrow.Bytes()),
      Seed(0, "", "", "", paths.Header()),
      Seed(1, "F:\\OLD", "G:\\NEW", map, schedule.Bytes().substr(0, 40)),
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
  std::string map;
  in.Piece(&map);
  LibraryState& st = State();
  // A trailing piece shorter than four bytes is ignored, so 10 bytes give two pairs, and pairs
  // beyond the map's capacity are dropped.
  for (size_t at = 0; at + 4 <= map.size() && st.lcfCount < kLcfMapCapacity; at += 4) {
    st.lcfMap[st.lcfCount].oldNumber = static_cast<int16_t>(DecodeFixed16(map.data() + at));
    st.lcfMap[st.lcfCount].newNumber = static_cast<int16_t>(DecodeFixed16(map.data() + at + 2));
    ++st.lcfCount;
  }
  // The table is stored before the faults are armed, so that they strike the rewriting rather than
  // this preparation. The file name has to match the one in kSrc.
  inst.Write(std::string(kOldUserHost) + "/KXSCH.DBF", in.Rest());
  ArmFaults(fsByte, memByte);
  // The status is ignored, since damaged tables and injected faults may well make the rewrite
  // fail; a run only has to finish without a crash.
  RewriteClientFile(kSrc, kDst, oldPrefix.c_str(), newPrefix.c_str(), mode);
  return 0;
}
