// `zvmig show` for the fax directory databases: .EMA files (a header and one text line per
// entry) and fax.ird files (a header, member entries naming users, group entries listing
// members by their position). The library's own reader (faxdb/fax_db_reader.h) reads them, so
// a file shown without a refusal is one the conversion takes.
#include <sstream>
#include <string>

#include "common/format_problem.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/fax_db_reader.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

namespace f = zvmig::faxdb;
using nlohmann::json;

std::string Hex(const uint8_t* p, size_t n) {
  return f::HexBytes(p, n);
}

bool NameHas(const ShowInput& in, const char* text) {
  return in.baseName.find(text) != std::string::npos;
}

bool SignatureOk(const ShowInput& in) {
  return in.bytes.size() >= 2 && DecodeFixed16(in.bytes.data()) == f::kSignature;
}

// Both kinds share the signature; without a telling name a member tag behind the header says
// fax.ird, anything else .EMA.
bool LooksLikeIrd(const ShowInput& in) {
  // Strictly greater, since the byte tested is the one just past the header. A file holding a
  // header alone therefore fails here and, without a telling name, falls to MatchesEma.
  return SignatureOk(in) && in.bytes.size() > f::kHeaderSize &&
         in.bytes[f::kHeaderSize] == f::kMemberTag;
}

bool MatchesEma(const ShowInput& in) {
  // A name with .EMA settles it without looking at the bytes, so a file with a damaged signature
  // is still decoded and shows signatureOk as false.
  if (NameHas(in, ".EMA")) return true;
  return !NameHas(in, ".IRD") && SignatureOk(in) && !LooksLikeIrd(in);
}

bool MatchesIrd(const ShowInput& in) {
  // A name holding both .IRD and .EMA is left to MatchesEma, which accepts it on its first test.
  if (NameHas(in, ".IRD")) return !NameHas(in, ".EMA");
  return LooksLikeIrd(in);
}

// The problems the reader reports, as warnings; libraryRefuses when any of them makes the
// conversion refuse the file whatever the directory data say.
ProblemSink Collect(json& j, json& warnings) {
  // Set before reading so that the key exists even when nothing is reported; the sink only ever
  // raises it to true. The sink keeps references to j and warnings, so both must outlive it, and
  // the warnings reach j only when the decoder copies them in after the read.
  j["libraryRefuses"] = false;
  return [&j, &warnings](const FormatProblem& p) {
    warnings.push_back(ProblemLine(p));
    if (RefusesFile(p)) j["libraryRefuses"] = true;
  };
}

void PutHeader(const ShowInput& in, bool headerRead, const f::DbHeader& h, json& j) {
  j["size"] = in.bytes.size();
  j["signatureOk"] = SignatureOk(in);
  // The text functions take the presence of version as the sign that the header was read, and the
  // decoders add the other header fields under the same condition.
  if (headerRead) j["version"] = h.version;
}

json DecodeEma(const ShowInput& in) {
  json j;
  j["format"] = "ema";
  json warnings = json::array();
  json entries = json::array();
  const auto& b = in.bytes;
  const f::EmaContents c = f::ReadEma(b.data(), b.size(), Collect(j, warnings));
  PutHeader(in, c.headerRead, c.header, j);
  if (c.headerRead) {
    j["entryCount"] = static_cast<uint16_t>(c.header.count);
    j["headerRest"] = Hex(b.data() + f::kEmaKeptRestOffset, f::kHeaderSize - f::kEmaKeptRestOffset);
    int lineNo = 0;
    for (const f::EmaLineView& v : c.lines) {
      json e;
      e["line"] = ++lineNo;
      const auto* line = reinterpret_cast<const uint8_t*>(v.line);
      const bool isDead = v.kind == f::EmaLineKind::kDead;
      e["live"] = !isDead;
      e["text"] = Printable(line, v.length, Backslash::kEscaped);
      if (!isDead) {
        json fields = json::array();
        // Byte 0 is skipped, so the first field starts at 1. k runs up to v.length itself to close
        // the last field, and that end test comes first to keep line[k] within the line. With s as
        // the separator, the five bytes x a b s c give "ab" at k = 3 and "c" at k = 5. A trailing
        // separator gives an empty last field; a zero-length line gives no fields.
        size_t start = 1;
        for (size_t k = 1; k <= v.length; ++k) {
          if (k == v.length || line[k] == f::kEmaFieldSeparator) {
            fields.push_back(Printable(line + start, k - start, Backslash::kEscaped));
            start = k + 1;
          }
        }
        e["fields"] = fields;
      }
      entries.push_back(e);
    }
    if (c.linesEnd < b.size()) j["bytesAfterEntries"] = b.size() - c.linesEnd;
    j["liveEntries"] = c.live;
    j["deadEntries"] = c.dead;
  }
  // Stored even when the header was not read: EmaText indexes a const json, where operator[] on an
  // absent key is undefined, so its loop needs at least an empty array.
  j["entries"] = entries;
  j["warnings"] = warnings;
  return j;
}

