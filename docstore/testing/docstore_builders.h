// Test helpers: the bytes of old list files, list entries, descriptors and DCX documents, and
// empty dBASE templates of the store's record lengths. The CAS library stand-in comes from
// common/testing/fake_cas.h; file system and memory failures from
// tests/support/fault_injection.h.
#ifndef ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_
#define ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/coding.h"
#include "common/testing/fake_cas.h"
#include "docstore/dcx_builder.h"
#include "docstore/dcx_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/fax_list_format.h"
#include "docstore/store_layout.h"
#include "platform/platform.h"
#include "rewrite/dbf_builder.h"
#include "rewrite/dbf_format.h"

namespace zvmig::testing {

inline std::string Word(uint16_t v) {
  std::string s(2, '\0');
  EncodeFixed16(s.data(), v);
  return s;
}
inline std::string Dword(uint32_t v) {
  std::string s(4, '\0');
  EncodeFixed32(s.data(), v);
  return s;
}

// Puts text at offset of bytes, at most width characters (a text as long as its slot gets no
// terminator).
inline void PutSlot(std::string* bytes, size_t offset, size_t width, const std::string& text) {
  bytes->replace(offset, std::min(width, text.size()), text.substr(0, width));
}

struct EntrySpec {
  uint16_t inUse = 1;
  uint16_t option = 0;
  std::string first, second, third, description;
  uint16_t firstEvent = 0, secondEvent = 0, pages = 0;
  std::string documentPath;
  int16_t status = 0;
  uint16_t casHandle = 0;
};

inline std::string EntryBytes(const EntrySpec& e) {
  namespace f = fax_list;
  std::string b(f::kEntrySize, '\0');
  b.replace(f::kInUseOffset, 2, Word(e.inUse));
  b.replace(f::kOptionOffset, 2, Word(e.option));
  PutSlot(&b, f::kFirstTextOffset, f::kFirstTextWidth, e.first);
  PutSlot(&b, f::kSecondTextOffset, f::kSecondTextWidth, e.second);
  PutSlot(&b, f::kThirdTextOffset, f::kThirdTextWidth, e.third);
  PutSlot(&b, f::kDescriptionOffset, f::kDescriptionWidth, e.description);
  b.replace(f::kFirstEventOffset, 2, Word(e.firstEvent));
  b.replace(f::kSecondEventOffset, 2, Word(e.secondEvent));
  b.replace(f::kPageCountOffset, 2, Word(e.pages));
  PutSlot(&b, f::kDocumentPathOffset, f::kDocumentPathWidth, e.documentPath);
  b.replace(f::kStatusOffset, 2, Word(static_cast<uint16_t>(e.status)));
  b.replace(f::kUnreadOffset, 2, "\xEE\xEE");
  b.replace(f::kCasEventHandleOffset, 2, Word(e.casHandle));
  return b;
}

inline FaxListEntry MakeEntry(const EntrySpec& e) {
  FaxListEntry entry;
  std::string b = EntryBytes(e);
  std::copy(b.begin(), b.end(), entry.data());
  return entry;
}

// A list file: header (filled with 'H', gap word at 111), gap bytes, the entries, and tail.
inline std::string ListFileBytes(const std::vector<EntrySpec>& entries, int16_t gap = 0,
                                 const std::string& tail = "") {
  std::string b(fax_list::kHeaderSize, 'H');
  b.replace(fax_list::kGapWordOffset, 2, Word(static_cast<uint16_t>(gap)));
  if (gap > 0) b += std::string(static_cast<size_t>(gap), 'G');
  for (const EntrySpec& e : entries) b += EntryBytes(e);
  return b + tail;
}

struct Piece {
  uint8_t kind;  // 0 a further descriptor, anything else a file
  std::string path;
};

inline std::string DescriptorBytes(const std::vector<Piece>& pieces, bool shortEntries = false) {
  namespace d = descriptor;
  std::string b(d::kHeaderSize, 'D');
  b.replace(d::kEntryFormWordOffset, 2, Word(shortEntries ? 1 : 2));
  size_t size = shortEntries ? d::kShortEntrySize : d::kLongEntrySize;
  for (const Piece& p : pieces) {
    std::string e(size, '\0');
    e[d::kKindOffset] = static_cast<char>(p.kind);
    e.replace(d::kUnreadOffset, 2, "\x7F\x7F");
    PutSlot(&e, d::kPathOffset, size - d::kPathOffset, p.path);
    b += e;
  }
  return b;
}

// Stand-in page bytes ("PCX" images are copied byte for byte, never decoded).
inline std::string PageBytes(size_t n, char fill) {
  return std::string(n, fill);
}

// A DCX document of the given pages, with the published identifier and page table.
inline std::string DcxBytes(const std::vector<std::string>& pages) {
  return dcx::BuildDcx(pages);
}

// The record length of a template table: the store's own, and for the schedule table (which
// the store copies and never appends to) a short record of its own.
inline uint16_t TemplateRecordLength(int table) {
  const uint16_t length = store::RecordLengthOf(table);
  return length != 0 ? length : 40;
}

// An empty dBASE III table whose records are recordLength bytes, as dBASE writes it.
using dbf::EmptyTable;

}  // namespace zvmig::testing

#endif  // ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_
