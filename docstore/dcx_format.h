// The multi-page DCX container the new document store keeps one of per document: a 32-bit
// identifier, a table of 32-bit page offsets (from the start of the file) ended by a zero
// entry, then the PCX pages themselves, each starting at its recorded offset. Little-endian.
//
//   offset      width  field
//   0           4      identifier 0x3ADE68B1 (bytes B1 68 DE 3A)
//   4 * slot    4      offset of page `slot` (slot 1, 2, ...); the first zero ends the table
//
// The library writes a table exactly as long as its pages need plus the ending zero entry, so
// a document of n pages has a header of 4 * (n + 2) bytes.
//
// docs/formats/fax-lists-and-documents.md describes the store; WalkPageTable is the one reading
// of the table (the migration counts pages with it, `zvmig show` reads whole files with
// ReadDcx); docstore/dcx_builder.h writes documents for tests and the sample.
#ifndef ZVMIG_DOCSTORE_DCX_FORMAT_H_
#define ZVMIG_DOCSTORE_DCX_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "base/coding.h"
#include "common/format_problem.h"

namespace zvmig::dcx {

constexpr uint32_t kIdentifier = 0x3ADE68B1;  // 987654321
constexpr size_t kIdentifierOffset = 0;
constexpr size_t kPageTableOffset = 4;
constexpr size_t kSlotSize = 4;

// Header bytes of a document of pages pages: identifier, pages slots, one zero slot.
constexpr size_t HeaderLengthFor(size_t pages) {
  return kSlotSize * (pages + 2);
}
// Position of the table slot of page slot (1-based).
constexpr size_t SlotOffset(size_t slot) {
  return kSlotSize * slot;
}

// Calls page(slot, offset) for each consecutive nonzero slot from byte 4 on, up to the first
// zero slot or the end of the bytes. True when a zero slot ends the table within them.
template <class PageFn>
bool WalkPageTable(const uint8_t* header, size_t size, PageFn&& page) {
  size_t slot = 1;
  for (size_t at = kPageTableOffset; at + kSlotSize <= size; at += kSlotSize, ++slot) {
    const uint32_t offset = DecodeFixed32(header + at);
    if (offset == 0) return true;
    page(slot, offset);
  }
  return false;
}

// Pages in a header of size bytes, as WalkPageTable finds them.
inline size_t CountPages(const uint8_t* header, size_t size) {
  size_t pages = 0;
  WalkPageTable(header, size, [&pages](size_t, uint32_t) { ++pages; });
  return pages;
}

// "B1 68 DE 3A": the identifier's bytes as they stand in the file.
inline std::string IdentifierBytesText() {
  uint8_t b[4];
  EncodeFixed32(b, kIdentifier);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += kHex[c >> 4];
    s += kHex[c & 0xF];
  }
  return s;
}

// A PCX image begins with its maker byte.
constexpr uint8_t kPcxMaker = 0x0A;

struct DcxContents {
  bool identifierOk = false;
  bool tableEnded = false;        // a zero slot ends the table within the file
  std::vector<uint32_t> offsets;  // of pages 1, 2, ...
};

// Reads a whole DCX file. The migration copies documents as they stand and counts their pages
// from the table, so every problem is reported as carried over.
inline DcxContents ReadDcx(const uint8_t* bytes, size_t size, const ProblemSink& problem) {
  DcxContents c;
  auto report = [&problem](std::string where, std::string what) {
    problem(FormatProblem{std::move(where), std::move(what), ProblemAction::kCarriesOver, {}});
  };
  c.identifierOk =
      size >= kPageTableOffset && DecodeFixed32(bytes + kIdentifierOffset) == kIdentifier;
  if (!c.identifierOk) {
    report("", "the first " + std::to_string(kPageTableOffset) +
                   " bytes are not the DCX identifier " + IdentifierBytesText());
  }
  c.tableEnded =
      WalkPageTable(bytes, size, [&c](size_t, uint32_t offset) { c.offsets.push_back(offset); });
  if (!c.tableEnded) {
    report("", "the page table runs to the end of the file without a zero entry");
  }
  for (size_t i = 0; i < c.offsets.size(); ++i) {
    const std::string where = "page " + std::to_string(i + 1);
    const uint64_t end = i + 1 < c.offsets.size() ? c.offsets[i + 1] : size;
    if (c.offsets[i] >= size) {
      report(where, "begins past the end of the file");
    } else if (end < c.offsets[i]) {
      report(where, "begins after the next one");
    } else if (bytes[c.offsets[i]] != kPcxMaker) {
      report(where, "does not begin like a PCX image");
    }
  }
  return c;
}

}  // namespace zvmig::dcx

#endif  // ZVMIG_DOCSTORE_DCX_FORMAT_H_
