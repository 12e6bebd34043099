/*
 * Turns stored bytes into ASCII text for the decoders' JSON and prints the warnings they
 * collected.
 */
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

std::string Printable(const uint8_t* bytes, size_t n, Backslash backslash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = bytes[i];
    // kDoubled is settled first; a backslash under kEscaped fails both tests and reaches the hex
    // branch as \x5C. There the high half of the byte comes first, so 0x1A becomes \x1A. Under
    // kAsIs a stored backslash followed by x41 looks just like an escape.
    if (c == '\\' && backslash == Backslash::kDoubled) {
      s += "\\\\";
    } else if (c >= 0x20 && c < 0x7F && (c != '\\' || backslash == Backslash::kAsIs)) {
      s += static_cast<char>(c);
    } else {
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 0xF];
    }
  }
  return s;
}

std::string Printable(std::string_view text, Backslash backslash) {
  return Printable(reinterpret_cast<const uint8_t*>(text.data()), text.size(), backslash);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void PutWarnings(const nlohmann::json& decoded, std::ostream& out) {
  for (const auto& w : decoded["warnings"]) out << "warning: " << w.get<std::string>() << "\n";
}

}  // namespace zvmig::cli
