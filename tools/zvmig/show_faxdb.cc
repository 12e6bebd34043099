// `zvmig show` for the fax directory databases: .EMA files (a header and one text line per
// entry) and fax.ird files (a header, member entries naming users, group entries listing
// members by their position). The layouts are those of faxdb/fax_db_format.h; this is an
// independent reading of the bytes, which never reads past them and says where a file lies
// about itself.
#include <sstream>
#include <string>

#include "faxdb/fax_db_format.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

namespace f = zvmig::faxdb;
using nlohmann::json;

std::string Hex(const uint8_t* p, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0xF];
  }
  return s;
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
  return SignatureOk(in) && in.bytes.size() > f::kHeaderSize &&
         in.bytes[f::kHeaderSize] == f::kMemberTag;
}

bool MatchesEma(const ShowInput& in) {
  if (NameHas(in, ".EMA")) return true;
  return !NameHas(in, ".IRD") && SignatureOk(in) && !LooksLikeIrd(in);
}

bool MatchesIrd(const ShowInput& in) {
  if (NameHas(in, ".IRD")) return !NameHas(in, ".EMA");
  return LooksLikeIrd(in);
}

// The header fields both kinds share; false (with a warning) when it is cut short.
bool DecodeHeader(const ShowInput& in, json& j, json& warnings) {
  const auto& b = in.bytes;
  j["size"] = b.size();
  j["signatureOk"] = SignatureOk(in);
  if (!SignatureOk(in)) warnings.push_back("signature is not E4 E3: the library refuses this file");
  if (b.size() < f::kHeaderSize) {
    warnings.push_back("header cut short: " + std::to_string(b.size()) + " of 16 bytes");
    return false;
  }
  j["version"] = static_cast<int16_t>(DecodeFixed16(b.data() + f::kVersionOffset));
  return true;
}

