/*
 * Sorts the files a migration writes into the kinds its summary counts by. OutputKind upper-cases
 * both names and tries the special cases before it falls back to the extension. The functions look
 * only at the names passed in, so they give the same answer before and after a file exists.
 */
#include "tools/zvmig/output_kinds.h"

#include <algorithm>
#include <cctype>

namespace zvmig::cli {

namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so each byte goes through unsigned
  // char first.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

bool IsDocumentName(const std::string& name) {
  if (name.size() != 12) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return Upper(name.substr(8)) == ".DCX";
}

std::string OutputKind(const std::string& parentName, const std::string& fileName) {
  const std::string name = Upper(fileName);
  // The order matters: 00000012.DCX is a document in FAX, but in another folder it falls through
  // to the kind DCX.
  if (Upper(parentName) == "FAX" && IsDocumentName(name)) return kDocumentKind;
  if (name == "WSRM.CFG" || name == "ASRM.CFG") return "mail configuration";
  if (name == "FOLDER.MAP") return "FOLDER.MAP";
  size_t dot = name.rfind('.');
  // A name that ends in a dot counts as having no extension, so the kind is never empty.
  if (dot == std::string::npos || dot + 1 == name.size()) return "other";
  return name.substr(dot + 1);
}

}  // namespace zvmig::cli
