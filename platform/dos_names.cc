// DOS names and patterns: which names are valid 8.3 names, and how a pattern matches one.
#include "platform/dos_names.h"

#include <cstring>

#include "base/ascii.h"

namespace zvmig {

namespace {

bool IsDosNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// One 8 + 3 field pair of a name or pattern, blank padded, in upper case; "*" fills the rest
// of its field with "?".
void ToFields(std::string_view text, char fields[11]) {
  std::memset(fields, ' ', 11);
  size_t dot = text.find('.');
  std::string_view parts[2] = {text.substr(0, dot), dot == std::string_view::npos
                                                        ? std::string_view()
                                                        : text.substr(dot + 1)};
  const size_t widths[2] = {8, 3};
  char* out = fields;
  for (int f = 0; f < 2; ++f) {
    size_t j = 0;
    for (char c : parts[f]) {
      if (j == widths[f]) break;
      if (c == '*') {
        while (j < widths[f]) out[j++] = '?';
        break;
      }
      out[j++] = AsciiUpper(c);
    }
    out += widths[f];
  }
}

}  // namespace

// Plain wildcard matching (* any run, ? one character) of upper-case texts; "*.*" matches
// every name. Used only to decide whether a name passed over is worth telling about.
bool LooseMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsDosName(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base) {
    if (!IsDosNameChar(c)) return false;
  }
  for (char c : ext) {
    if (!IsDosNameChar(c)) return false;
  }
  return true;
}

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  char want[11], have[11];
  ToFields(pattern, want);
  ToFields(name, have);
  for (int i = 0; i < 11; ++i) {
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

}  // namespace zvmig