json DecodeEma(const ShowInput& in) {
  json j;
  j["format"] = "ema";
  json warnings = json::array();
  json entries = json::array();
  const auto& b = in.bytes;
  if (DecodeHeader(in, j, warnings)) {
    const int count = DecodeFixed16(b.data() + f::kCountOffset);
    j["entryCount"] = count;
    j["headerRest"] = Hex(b.data() + 6, f::kHeaderSize - 6);
    size_t pos = f::kHeaderSize;
    int live = 0, dead = 0, lineNo = 0;
    while (pos < b.size() && b[pos] != 0) {
      ++lineNo;
      size_t lf = pos;
      while (lf < b.size() && b[lf] != '\n' && b[lf] != 0) ++lf;
      const bool ended = lf < b.size() && b[lf] == '\n';
      json e;
      e["line"] = lineNo;
      const uint8_t* line = b.data() + pos;
      const size_t n = lf - pos;
      const bool isDead = line[0] == f::kEmaDeadMarker;
      e["live"] = !isDead;
      e["text"] = Printable(line, n, Backslash::kEscaped);
      const std::string where = "line " + std::to_string(lineNo);
      if (isDead) {
        ++dead;
      } else {
        ++live;
        json fields = json::array();
        size_t start = 1;
        for (size_t k = 1; k <= n; ++k) {
          if (k == n || line[k] == ',') {
            fields.push_back(Printable(line + start, k - start, Backslash::kEscaped));
            start = k + 1;
          }
        }
        e["fields"] = fields;
        if (fields.size() < 3) warnings.push_back(where + ": fewer than two commas");
        if (!fields.empty() && fields[0].get<std::string>().size() > f::kEmaMaxWho) {
          warnings.push_back(where + ": user identifier over 49 characters");
        }
      }
      if (n + 1 > f::kEmaMaxLine) warnings.push_back(where + ": longer than 399 characters");
      if (!ended) {
        warnings.push_back(where + (lf < b.size() ? ": a zero byte before its line feed"
                                                  : ": no line feed (the library skips it)"));
      }
      entries.push_back(e);
      pos = ended ? lf + 1 : lf;
      if (!ended) break;
    }
    if (pos < b.size()) j["bytesAfterEntries"] = b.size() - pos;
    j["liveEntries"] = live;
    j["deadEntries"] = dead;
    if (count != live + dead) {
      warnings.push_back("header says " + std::to_string(count) + " entries, the file holds " +
                         std::to_string(live + dead));
    }
  }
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
  if (DecodeHeader(in, j, warnings)) {
    const int memberCount = static_cast<int16_t>(DecodeFixed16(b.data() + f::kCountOffset));
    const int groupCount = static_cast<int16_t>(DecodeFixed16(b.data() + f::kGroupCountOffset));
    j["memberCount"] = memberCount;
    j["groupCount"] = groupCount;
    j["byte8"] = Hex(b.data() + f::kIrdKeptByteOffset, 1);
    j["bytes9to15"] = Hex(b.data() + f::kIrdClearedOffset, f::kIrdClearedWidth);
    size_t pos = f::kHeaderSize;
    bool ok = true;
    int i = 0;
    for (; ok && i < memberCount && pos < b.size(); ++i) {
      const size_t left = b.size() - pos;
      const std::string where = "member " + std::to_string(i);
      if (b[pos] != f::kMemberTag) {
        warnings.push_back(where + ": tag " + Hex(&b[pos], 1) + ", not FE");
        ok = false;
        break;
      }
      if (left < f::kMemberFixedSize) {
        warnings.push_back(where + ": cut short");
        ok = false;
        break;
      }
      const size_t a = b[pos + f::kMemberNameLengthOffset];
      const size_t idLen = b[pos + f::kMemberIdLengthOffset];
      if (f::kMemberFixedSize + a + idLen > left) {
        warnings.push_back(where + ": its lengths reach past the end of the file");
        ok = false;
        break;
      }
      if (a > f::kMemberMaxName) warnings.push_back(where + ": name over 21 bytes");
      if (idLen > f::kMemberMaxId) warnings.push_back(where + ": identifier over 49 bytes");
      json m;
      m["position"] = i;
      m["name"] = Printable(&b[pos + f::kMemberFixedSize], a, Backslash::kEscaped);
      m["identifier"] = Printable(&b[pos + f::kMemberFixedSize + a], idLen, Backslash::kEscaped);
      members.push_back(m);
      pos += f::kMemberFixedSize + a + idLen;
    }
    if (ok && i < memberCount) {
      warnings.push_back("header says " + std::to_string(memberCount) +
                         " members, the file ends after " + std::to_string(i));
    }
    int g = 0;
    for (; ok && g < groupCount && pos < b.size(); ++g) {
      const size_t left = b.size() - pos;
      const std::string where = "group " + std::to_string(g);
      if (b[pos] != f::kGroupTag) {
        warnings.push_back(where + ": tag " + Hex(&b[pos], 1) + ", not B2");
        ok = false;
        break;
      }
      if (left < f::kGroupFixedSize) {
        warnings.push_back(where + ": cut short");
        ok = false;
        break;
      }
      const size_t a = b[pos + f::kGroupFirstLengthOffset];
      const size_t bl = b[pos + f::kGroupSecondLengthOffset];
      const size_t n = DecodeFixed16(&b[pos + f::kGroupCountFieldOffset]);
      const size_t length = f::kGroupFixedSize + a + bl + n * f::kGroupNumberSize;
      if (length > left) {
        warnings.push_back(where + ": its lengths reach past the end of the file");
        ok = false;
        break;
      }
      if (a > f::kGroupMaxFirst) warnings.push_back(where + ": first text over 127 bytes");
      json gr;
      gr["index"] = g;
      gr["first"] = Printable(&b[pos + f::kGroupFixedSize], a, Backslash::kEscaped);
      gr["second"] = Printable(&b[pos + f::kGroupFixedSize + a], bl, Backslash::kEscaped);
      json numbers = json::array();
      const uint8_t* list = &b[pos + f::kGroupFixedSize + a + bl];
      for (size_t k = 0; k < n; ++k) {
        const int number = DecodeFixed16(list + k * f::kGroupNumberSize);
        numbers.push_back(number);
        if (number >= i) {
          warnings.push_back(where + ": member number " + std::to_string(number) +
                             " beyond the member list");
        }
      }
      gr["members"] = numbers;
      groups.push_back(gr);
      pos += length;
    }
    if (ok && g < groupCount) {
      warnings.push_back("header says " + std::to_string(groupCount) +
                         " groups, the file ends after " + std::to_string(g));
    }
    if (ok && pos < b.size()) j["bytesAfterGroups"] = b.size() - pos;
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
        << " members, " << j["groupCount"].get<int>() << " groups; byte 8 "
        << j["byte8"].get<std::string>() << ", bytes 9-15 " << j["bytes9to15"].get<std::string>();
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
