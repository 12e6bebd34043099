// The old installation's document descriptor: the file a list entry's document path names. It
// lists the pieces of one document: page images (.PCX), finished documents (.DCX) and further
// descriptors. Numbers are little-endian.
//
//   offset  width     field
//   0       135       header; only the 16-bit word at 32 is read: 1 gives entries of 83 bytes,
//                     any other value entries of 89 bytes
//   135     83 or 89  descriptor entries up to the end of the file (a trailing partial entry
//                     is ignored)
//
// Descriptor entry:
//   0       1         kind: 0 names a further descriptor, any other value a file
//   1       2         not read
//   3       rest      path, zero-terminated within the entry (or running to its end)
//
// Described in docs/formats/fax-lists-and-documents.md.
#ifndef ZVMIG_DOCSTORE_DESCRIPTOR_FORMAT_H_
#define ZVMIG_DOCSTORE_DESCRIPTOR_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zvmig::descriptor {

constexpr size_t kHeaderSize = 135;
constexpr size_t kEntryFormWordOffset = 32;
constexpr uint16_t kShortEntryForm = 1;
constexpr size_t kShortEntrySize = 83;
constexpr size_t kLongEntrySize = 89;
constexpr size_t kMaxEntrySize = kLongEntrySize;

constexpr size_t kKindOffset = 0;
constexpr uint8_t kKindDescriptor = 0;
constexpr size_t kUnreadOffset = 1;
constexpr size_t kPathOffset = 3;

constexpr size_t EntrySizeFor(uint16_t formWord) {
  return formWord == kShortEntryForm ? kShortEntrySize : kLongEntrySize;
}

// The stored path of an entry of entrySize bytes: up to its zero, never past the entry.
inline std::string_view EntryPath(const uint8_t* entry, size_t entrySize) {
  const char* p = reinterpret_cast<const char*>(entry + kPathOffset);
  size_t width = entrySize - kPathOffset;
  const void* zero = std::memchr(p, 0, width);
  return std::string_view(p, zero ? static_cast<const char*>(zero) - p : width);
}

}  // namespace zvmig::descriptor

#endif  // ZVMIG_DOCSTORE_DESCRIPTOR_FORMAT_H_
