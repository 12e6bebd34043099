// `zvmig show` for the document store's formats: the old transmit and receive lists (.FXL) with
// their entries, the old document descriptors (.FXD) that list a document's pieces, DCX
// documents with their page tables, and the new store's two list counter files. The layouts
// are those of docstore/*_format.h; DCX documents are read with the library's own reading of
// the page table. Nothing is read past the end of the bytes.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/coding.h"
#include "common/format_problem.h"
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
  // Goes by name alone, so a list of any content or length is decoded and its faults appear as
  // warnings.
  return EndsWith(in.baseName, ".FXL");
}

// Reads the layout first and enters the entry loop only when the header is whole and the first
// entry lies inside the file. In each other case one warning says why, and "entries" is still
// written as an empty array because FaxListText reads it without a test.
json DecodeFaxList(const ShowInput& in) {
  namespace f = fax_list;
  json j;
  j["format"] = "fax-list";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  json entries = json::array();
  const auto& b = in.bytes;
  const f::ListLayout layout = f::ReadListLayout(b.data(), b.size());
  if (!layout.headerRead) {
    warnings.push_back("header cut short: " + std::to_string(b.size()) + " of " +
                       std::to_string(f::kHeaderSize) + " bytes; the " +
                       "library reads no entries");
  } else {
    j["gapWord"] = layout.gap;
    j["firstEntryOffset"] = layout.firstEntry;
    // The offset is signed because the gap word can move the first entry back before the start. It
    // is put into the JSON before this test, so the bad value can be seen beside the warning.
    if (layout.firstEntry < 0) {
      warnings.push_back("the gap word reaches before the start of the file");
    } else if (!layout.entriesInside) {
      warnings.push_back("the first entry would begin past the end of the file");
    } else {
      for (size_t index = 0; index < layout.entries; ++index) {
        const size_t at = f::EntryOffset(layout, index);
        FaxListEntry e;
        // The entry is copied out so that the accessors of FaxListEntry can read it. The copy has
        // no check of its own: it relies on each entry counted in layout.entries lying whole
        // inside the bytes.
        std::copy(b.begin() + static_cast<long>(at),
                  b.begin() + static_cast<long>(at + f::kEntrySize), e.data());
        json x;
        x["index"] = index;
        x["offset"] = at;
        x["inUse"] = e.inUse();
        // An empty slot keeps only its index, offset and "inUse"; what remains in its other bytes
        // is not shown.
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
      if (layout.trailing > 0) {
        warnings.push_back(std::to_string(layout.trailing) +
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
  // Counts all slots, the empty ones included.
  out << ", " << j["entries"].size() << " entries\n";
  for (const auto& e : j["entries"]) {
    out << "entry " << e["index"].get<int>() << " at " << e["offset"].get<size_t>();
    // Must come before the other members are read, because DecodeFaxList leaves them out for an
    // empty slot and a lookup of a missing key in a const JSON object is undefined.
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

// The form word in the header decides the entry size, and entries then follow the header without
// gaps to the end of the file. No count is read; the number of entries follows from the file size.
json DecodeDescriptor(const ShowInput& in) {
  namespace d = descriptor;
  json j;
  j["format"] = "fax-descriptor";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  json entries = json::array();
  const auto& b = in.bytes;
  if (b.size() < d::kHeaderSize) {
    warnings.push_back("header cut short: " + std::to_string(b.size()) + " of " +
                       std::to_string(d::kHeaderSize) + " bytes; the " +
                       "library reads no entries");
  } else {
    uint16_t form = DecodeFixed16(b.data() + d::kEntryFormWordOffset);
    size_t size = d::EntrySizeFor(form);
    j["formWord"] = form;
    j["entrySize"] = size;
    size_t at = d::kHeaderSize;
    // Stops before an entry that would not fit whole, and at stays behind the last whole one for
    // the test below. If the header took 20 bytes and an entry 100, a file of 230 bytes would give
    // entries at 20 and 120, leave at on 220 and report 10 bytes left over.
    for (; at + size <= b.size(); at += size) {
      const uint8_t* e = b.data() + at;
      json x;
      x["offset"] = at;
      x["kind"] = e[d::kKindOffset];
      // Every kind but kKindDescriptor is shown as "file"; the raw number stays in "kind", so an
      // unexpected value can still be seen.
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

// Prints the same members in the same order for each entry. The entry size is printed only if it
// is present, as a file with a short header has none.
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
  // The extension is enough even when the identifier is wrong, which "identifierOk" then shows.
  // Under another name the size is tested first, so that the identifier is not read from a file
  // too short to hold it.
  if (EndsWith(in.baseName, ".DCX")) return true;
  return in.bytes.size() >= dcx::kPageTableOffset &&
         DecodeFixed32(in.bytes.data() + dcx::kIdentifierOffset) == dcx::kIdentifier;
}

json DecodeDcx(const ShowInput& in) {
  json j;
  j["format"] = "dcx";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  json pages = json::array();
  const auto& b = in.bytes;
  // The library's reader finds the page offsets, and each problem it reports becomes a warning.
  // Pages are listed from whatever offsets it returns.
  const dcx::DcxContents c = dcx::ReadDcx(
      b.data(), b.size(), [&](const FormatProblem& p) { warnings.push_back(ProblemLine(p)); });
  j["identifierOk"] = c.identifierOk;
  j["pageCount"] = c.offsets.size();
  for (size_t i = 0; i < c.offsets.size(); ++i) {
    json p;
    p["page"] = i + 1;
    p["offset"] = c.offsets[i];
    // The table holds no page sizes, so a page is taken to end where the next begins and the last
    // one at the end of the file. In a file of 12000 bytes, offsets 4100 and 9000 give pages of
    // 4900 and 3000 bytes.
    const uint64_t end = i + 1 < c.offsets.size() ? c.offsets[i + 1] : b.size();
    // An offset past the end, or one larger than the next, has no meaningful size. Such a page
    // keeps its number and offset but gets no "bytes" or "pcxHeader". The first half of the test
    // also covers the read of the page's first byte, and the second keeps the unsigned difference
    // from wrapping.
    if (c.offsets[i] < b.size() && end >= c.offsets[i]) {
      p["bytes"] = end - c.offsets[i];
      p["pcxHeader"] = b[c.offsets[i]] == dcx::kPcxMaker;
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
    // Missing for a page whose offset did not fit, so it is tested before it is read.
    if (p.contains("bytes")) out << ", " << p["bytes"].get<uint64_t>() << " bytes";
    out << "\n";
  }
  PutWarnings(j, out);
  return out.str();
}

// --- list counter files -----------------------------------------------------------------------

bool MatchesListCounter(const ShowInput& in) {
  // The files hold nothing that would identify them, only a count, so the two exact names decide;
  // DecodeListCounter tells the lists apart by name as well.
  return in.baseName == "KXSCH.COD" || in.baseName == "KXRXL.COD";
}

json DecodeListCounter(const ShowInput& in) {
  json j;
  j["format"] = "list-counter";
  j["list"] = in.baseName == "KXSCH.COD" ? "transmit" : "receive";
  j["size"] = in.bytes.size();
  json warnings = json::array();
  // The two size tests are separate on purpose: a file of 3 bytes shows the count from its first
  // two and also gets the warning, while a file of 1 byte gets only the warning.
  if (in.bytes.size() >= 2) j["entriesMigrated"] = DecodeFixed16(in.bytes.data());
  if (in.bytes.size() != 2) {
    warnings.push_back("a counter file holds 2 bytes; this one " + std::to_string(in.bytes.size()));
  }
  j["warnings"] = warnings;
  return j;
}

// Says "no count" when the member is missing, so a short file is not mistaken for a counter of 0.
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
// Matches on two exact names, so it can stand above the other decoders here without taking their
// files.
ZVMIG_SHOW_DECODER({"list-counter", 60, MatchesListCounter, DecodeListCounter, ListCounterText});

}  // namespace zvmig::cli
