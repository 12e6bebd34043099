// The old installation's transmit and receive lists (TRANSMIT.FXL, RECEIVE.FXL): a 113-byte
// header, a gap whose length the header gives, then 286-byte entries up to the end of the file
// (a trailing partial entry is ignored). Numbers are little-endian.
//
//   offset  width  field
//   0       113    header; only the signed 16-bit word at 111 is read: the number of bytes
//                  between the header and the first entry
//   113+gap 286    FaxListEntry records, one after the other
//
// Described in docs/formats/fax-lists-and-documents.md.
#ifndef ZVMIG_DOCSTORE_FAX_LIST_FORMAT_H_
#define ZVMIG_DOCSTORE_FAX_LIST_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/coding.h"

namespace zvmig {

namespace fax_list {

constexpr size_t kHeaderSize = 113;
constexpr size_t kGapWordOffset = 111;  // signed 16-bit, counted from the end of the header

// FaxListEntry, 286 bytes. Texts are zero-terminated within their slot when they are shorter
// than it; a text that fills its slot ends at the slot's end.
constexpr size_t kEntrySize = 286;
constexpr size_t kInUseOffset = 0;   // 16-bit; 0 marks an empty slot
constexpr size_t kOptionOffset = 2;  // 16-bit; 1 gives "1" in the list record
constexpr size_t kFirstTextOffset = 4;
constexpr size_t kFirstTextWidth = 30;
constexpr size_t kSecondTextOffset = 34;
constexpr size_t kSecondTextWidth = 30;
constexpr size_t kThirdTextOffset = 64;
constexpr size_t kThirdTextWidth = 50;
constexpr size_t kDescriptionOffset = 114;
constexpr size_t kDescriptionWidth = 80;
constexpr size_t kFirstEventOffset = 194;    // unsigned 16-bit
constexpr size_t kSecondEventOffset = 196;   // unsigned 16-bit
constexpr size_t kPageCountOffset = 198;     // unsigned 16-bit
constexpr size_t kDocumentPathOffset = 200;  // where the document's descriptor lies
constexpr size_t kDocumentPathWidth = 80;
constexpr size_t kStatusOffset = 280;          // signed 16-bit
constexpr size_t kUnreadOffset = 282;          // 2 bytes, not read
constexpr size_t kCasEventHandleOffset = 284;  // 16-bit

static_assert(kCasEventHandleOffset + 2 == kEntrySize);

// Where the entries of a list file of size bytes lie, as the list migration reads them.
struct ListLayout {
  bool headerRead = false;     // the whole header is there (otherwise no entry is read)
  int16_t gap = 0;             // the header's gap word
  int64_t firstEntry = 0;      // offset of the first entry
  bool entriesInside = false;  // the first entry begins within the file (not before its start)
  size_t entries = 0;          // whole entries from there on
  size_t trailing = 0;         // bytes after the last whole entry (ignored)
};

inline ListLayout ReadListLayout(const uint8_t* bytes, size_t size) {
  ListLayout l;
  if (size < kHeaderSize) return l;
  l.headerRead = true;
  l.gap = static_cast<int16_t>(DecodeFixed16(bytes + kGapWordOffset));
  l.firstEntry = static_cast<int64_t>(kHeaderSize) + l.gap;
  if (l.firstEntry < 0 || static_cast<uint64_t>(l.firstEntry) > size) return l;
  l.entriesInside = true;
  const size_t after = size - static_cast<size_t>(l.firstEntry);
  l.entries = after / kEntrySize;
  l.trailing = after % kEntrySize;
  return l;
}

// Offset of entry index (0-based) of a list laid out as l.
inline size_t EntryOffset(const ListLayout& l, size_t index) {
  return static_cast<size_t>(l.firstEntry) + index * kEntrySize;
}

}  // namespace fax_list

// One entry of an old list, held as its 286 bytes. The list migration changes the event values
// and the page count in memory before the store's records are built from it; the old list file
// itself is never written.
class FaxListEntry {
 public:
  static constexpr size_t kSize = fax_list::kEntrySize;

  FaxListEntry() { std::memset(bytes_, 0, sizeof bytes_); }

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }

  uint16_t inUse() const { return Word(fax_list::kInUseOffset); }
  uint16_t option() const { return Word(fax_list::kOptionOffset); }
  std::string_view firstText() const {
    return Text(fax_list::kFirstTextOffset, fax_list::kFirstTextWidth);
  }
  std::string_view secondText() const {
    return Text(fax_list::kSecondTextOffset, fax_list::kSecondTextWidth);
  }
  std::string_view thirdText() const {
    return Text(fax_list::kThirdTextOffset, fax_list::kThirdTextWidth);
  }
  std::string_view description() const {
    return Text(fax_list::kDescriptionOffset, fax_list::kDescriptionWidth);
  }
  uint16_t firstEvent() const { return Word(fax_list::kFirstEventOffset); }
  uint16_t secondEvent() const { return Word(fax_list::kSecondEventOffset); }
  uint16_t pageCount() const { return Word(fax_list::kPageCountOffset); }
  std::string_view documentPath() const {
    return Text(fax_list::kDocumentPathOffset, fax_list::kDocumentPathWidth);
  }
  int16_t status() const { return static_cast<int16_t>(Word(fax_list::kStatusOffset)); }
  uint16_t casEventHandle() const { return Word(fax_list::kCasEventHandleOffset); }

  void setFirstEvent(uint16_t v) { SetWord(fax_list::kFirstEventOffset, v); }
  void setSecondEvent(uint16_t v) { SetWord(fax_list::kSecondEventOffset, v); }
  void setPageCount(uint16_t v) { SetWord(fax_list::kPageCountOffset, v); }

 private:
  uint16_t Word(size_t offset) const { return DecodeFixed16(bytes_ + offset); }
  void SetWord(size_t offset, uint16_t v) { EncodeFixed16(bytes_ + offset, v); }
  std::string_view Text(size_t offset, size_t width) const {
    const char* p = reinterpret_cast<const char*>(bytes_ + offset);
    const void* zero = std::memchr(p, 0, width);
    return std::string_view(p, zero ? static_cast<const char*>(zero) - p : width);
  }

  uint8_t bytes_[kSize];
};

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_FAX_LIST_FORMAT_H_
