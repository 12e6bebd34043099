// `zvmig show` for FAXINST.LOG: the loads of the library (each begins with an empty line and 70
// '#'), their entries, and whether every line ends in CR LF as the library writes it.
//
// The file does not mark where one entry ends, so entries are rebuilt from the shapes the
// library writes over several lines: a file failure and its detail line, a copy report of
// three lines, the headers (which begin with an empty line) and their src/dst lines.
#include <regex>
#include <sstream>

#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

const std::string kSeparator(70, '#');

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}
bool MatchesLog(const ShowInput& in) {
  if (in.baseName == "FAXINST.LOG") return true;
  std::string start(in.bytes.begin(), in.bytes.begin() + std::min<size_t>(in.bytes.size(), 73));
  return start == "\r\n" + kSeparator + "\r\n";
}

// Whether line belongs to the entry that entry has begun.
bool Continues(const std::vector<std::string>& entry, const std::string& line) {
  static const std::regex kDetail(
      R"(no free space\.|file not found\.|file is locked\.|file is being used\.|)"
      R"(no more file handles\.|\[-?[0-9]+\])");
  static const std::regex kCopy(R"(\[-?[0-9]+\] Copy)");
  const std::string& first = entry.front();
  const std::string& last = entry.back();
  if (entry.size() == 1 && first.empty()) return !line.empty();  // headers begin with LF
  const std::string& head = first.empty() && entry.size() > 1 ? entry[1] : first;
  if (entry.size() == 1 &&
      (StartsWith(first, "Failed to open file ") || StartsWith(first, "Failed to read file ") ||
       StartsWith(first, "Failed to write file ") || StartsWith(first, "Failed I/O on file ")) &&
      std::regex_match(line, kDetail)) {
    return true;
  }
  if (std::regex_match(first, kCopy) && entry.size() < 3) return true;
  if (StartsWith(head, "=== host: ")) return StartsWith(line, "src: ") || StartsWith(line, "dst: ");
  if (head == "=== UpdateFaxDrvCfg ===") {
    return StartsWith(line, "src   : ") || StartsWith(line, "dst   : ") ||
           StartsWith(line, "mapFile: ");
  }
  if (entry.size() == 2 && first.empty() && EndsWith(last, "] --->")) return true;
  return false;
}

nlohmann::json DecodeLog(const ShowInput& in) {
  nlohmann::json j;
  j["format"] = "faxinst-log";
  j["size"] = in.bytes.size();
  nlohmann::json warnings = nlohmann::json::array();

  // Lines, and which of them end in a bare LF.
  std::vector<std::string> lines;
  size_t bareLf = 0;
  std::string cur;
  for (size_t i = 0; i < in.bytes.size(); ++i) {
    char c = static_cast<char>(in.bytes[i]);
    if (c != '\n') {
      cur += c;
      continue;
    }
    if (!cur.empty() && cur.back() == '\r') {
      cur.pop_back();
    } else {
      if (++bareLf <= 10) {
        warnings.push_back("line " + std::to_string(lines.size() + 1) + " ends in LF without CR");
      }
    }
    lines.push_back(cur);
    cur.clear();
  }
  if (!cur.empty()) {
    warnings.push_back("the last line has no line end");
    if (cur.back() == '\r') cur.pop_back();
    lines.push_back(cur);
  }
  if (bareLf > 10) warnings.push_back(std::to_string(bareLf) + " lines end in LF without CR");

  // Loads: a separator is an empty line followed by the line of '#'.
  nlohmann::json loads = nlohmann::json::array();
  std::vector<std::vector<std::string>> entries;
  bool separated = false;
  auto flush = [&](bool next) {
    if (separated || !entries.empty()) {
      nlohmann::json load;
      load["separator"] = separated;
      nlohmann::json es = nlohmann::json::array();
      for (const auto& e : entries) {
        std::string text;
        for (size_t k = 0; k < e.size(); ++k) text += (k ? "\n" : "") + e[k];
        es.push_back(text);
      }
      load["entries"] = es;
      loads.push_back(load);
    }
    entries.clear();
    separated = next;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() && i + 1 < lines.size() && lines[i + 1] == kSeparator) {
      flush(true);
      ++i;
      continue;
    }
    if (!entries.empty() && Continues(entries.back(), lines[i])) {
      entries.back().push_back(lines[i]);
    } else {
      entries.push_back({lines[i]});
    }
  }
  flush(false);

  j["lines"] = lines.size();
  j["crlf"] = bareLf == 0;
  j["loads"] = loads;
  j["warnings"] = warnings;
  return j;
}

std::string LogText(const nlohmann::json& j) {
  std::ostringstream out;
  out << "FAXINST.LOG: " << j["loads"].size() << " load(s), " << j["lines"].get<size_t>()
      << " line(s), " << (j["crlf"].get<bool>() ? "every line ends in CR LF" : "some lines lack CR")
      << "\n";
  int n = 0;
  for (const auto& load : j["loads"]) {
    ++n;
    out << "load " << n << (load["separator"].get<bool>() ? "" : " (before any separator)") << ": "
        << load["entries"].size() << " entr" << (load["entries"].size() == 1 ? "y" : "ies") << "\n";
    for (const auto& e : load["entries"]) {
      std::string text = e.get<std::string>();
      std::istringstream lines(text);
      std::string line;
      bool firstLine = true;
      if (text.empty()) out << "  -\n";
      while (std::getline(lines, line)) {
        out << (firstLine ? "  - " : "    ") << line << "\n";
        firstLine = false;
      }
    }
  }
  PutWarnings(j, out);
  return out.str();
}

}  // namespace

ZVMIG_SHOW_DECODER({"faxinst-log", 100, MatchesLog, DecodeLog, LogText});

}  // namespace zvmig::cli
