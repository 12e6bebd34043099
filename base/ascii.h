// ASCII case rules: DOS names, server and volume names and drive letters compare and fold
// only a-z, whatever the locale, and leave every other byte as it is.
#ifndef ZVMIG_BASE_ASCII_H_
#define ZVMIG_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace zvmig {

inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// s with a-z in upper case.
inline std::string AsciiUpperCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// True when a and b are equal without regard to ASCII case.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace zvmig

#endif  // ZVMIG_BASE_ASCII_H_
