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

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fixed_string.h"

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

// What the migration makes of a descriptor entry, by its kind byte and its resolved path:
// a nested descriptor read in its place, a page image (.PCX) collected for the document, a
// finished document (.DCX) copied to the document's name, or something passed over.
enum class PieceKind : uint8_t { kDescriptor, kPage, kDocument, kOther };

inline PieceKind ClassifyPiece(uint8_t kind, std::string_view resolvedPath) {
  if (kind == kKindDescriptor) return PieceKind::kDescriptor;
  if (resolvedPath.find(".PCX") != std::string_view::npos) return PieceKind::kPage;
  if (resolvedPath.find(".DCX") != std::string_view::npos) return PieceKind::kDocument;
  return PieceKind::kOther;
}

// The path a stored path of the old lists and descriptors stands for: from "\USER\" on under
// host/oldHome, otherwise beside the list file being migrated (listFile). Not cut to any
// length; the caller decides what a path too long for it means.
inline std::string StoredPathText(std::string_view stored, std::string_view host,
                                  std::string_view oldHome, std::string_view listFile) {
  constexpr std::string_view kUserPart = "\\USER\\";
  // Built in one string: this runs for every entry of every list and descriptor.
  std::string text;
  size_t user = stored.find(kUserPart);
  if (user != std::string_view::npos) {
    text.reserve(host.size() + 1 + oldHome.size() + (stored.size() - user));
    text.append(host).append("/").append(oldHome).append(stored.substr(user));
    return text;
  }
  size_t slash = listFile.rfind('/');
  if (slash != std::string_view::npos) {
    text.reserve(slash + 1 + stored.size());
    text.append(listFile.substr(0, slash)).append("/");
  }
  text.append(stored);
  return text;
}

// As StoredPathText, made in a fixed buffer (no memory asked for): false, and out left empty,
// when the path does not fit there.
template <size_t N>
bool StoredPathInto(std::string_view stored, std::string_view host, std::string_view oldHome,
                    std::string_view listFile, FixedString<N>* out) {
  constexpr std::string_view kUserPart = "\\USER\\";
  out->Clear();
  bool fits;
  size_t user = stored.find(kUserPart);
  if (user != std::string_view::npos) {
    fits = out->Append(host) && out->Append('/') && out->Append(oldHome) &&
           out->Append(stored.substr(user));
  } else {
    size_t slash = listFile.rfind('/');
    fits = (slash == std::string_view::npos ||
            (out->Append(listFile.substr(0, slash)) && out->Append('/'))) &&
           out->Append(stored);
  }
  if (!fits) out->Clear();
  return fits;
}

// Two descriptor paths name the same file when they differ only in case and in the kind of
// slash: how a descriptor that names itself again is told.
inline bool SameDescriptorFile(const char* a, const char* b) {
  // Folding keeps the length; paths of one length are most often the same bytes. Every entry
  // naming a descriptor is held against each one being read, so the C library answers these.
  const size_t length = std::strlen(a);
  if (std::strlen(b) != length) return false;
  if (std::memcmp(a, b, length) == 0) return true;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (*a == *b) continue;  // the same byte folds the same: most of two paths is
    char x = *a == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(*a)));
    char y = *b == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(*b)));
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace zvmig::descriptor

#endif  // ZVMIG_DOCSTORE_DESCRIPTOR_FORMAT_H_
