// `zvmig show` for the document store's formats: the old transmit and receive lists (.FXL) with
// their entries, the old document descriptors (.FXD) that list a document's pieces, DCX
// documents with their page tables, and the new store's two list counter files. The layouts
// are those of docstore/*_format.h; this reads the bytes independently, never past their end,
// and says where a file lies about itself.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/coding.h"
#include "docstore/dcx_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/fax_list_format.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

using nlohmann::json;

// --- old lists --------------------------------------------------------------------------------

bool MatchesFaxList(const ShowInput& in) {
  return EndsWith(in.baseName, ".FXL");
}

json DecodeFaxList(const ShowInput& in) {
  namespace f = fax_list;
  json j;
  j["format"] = "fax-list";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  json entries = json::array();
  const auto& b = in.bytes;
  if (b.size() < f::kHeaderSize) {
    warnings.push_back("header cut short: " + std::to_string(b.size()) + " of 113 bytes; the " +
                       "library reads no entries");
  } else {
    int16_t gap = static_cast<int16_t>(DecodeFixed16(b.data() + f::kGapWordOffset));
    int64_t first = static_cast<int64_t>(f::kHeaderSize) + gap;
    j["gapWord"] = gap;
    j["firstEntryOffset"] = first;
    if (first < 0) {
      warnings.push_back("the gap word reaches before the start of the file");
    } else if (static_cast<uint64_t>(first) > b.size()) {
      warnings.push_back("the first entry would begin past the end of the file");
    } else {
      size_t at = static_cast<size_t>(first);
      int index = 0;
      for (; at + f::kEntrySize <= b.size(); at += f::kEntrySize, ++index) {
        FaxListEntry e;
        std::copy(b.begin() + static_cast<long>(at),
                  b.begin() + static_cast<long>(at + f::kEntrySize), e.data());
        json x;
        x["index"] = index;
        x["offset"] = at;
        x["inUse"] = e.inUse();
        if (e.inUse() != 0) {
          x["option"] = e.option();
          x["firstText"] = Printable(e.firstText(), Backslash::kAsIs);
          x["secondText"] = Printable(e.secondText(), Backslash::kAsIs);
          x["thirdText"] = Printable(e.thirdText(), Backslash::kAsIs);
          x["description"] = Printable(e.description(), Backslash::kAsIs);
          x["firstEvent"] = e.firstEvent();
          x["secondEvent"] = e.secondEvent();
          x["pageCount"] = e.pageCount();
          x["documentPath"] = Printable(e.documentPath(), Backslash::kAsIs);
          x["status"] = e.status();
          x["casEventHandle"] = e.casEventHandle();
        }
        entries.push_back(x);
      }
      if (at < b.size()) {
        warnings.push_back(std::to_string(b.size() - at) +
                           " bytes after the last whole entry (ignored)");
      }
    }
  }
  j["entries"] = entries;
  j["warnings"] = warnings;
  return j;
}

std::string FaxListText(const json& j) {
  std::ostringstream out;
  out << "fax list: " << j["size"].get<size_t>() << " bytes";
  if (j.contains("firstEntryOffset")) {
    out << ", gap word " << j["gapWord"].get<int>() << ", first entry at "
        << j["firstEntryOffset"].get<int64_t>();
  }
  out << ", " << j["entries"].size() << " entries\n";
  for (const auto& e : j["entries"]) {
    out << "entry " << e["index"].get<int>() << " at " << e["offset"].get<size_t>();
    if (e["inUse"].get<int>() == 0) {
      out << ": empty slot\n";
      continue;
    }
    out << ": document [" << e["documentPath"].get<std::string>() << "] pages "
        << e["pageCount"].get<int>() << ", status " << e["status"].get<int>()
        << ", CAS event handle " << e["casEventHandle"].get<int>() << "\n";
    out << "  events " << e["firstEvent"].get<int>() << " / " << e["secondEvent"].get<int>()
        << ", option " << e["option"].get<int>() << "\n";
    out << "  texts [" << e["firstText"].get<std::string>() << "] ["
        << e["secondText"].get<std::string>() << "] [" << e["thirdText"].get<std::string>()
        << "]\n";
    out << "  description [" << e["description"].get<std::string>() << "]\n";
  }
  PutWarnings(j, out);
  return out.str();
}

// --- old document descriptors -----------------------------------------------------------------

bool MatchesDescriptor(const ShowInput& in) {
  return EndsWith(in.baseName, ".FXD");
}

json DecodeDescriptor(const ShowInput& in) {
  namespace d = descriptor;
  json j;
  j["format"] = "fax-descriptor";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  json entries = json::array();
  const auto& b = in.bytes;
  if (b.size() < d::kHeaderSize) {
    warnings.push_back("header cut short: " + std::to_string(b.size()) + " of 135 bytes; the " +
                       "library reads no entries");
  } else {
    uint16_t form = DecodeFixed16(b.data() + d::kEntryFormWordOffset);
    size_t size = d::EntrySizeFor(form);
    j["formWord"] = form;
    j["entrySize"] = size;
    size_t at = d::kHeaderSize;
    for (; at + size <= b.size(); at += size) {
      const uint8_t* e = b.data() + at;
      json x;
      x["offset"] = at;
      x["kind"] = e[d::kKindOffset];
      x["names"] = e[d::kKindOffset] == d::kKindDescriptor ? "descriptor" : "file";
      x["path"] = Printable(d::EntryPath(e, size), Backslash::kAsIs);
      entries.push_back(x);
    }
    if (at < b.size()) {
      warnings.push_back(std::to_string(b.size() - at) +
                         " bytes after the last whole entry (ignored)");
    }
  }
  j["entries"] = entries;
  j["warnings"] = warnings;
  return j;
}

