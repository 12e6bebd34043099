// `zvmig show` for INI client files: sections and their keys, and how the lines end. The path
// rewriting recognises only CR LF as a line end, so lines ended otherwise (and a last line
// without an end) are pointed out: an old path on such a line is carried over unchanged.
#include <sstream>
#include <string>
#include <vector>

#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

using nlohmann::json;

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(a, e - a + 1);
}

// True when the bytes read as a profile file whatever its name (the driver configuration's
// DRVCFG.MAP is one): text without control bytes, at least one [section] line, and every other
// line blank, a ; comment or KEY=value. A list of KEY=value lines without a section (as
// FOLDER.MAP holds) is not one: a profile reader would find nothing in it.
bool LooksLikeProfile(const std::vector<uint8_t>& b) {
  size_t size = b.size();
  if (size > 0 && b[size - 1] == 0x1A) --size;  // the DOS end-of-file mark some editors add
  bool section = false;
  for (size_t pos = 0; pos < size;) {
    size_t end = pos;
    while (end < size && b[end] != '\r' && b[end] != '\n') {
      if (b[end] < 0x20 && b[end] != '\t') return false;
      ++end;
    }
    std::string line =
        Trim(std::string(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(end)));
    if (!line.empty() && line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return false;
      section = true;
    } else if (!line.empty() && line.front() != ';') {
      size_t eq = line.find('=');
      if (eq == std::string::npos || Trim(line.substr(0, eq)).empty()) return false;
    }
    pos = end + 1;
  }
  return section;
}

// By name, or (below every decoder of a specific format) by content.
bool MatchesIni(const ShowInput& in) {
  return in.baseName.find(".INI") != std::string::npos || LooksLikeProfile(in.bytes);
}

json DecodeIni(const ShowInput& in) {
  const auto& b = in.bytes;
  json j;
  j["format"] = "ini";
  j["size"] = b.size();
  json warnings = json::array();
  json sections = json::array();
  json current;
  current["name"] = nullptr;
  current["entries"] = json::array();
  size_t crlf = 0, lf = 0, cr = 0, zeros = 0, lines = 0;
  bool unended = false;
  for (size_t pos = 0; pos < b.size();) {
    size_t end = pos;
    while (end < b.size() && b[end] != '\r' && b[end] != '\n') ++end;
    ++lines;
    size_t next = end;
    if (end == b.size()) {
      unended = true;
    } else if (b[end] == '\r' && end + 1 < b.size() && b[end + 1] == '\n') {
      ++crlf;
      next = end + 2;
    } else {
      ++(b[end] == '\n' ? lf : cr);
      next = end + 1;
    }
    for (size_t i = pos; i < end; ++i) zeros += b[i] == 0;
    std::string line = Trim(Printable(b.data() + pos, end - pos, Backslash::kAsIs));
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      if (current["name"] != nullptr || !current["entries"].empty()) sections.push_back(current);
      current = json::object();
      current["name"] = line.substr(1, line.size() - 2);
      current["entries"] = json::array();
    } else if (!line.empty() && line.front() != ';') {
      json e;
      size_t eq = line.find('=');
      e["line"] = lines;
      if (eq == std::string::npos) {
        e["text"] = line;
      } else {
        e["key"] = Trim(line.substr(0, eq));
        e["value"] = Trim(line.substr(eq + 1));
      }
      current["entries"].push_back(e);
    }
    pos = next;
  }
  if (current["name"] != nullptr || !current["entries"].empty()) sections.push_back(current);
  j["lines"] = lines;
  j["lineEnds"] = {{"crlf", crlf}, {"lf", lf}, {"cr", cr}};
  j["sections"] = sections;
  if (lf + cr > 0) {
    warnings.push_back(std::to_string(lf + cr) +
                       " lines end without CR LF: paths on them are not rewritten");
  }
  if (unended) warnings.push_back("the last line has no line end: a path on it is not rewritten");
  if (zeros > 0) warnings.push_back(std::to_string(zeros) + " zero bytes in the text");
  j["warnings"] = warnings;
  return j;
}

std::string IniText(const json& j) {
  std::ostringstream out;
  out << "INI file, " << j["size"].get<size_t>() << " bytes, " << j["lines"].get<size_t>()
      << " lines (CR LF " << j["lineEnds"]["crlf"].get<size_t>() << ", LF "
      << j["lineEnds"]["lf"].get<size_t>() << ", CR " << j["lineEnds"]["cr"].get<size_t>() << ")\n";
  for (const auto& s : j["sections"]) {
    out << (s["name"].is_null() ? std::string("(before any section)")
                                : "[" + s["name"].get<std::string>() + "]")
        << "\n";
    for (const auto& e : s["entries"]) {
      if (e.contains("key")) {
        out << "  " << e["key"].get<std::string>() << " = " << e["value"].get<std::string>()
            << "\n";
      } else {
        out << "  " << e["text"].get<std::string>() << "\n";
      }
    }
  }
  PutWarnings(j, out);
  return out.str();
}

}  // namespace

ZVMIG_SHOW_DECODER({"ini", 20, MatchesIni, DecodeIni, IniText});

}  // namespace zvmig::cli