std::string EmaText(const json& j) {
  std::ostringstream out;
  out << ".EMA: " << j["size"].get<size_t>() << " bytes";
  if (j.contains("version")) {
    out << ", version " << j["version"].get<int>() << ", header count "
        << j["entryCount"].get<int>() << ", " << j["liveEntries"].get<int>() << " live and "
        << j["deadEntries"].get<int>() << " dead entries";
  }
  out << "\n";
  for (const auto& e : j["entries"]) {
    out << "  " << e["line"].get<int>() << (e["live"].get<bool>() ? "  live  " : "  dead  ");
    // Dead entries have no fields key and a live line of length zero has an empty list, so both
    // are ruled out before the first field is taken.
    if (e.contains("fields") && !e["fields"].empty()) {
      out << "who " << e["fields"][0].get<std::string>() << "  ";
    }
    out << e["text"].get<std::string>() << "\n";
  }
  PutWarnings(j, out);
  return out.str();
}

json DecodeIrd(const ShowInput& in) {
  json j;
  j["format"] = "fax-ird";
  json warnings = json::array();
  json members = json::array();
  json groups = json::array();
  const auto& b = in.bytes;
  const f::IrdContents c = f::ReadIrd(b.data(), b.size(), Collect(j, warnings));
  PutHeader(in, c.headerRead, c.header, j);
  if (c.headerRead) {
    j["memberCount"] = c.header.count;
    j["groupCount"] = c.header.groupCount;
    j["byte8"] = Hex(b.data() + f::kIrdKeptByteOffset, 1);
    j["bytes9to15"] = Hex(b.data() + f::kIrdClearedOffset, f::kIrdClearedWidth);
    j["keptByteOffset"] = f::kIrdKeptByteOffset;
    // Both ends are inclusive: an offset of 9 and a width of 7 would give 9 and 15. Two numbers in
    // braces become a JSON array, which IrdText indexes with 0 and 1.
    j["clearedBytes"] = {f::kIrdClearedOffset, f::kIrdClearedOffset + f::kIrdClearedWidth - 1};
    int i = 0;
    for (const f::IrdMemberEntry& m : c.members) {
      json e;
      e["position"] = i++;
      e["name"] = Printable(m.name, m.nameLength, Backslash::kEscaped);
      e["identifier"] = Printable(m.id, m.idLength, Backslash::kEscaped);
      members.push_back(e);
    }
    int g = 0;
    for (const f::IrdGroupEntry& e : c.groups) {
      json gr;
      gr["index"] = g++;
      gr["first"] = Printable(e.first, e.firstLength, Backslash::kEscaped);
      gr["second"] = Printable(e.second, e.secondLength, Backslash::kEscaped);
      json numbers = json::array();
      for (size_t k = 0; k < e.count; ++k) numbers.push_back(e.Number(k));
      gr["members"] = numbers;
      groups.push_back(gr);
    }
    // The key is left out when c.complete is false, so its absence means either that nothing
    // follows the groups or that the reader did not report a complete read.
    if (c.complete && c.groupsEnd < b.size()) j["bytesAfterGroups"] = b.size() - c.groupsEnd;
  }
  j["members"] = members;
  j["groups"] = groups;
  j["warnings"] = warnings;
  return j;
}

std::string IrdText(const json& j) {
  std::ostringstream out;
  out << "fax.ird: " << j["size"].get<size_t>() << " bytes";
  if (j.contains("version")) {
    out << ", version " << j["version"].get<int>() << ", " << j["memberCount"].get<int>()
        << " members, " << j["groupCount"].get<int>() << " groups; byte "
        << j["keptByteOffset"].get<int>() << " " << j["byte8"].get<std::string>() << ", bytes "
        << j["clearedBytes"][0].get<int>() << "-" << j["clearedBytes"][1].get<int>() << " "
        << j["bytes9to15"].get<std::string>();
  }
  out << "\n";
  for (const auto& m : j["members"]) {
    out << "  member " << m["position"].get<int>() << ": " << m["name"].get<std::string>()
        << "  id " << m["identifier"].get<std::string>() << "\n";
  }
  for (const auto& g : j["groups"]) {
    out << "  group " << g["index"].get<int>() << ": " << g["first"].get<std::string>() << " / "
        << g["second"].get<std::string>() << "  members";
    for (const auto& n : g["members"]) out << " " << n.get<int>();
    out << "\n";
  }
  if (j.contains("bytesAfterGroups")) {
    out << "  " << j["bytesAfterGroups"].get<size_t>() << " bytes after the groups\n";
  }
  PutWarnings(j, out);
  return out.str();
}

}  // namespace

ZVMIG_SHOW_DECODER({"ema", 50, MatchesEma, DecodeEma, EmaText});
ZVMIG_SHOW_DECODER({"fax-ird", 50, MatchesIrd, DecodeIrd, IrdText});

}  // namespace zvmig::cli
