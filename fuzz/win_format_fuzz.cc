// The formatted print: WinFormatV with a format from the input into a buffer of a size from
// the input, over fixed values (numbers of every width and sign, texts, a null text). The
// bounded and the unbounded form must agree: the same length, and the bounded text a prefix
// of the unbounded one. AnsiUpper runs over the format as well.
//
// Input: the buffer size (16-bit, below 1024), the number of values passed (byte, at most 8),
// then the format.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/win_format.h"

namespace zvmig::fuzz {
namespace {

std::string Seed(uint16_t size, unsigned count, const std::string& format) {
  return WordOf(size) + ByteOf(count) + format;
}

std::vector<std::string> Seeds() {
  return {
      Seed(128, 8, "[%d] %s %X %lX %u %c %ld %s"),
      Seed(8, 3, "%-10s|%05d|%.2s|%%"),
      Seed(0, 0, "%s%d"),
      Seed(500, 8, "%i %x %lu %lx %-08lX %3c %.0s %s"),
      Seed(3, 8, "\xE0\xFF\x9A abc %"),
      Seed(64, 2, "%l%q%ls%-%0%99999999999d"),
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
  size_t bufferSize = in.Word() % 1024;
  size_t count = in.Byte() % 9;
  std::string format = in.Rest();
  format = format.substr(0, format.find('\0'));

  const FmtArg args[] = {FmtArg(-7),        FmtArg("text"),
                         FmtArg(65535u),    FmtArg(0x12345678u),
                         FmtArg('c'),       FmtArg(static_cast<const char*>(nullptr)),
                         FmtArg(INT64_MIN), FmtArg(-1L)};
  std::unique_ptr<char[]> out(new char[bufferSize > 0 ? bufferSize : 1]);
  size_t n = WinFormatV(out.get(), bufferSize, format.c_str(), args, count);
  std::string whole = WinFormatString(format.c_str(), args, count);
  if (n != whole.size()) {
    std::fprintf(stderr, "bounded length %zu, unbounded %zu\n", n, whole.size());
    std::abort();
  }
  if (bufferSize > 0) {
    size_t kept = std::min(n, bufferSize - 1);
    if (out[kept] != '\0' || std::memcmp(out.get(), whole.data(), kept) != 0) {
      std::fprintf(stderr, "bounded text is not a prefix of the unbounded one\n");
      std::abort();
    }
  }
  AnsiUpper(format);
  AnsiUpper(format.data());
  return 0;
}
