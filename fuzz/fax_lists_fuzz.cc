// Transmit and receive list migration (MigrateFaxLists) on a user folder whose lists,
// descriptors, pages, DCX documents and event files come from the input, into a new document
// store made from empty templates.
//
// Input: two fault bytes, a 16-bit mask of the files that exist (bit i: kFiles[i]), then one
// piece per existing file, in the order of kFiles.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "docstore/fax_lists.h"
#include "docstore/store_layout.h"
#include "docstore/testing/docstore_builders.h"
#include "fuzz/fuzz_support.h"

namespace zvmig::fuzz {
namespace {

// The old user's files an input may give. The event files are those the configuration's CAS
// stand-in names for the handles 0x11, 0x12 and 0x21.
constexpr const char* kFiles[] = {
    "TRANSMIT.FXL", "RECEIVE.FXL", "A.FXD", "B.FXD",    "C.FXD",    "A.PCX",
    "B.PCX",        "A.DCX",       "B.DCX", "0011.EVT", "0012.EVT", "0021.EVT",
};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

uint16_t RecordLength(int table) {
  return testing::TemplateRecordLength(table);
}

std::string Seed(const std::vector<std::pair<size_t, std::string>>& files) {
  uint16_t mask = 0;
  std::string pieces;
  for (size_t i = 0; i < kFileCount; ++i) {
    for (const auto& [index, bytes] : files) {
      if (index != i) continue;
      mask = static_cast<uint16_t>(mask | 1u << i);
      pieces += PieceBytes(bytes);
    }
  }
  return NoFaults() + WordOf(mask) + pieces;
}

std::vector<std::string> Seeds() {
  using testing::DcxBytes;
  using testing::DescriptorBytes;
  using testing::EntrySpec;
  using testing::ListFileBytes;
  using testing::PageBytes;
  using testing::Word;
  auto entry = [](const std::string& path, uint16_t cas, uint16_t inUse = 1) {
    EntrySpec e;
    e.documentPath = path;
    e.first = "first";
    e.second = "second";
    e.description = "a document";
    e.casHandle = cas;
    e.inUse = inUse;
    return e;
  };
  const std::string pcxA = PageBytes(300, 'a');
  const std::string pcxB = PageBytes(120, 'b');
  const std::string dcxA = DcxBytes({PageBytes(50, 'x'), PageBytes(60, 'y')});
  const std::string dcxB = DcxBytes({PageBytes(20, 'z')});
  return {
      // Both lists, pages and DCX pieces, event files with and without values.
      Seed({{0, ListFileBytes({entry("F:\\OLD\\USER\\JOE\\A.FXD", 0x11), entry("B.FXD", 0x12, 0),
                               entry("B.FXD", 0)})},
            {1, ListFileBytes({entry("C.FXD", 0x21)})},
            {2, DescriptorBytes({{1, "A.PCX"}, {1, "B.PCX"}})},
            {3, DescriptorBytes({{1, "B.PCX"}}, true)},
            {4, DescriptorBytes({{1, "A.DCX"}, {1, "B.DCX"}})},
            {5, pcxA},
            {6, pcxB},
            {7, dcxA},
            {8, dcxB},
            {9, "EVT0" + Word(4660) + Word(86)},
            {10, "EVT0"},
            {11, "EVT0" + Word(1) + Word(2)}}),
      // A descriptor naming a further descriptor, and one naming itself.
      Seed({{0, ListFileBytes({entry("A.FXD", 0), entry("C.FXD", 0)}, 8, "tail")},
            {2, DescriptorBytes({{0, "B.FXD"}})},
            {3, DescriptorBytes({{1, "A.DCX"}})},
            {4, DescriptorBytes({{0, "C.FXD"}})},
            {7, dcxA}}),
      // A short header, a negative gap and a missing document.
      Seed({{0, std::string(50, 'H')}, {1, ListFileBytes({entry("NONE.FXD", 0)}, -4)}}),
      // A receive list alone, a DCX piece whose page table runs past its end.
      Seed({{1, ListFileBytes({entry("A.FXD", 0x21)})},
            {2, DescriptorBytes({{1, "A.DCX"}})},
            {7, dcxA.substr(0, 10)},
            {11, "EVT0" + Word(9)}}),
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
  // The user's folders and the same empty tables in every input's starting tree, made once.
  inst.SetStart([&inst] {
    MakeUserMigrationFolders();
    for (int i = 0; i < store::kTableCount; ++i) {
      inst.Write(std::string("servers/SRV/SYS/TMP/MISC") + store::kStoreFileNames[i],
                 testing::EmptyTable(RecordLength(i)));
    }
  });
  auto input = inst.FreshLoad();
  SetUpUserMigration();

  InputPieces in(data, size);
  uint8_t fsByte = in.Byte();
  uint8_t memByte = in.Byte();
  uint16_t mask = in.Word();
  for (size_t i = 0; i < kFileCount; ++i) {
    if ((mask & 1u << i) == 0) continue;
    std::string bytes;
    in.Piece(&bytes);
    inst.Write(std::string(kOldUserHost) + "/" + kFiles[i], bytes);
  }
  ArmFaults(fsByte, memByte);
  // Any status will do: the run looks for crashes, leaks and undefined behaviour.
  (void)MigrateFaxLists((std::string(kOldUserDir) + "/TRANSMIT.FXL").c_str(),
                        (std::string(kNewUserDir) + "/TRANSMIT.FXL").c_str());
  return 0;
}