std::string DescriptorText(const json& j) {
  std::ostringstream out;
  out << "document descriptor: " << j["size"].get<size_t>() << " bytes";
  if (j.contains("entrySize")) out << ", entries of " << j["entrySize"].get<size_t>() << " bytes";
  out << ", " << j["entries"].size() << " entries\n";
  for (const auto& e : j["entries"]) {
    out << "  " << (e["names"] == "descriptor" ? "descriptor " : "file       ") << "["
        << e["path"].get<std::string>() << "]\n";
  }
  PutWarnings(j, out);
  return out.str();
}

// --- DCX documents ----------------------------------------------------------------------------

bool MatchesDcx(const ShowInput& in) {
  if (EndsWith(in.baseName, ".DCX")) return true;
  return in.bytes.size() >= 4 && DecodeFixed32(in.bytes.data()) == dcx::kIdentifier;
}

json DecodeDcx(const ShowInput& in) {
  json j;
  j["format"] = "dcx";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  json pages = json::array();
  const auto& b = in.bytes;
  bool idOk = b.size() >= 4 && DecodeFixed32(b.data()) == dcx::kIdentifier;
  j["identifierOk"] = idOk;
  if (!idOk) warnings.push_back("the first 4 bytes are not the DCX identifier B1 68 DE 3A");
  std::vector<uint32_t> offsets;
  size_t at = dcx::kPageTableOffset;
  bool ended = false;
  for (; at + dcx::kSlotSize <= b.size(); at += dcx::kSlotSize) {
    uint32_t off = DecodeFixed32(b.data() + at);
    if (off == 0) {
      ended = true;
      break;
    }
    offsets.push_back(off);
  }
  if (!ended) warnings.push_back("the page table runs to the end of the file without a zero entry");
  j["pageCount"] = offsets.size();
  for (size_t i = 0; i < offsets.size(); ++i) {
    json p;
    p["page"] = i + 1;
    p["offset"] = offsets[i];
    uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : b.size();
    if (offsets[i] >= b.size()) {
      warnings.push_back("page " + std::to_string(i + 1) + " begins past the end of the file");
    } else if (end < offsets[i]) {
      warnings.push_back("page " + std::to_string(i + 1) + " begins after the next one");
    } else {
      p["bytes"] = end - offsets[i];
      // A PCX image begins with its maker byte 0x0A.
      p["pcxHeader"] = b[offsets[i]] == 0x0A;
      if (b[offsets[i]] != 0x0A) {
        warnings.push_back("page " + std::to_string(i + 1) + " does not begin like a PCX image");
      }
    }
    pages.push_back(p);
  }
  j["pages"] = pages;
  j["warnings"] = warnings;
  return j;
}

std::string DcxText(const json& j) {
  std::ostringstream out;
  out << "DCX document: " << j["size"].get<size_t>() << " bytes, " << j["pageCount"].get<size_t>()
      << " pages\n";
  for (const auto& p : j["pages"]) {
    out << "  page " << p["page"].get<size_t>() << " at " << p["offset"].get<uint32_t>();
    if (p.contains("bytes")) out << ", " << p["bytes"].get<uint64_t>() << " bytes";
    out << "\n";
  }
  PutWarnings(j, out);
  return out.str();
}

// --- list counter files -----------------------------------------------------------------------

bool MatchesListCounter(const ShowInput& in) {
  return in.baseName == "KXSCH.COD" || in.baseName == "KXRXL.COD";
}

json DecodeListCounter(const ShowInput& in) {
  json j;
  j["format"] = "list-counter";
  j["list"] = in.baseName == "KXSCH.COD" ? "transmit" : "receive";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  if (in.bytes.size() >= 2) j["entriesMigrated"] = DecodeFixed16(in.bytes.data());
  if (in.bytes.size() != 2) {
    warnings.push_back("a counter file holds 2 bytes; this one " + std::to_string(in.bytes.size()));
  }
  j["warnings"] = warnings;
  return j;
}

std::string ListCounterText(const json& j) {
  std::ostringstream out;
  out << j["list"].get<std::string>() << " list counter: ";
  if (j.contains("entriesMigrated")) {
    out << j["entriesMigrated"].get<int>() << " entries migrated\n";
  } else {
    out << "no count\n";
  }
  PutWarnings(j, out);
  return out.str();
}

}  // namespace

ZVMIG_SHOW_DECODER({"fax-list", 50, MatchesFaxList, DecodeFaxList, FaxListText});
ZVMIG_SHOW_DECODER({"fax-descriptor", 50, MatchesDescriptor, DecodeDescriptor, DescriptorText});
ZVMIG_SHOW_DECODER({"dcx", 50, MatchesDcx, DecodeDcx, DcxText});
ZVMIG_SHOW_DECODER({"list-counter", 60, MatchesListCounter, DecodeListCounter, ListCounterText});

}  // namespace zvmig::cli
