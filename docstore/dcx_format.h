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
#ifndef ZVMIG_DOCSTORE_DCX_FORMAT_H_
#define ZVMIG_DOCSTORE_DCX_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "base/coding.h"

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

// Pages in a header of size bytes: consecutive nonzero slots from byte 4 on, up to the first
// zero slot or the end of the bytes.
inline size_t CountPages(const uint8_t* header, size_t size) {
  size_t pages = 0;
  for (size_t at = kPageTableOffset; at + kSlotSize <= size; at += kSlotSize) {
    if (DecodeFixed32(header + at) == 0) break;
    ++pages;
  }
  return pages;
}

}  // namespace zvmig::dcx

#endif  // ZVMIG_DOCSTORE_DCX_FORMAT_H_
