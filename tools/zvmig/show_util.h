// Small pieces the `zvmig show` decoders share: readable text of stored bytes, name tests and
// the warning lines of the readable form.
#ifndef ZVMIG_TOOLS_ZVMIG_SHOW_UTIL_H_
#define ZVMIG_TOOLS_ZVMIG_SHOW_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zvmig::cli {

// How Printable writes a backslash.
enum class Backslash {
  kAsIs,     // as it stands, so stored DOS paths read as written
  kDoubled,  // "\\", so that every other backslash in the text starts an escape
  kEscaped,  // "\x5C", like every byte outside printable ASCII
};

// Bytes as printable ASCII; every other byte as \xNN, so the text is valid UTF-8 whatever the
// file holds.
std::string Printable(const uint8_t* bytes, size_t n, Backslash backslash);
std::string Printable(std::string_view text, Backslash backslash);

bool EndsWith(std::string_view s, std::string_view suffix);

// Writes one "warning: TEXT" line for each text of decoded["warnings"].
void PutWarnings(const nlohmann::json& decoded, std::ostream& out);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_SHOW_UTIL_H_
