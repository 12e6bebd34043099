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
#include "docstore/dcx_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/fax_list_format.h"
#include "platform/platform.h"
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
  std::string b = Dword(dcx::kIdentifier);
  uint32_t offset = static_cast<uint32_t>(dcx::HeaderLengthFor(pages.size()));
  for (const std::string& p : pages) {
    b += Dword(offset);
    offset += static_cast<uint32_t>(p.size());
  }
  b += Dword(0);
  for (const std::string& p : pages) b += p;
  return b;
}

// An empty dBASE III table whose records are recordLength bytes (character fields of at most
// 254 bytes), as dBASE writes it: with the end-of-file byte 0x1A after the header, or without.
inline std::string EmptyTable(uint16_t recordLength, bool endMarker = true) {
  std::vector<uint8_t> widths;
  for (int rest = recordLength - 1; rest > 0; rest -= 254)
    widths.push_back(rest > 254 ? 254 : rest);
  std::string b(dbf::kFileHeaderSize, '\0');
  b[dbf::kVersionOffset] = static_cast<char>(dbf::kVersionPlain);
  b[1] = 95;
  b[2] = 7;
  b[3] = 1;
  b.replace(dbf::kHeaderLengthOffset, 2,
            Word(static_cast<uint16_t>(dbf::HeaderLengthFor(widths.size()))));
  b.replace(dbf::kRecordLengthOffset, 2, Word(recordLength));
  for (size_t i = 0; i < widths.size(); ++i) {
    std::string d(dbf::kFieldDescriptorSize, '\0');
    std::string name = "F" + std::to_string(i + 1);
    d.replace(0, name.size(), name);
    d[dbf::kFieldTypeOffset] = dbf::kFieldCharacter;
    d[dbf::kFieldLengthOffset] = static_cast<char>(widths[i]);
    b += d;
  }
  b += static_cast<char>(dbf::kHeaderTerminator);
  if (endMarker) b += static_cast<char>(dbf::kEndOfFile);
  return b;
}

}  // namespace zvmig::testing

#endif  // ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_
