// The profile-string reader: GetPrivateProfileString of the Windows services (a file named
// without a folder, looked up in the Windows directory) with section, key, default and buffer
// size from the input, and the host-side readers (ReadProfileValue, ReadProfileSection,
// ParseProfile) in both comment styles. The answer must stay within the buffer it was given.
//
// Input: a flags byte (bits 0-2: section, key, default passed as null), the buffer size byte,
// section, key and default pieces, then the file's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/profile.h"

namespace zvmig::fuzz {
namespace {

std::string Seed(unsigned flags, unsigned size, const std::string& section, const std::string& key,
                 const std::string& def, const std::string& text) {
  return ByteOf(flags) + ByteOf(size) + PieceBytes(section) + PieceBytes(key) + PieceBytes(def) +
         text;
}

std::vector<std::string> Seeds() {
  const std::string text =
      "; comment\r\n[DEBUG]\r\nINSTDEB = yes ; not a comment here\r\n"
      "[ Paths ]\nHome=\"SYS:FAX\"\nHome=second\n\rnoequals\r[DEBUG]\r\nLATE=1\r\n"
      "[open\n=novalue\nkey=\n";
  return {
      Seed(0, 64, "DEBUG", "INSTDEB", "none", text),
      Seed(0, 4, "paths", "HOME", "", text),
      Seed(0, 20, "DEBUG", "LATE", "default  ", text),
      Seed(1, 100, "", "", "", text),
      Seed(2, 7, "Paths", "", "", text),
      Seed(0, 1, "NONE", "X", "a long default value", ""),
      Seed(4, 0, "DEBUG", "INSTDEB", "", "[DEBUG]\nINSTDEB=\"\"\n"),
  };
}

void CheckBounded(int result, int size) {
  if (size > 0 && (result < 0 || result >= size)) {
    std::fprintf(stderr, "profile answer %d for a buffer of %d\n", result, size);
    std::abort();
  }
}

}  // namespace
}  // namespace zvmig::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return zvmig::fuzz::Initialize(zvmig::fuzz::Seeds);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zvmig;
  using namespace zvmig::fuzz;
  FuzzInstallation& inst = FuzzInstallation::Get();
  InputPieces in(data, size);
  uint8_t flags = in.Byte();
  int bufferSize = in.Byte();
  std::string section = in.Text();
  std::string key = in.Text();
  std::string def = in.Text();
  std::string text = in.Rest();
  inst.Write("c/WINDOWS/FUZZ.INI", text);

  // Exactly as large as announced, so a write past it is caught.
  std::unique_ptr<char[]> out(new char[bufferSize > 0 ? bufferSize : 1]);
  int n = Sys().windows->GetPrivateProfileString(
      (flags & 1) ? nullptr : section.c_str(), (flags & 2) ? nullptr : key.c_str(),
      (flags & 4) ? nullptr : def.c_str(), out.get(), bufferSize, "FUZZ.INI");
  CheckBounded(n, bufferSize);

  const std::string host = inst.Host("c/WINDOWS/FUZZ.INI");
  for (ProfileComments comments :
       {ProfileComments::kWholeLineComments, ProfileComments::kInlineComments}) {
    std::string value;
    ReadProfileValue(host, section, key, &value, comments);
    std::vector<std::pair<std::string, std::string>> entries;
    ReadProfileSection(host, section, &entries, comments);
    Profile profile = ParseProfile(text, comments);
    profile.FirstSectionValue(section, key);
  }
  return 0;
}
