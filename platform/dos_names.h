// DOS names and patterns: which names are valid 8.3 names, and how a pattern matches one.
#ifndef ZVMIG_PLATFORM_DOS_NAMES_H_
#define ZVMIG_PLATFORM_DOS_NAMES_H_

#include <string_view>

namespace zvmig {

// True when name is a valid 8.3 DOS name: 1 to 8 characters, optionally a dot and 1 to 3 more,
// each a letter, a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~ (no bytes above 0x7F).
bool IsDosName(std::string_view name);
// DOS matching of a name against a pattern with * and ? (the 8 + 3 field rules: "*.*" matches
// every name, "*" only names without an extension, "?" also matches nothing at a field's end),
// without regard to case. Both are taken as written; name should be a valid 8.3 name.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// Plain wildcard matching (* any run, ? one character) of upper-case texts; "*.*" matches
// every name. Used only to decide whether a name passed over is worth telling about.
bool LooseMatch(std::string_view pattern, std::string_view name);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DOS_NAMES_H_
