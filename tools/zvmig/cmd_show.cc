// `zvmig show FILE [--json]`: reads the file, picks the most specific decoder that accepts it
// and prints what it decodes. A decoder of last resort describes files no other one knows.
// Exit status: 0 shown; 1 when the file cannot be read, is a folder, or is one the library
// refuses (a decoder sets "libraryRefuses"); 2 for a usage error.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "tools/zvmig/command.h"
#include "tools/zvmig/show_decoder.h"

namespace zvmig::cli {

namespace {

constexpr size_t kUnknownHeadBytes = 256;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Readable form of any decoded value: members one a line, nested values indented.
void GenericText(const nlohmann::json& v, int indent, std::ostringstream& out) {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  auto scalar = [](const nlohmann::json& s) {
    return s.is_string() ? s.get<std::string>() : s.dump();
  };
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (member.is_structured() && !member.empty()) {
        out << pad << key << ":\n";
        GenericText(member, indent + 1, out);
      } else {
        out << pad << key << ": " << (member.is_structured() ? member.dump() : scalar(member))
            << "\n";
      }
    }
  } else if (v.is_array()) {
    for (const auto& item : v) {
      if (item.is_structured()) {
        out << pad << "-\n";
        GenericText(item, indent + 1, out);
      } else {
        out << pad << "- " << scalar(item) << "\n";
      }
    }
  } else {
    out << pad << scalar(v) << "\n";
  }
}

bool MatchesAnything(const ShowInput&) {
  return true;
}

nlohmann::json DecodeUnknown(const ShowInput& in) {
  nlohmann::json j;
  j["format"] = "unknown";
  j["size"] = in.bytes.size();
  size_t probe = std::min<size_t>(in.bytes.size(), 4096);
  bool text =
      std::all_of(in.bytes.begin(), in.bytes.begin() + static_cast<long>(probe),
                  [](uint8_t b) { return b >= 0x20 || b == '\r' || b == '\n' || b == '\t'; });
  j["looksLikeText"] = text;
  nlohmann::json head = nlohmann::json::array();
  size_t shown = std::min(in.bytes.size(), kUnknownHeadBytes);
  for (size_t off = 0; off < shown; off += 16) {
    char line[100];
    std::string hex, chars;
    for (size_t i = off; i < off + 16; ++i) {
      if (i < shown) {
        std::snprintf(line, sizeof line, "%02X ", in.bytes[i]);
        hex += line;
        chars += (in.bytes[i] >= 0x20 && in.bytes[i] < 0x7F) ? static_cast<char>(in.bytes[i]) : '.';
      } else {
        hex += "   ";
      }
    }
    std::snprintf(line, sizeof line, "%08zX  ", off);
    head.push_back(std::string(line) + hex + " " + chars);
  }
  j["head"] = head;
  return j;
}

std::string UnknownText(const nlohmann::json& j) {
  std::ostringstream out;
  out << "unknown format: " << j["size"].get<size_t>() << " bytes, "
      << (j["looksLikeText"].get<bool>() ? "looks like text" : "binary") << "\n";
  for (const auto& line : j["head"]) out << line.get<std::string>() << "\n";
  if (j["size"].get<size_t>() > kUnknownHeadBytes) out << "...\n";
  return out.str();
}

ZVMIG_SHOW_DECODER({"unknown", -1000, MatchesAnything, DecodeUnknown, UnknownText});

// The decoder of highest priority that accepts the input; among equals the format name
// decides, so the choice does not depend on the order in which files registered.
const ShowDecoder* PickDecoder(const ShowInput& in) {
  const ShowDecoder* best = nullptr;
  for (const ShowDecoder& d : ShowRegistry()) {
    if (d.matches == nullptr || d.decode == nullptr || !d.matches(in)) continue;
    if (best == nullptr || d.priority > best->priority ||
        (d.priority == best->priority && d.format < best->format)) {
      best = &d;
    }
  }
  return best;
}

struct ShowOptions {
  std::string file;
  bool json = false;
};

int RunShow(const ShowOptions& o) {
  std::error_code ec;
  if (std::filesystem::is_directory(o.file, ec)) {
    std::cerr << "zvmig: show: " << o.file << " is a folder; show decodes one file\n";
    return 1;
  }
  std::ifstream f(o.file, std::ios::binary);
  if (!f) {
    std::cerr << "zvmig: show: cannot read " << o.file << "\n";
    return 1;
  }
  ShowInput in;
  in.path = o.file;
  in.baseName = BaseName(o.file);
  in.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (f.bad()) {
    std::cerr << "zvmig: show: cannot read " << o.file << "\n";
    return 1;
  }
  const ShowDecoder* d = PickDecoder(in);
  if (d == nullptr) {
    std::cerr << "zvmig: show: no decoder for " << o.file << "\n";
    return 1;
  }
  nlohmann::json decoded = d->decode(in);
  if (o.json) {
    std::cout << decoded.dump(2) << "\n";
  } else if (d->text != nullptr) {
    std::cout << d->text(decoded);
  } else {
    std::ostringstream out;
    nlohmann::json shown = decoded;
    shown.erase("libraryRefuses");  // the exit status and standard error say it
    GenericText(shown, 0, out);
    std::cout << out.str();
  }
  // A file the library would refuse is not passed: the warnings above say why.
  if (decoded.value("libraryRefuses", false)) {
    std::cerr << "zvmig: show: " << o.file << ": the library refuses this file\n";
    return 1;
  }
  return 0;
}

std::function<int()> SetupShow(Command& sub, const GlobalOptions&) {
  auto o = std::make_shared<ShowOptions>();
  sub.add_option("FILE", o->file, "file to decode")->required();
  sub.add_flag("--json", o->json, "print the decoded file as JSON");
  return [o] { return RunShow(*o); };
}

}  // namespace

ZVMIG_COMMAND({"show", "decode any file format the library reads or writes", SetupShow, false});

}  // namespace zvmig::cli
