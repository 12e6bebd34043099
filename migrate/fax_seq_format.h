// The event-handle allocation file FAX.SEQ in the new installation's CONTROL directory: two
// signature words and a bitmap of the event handles in use. Little-endian (common/coding.h).
//
//   offset 0     2 bytes  first signature word, 0x5110
//   offset 2     2 bytes  second signature word, 0x0484
//   offset 4  4096 bytes  bitmap: bit b (0 = least significant) of bitmap byte i stands for
//                         event handle 8 * i + b; a set bit means the handle is in use
//
// Bitmap byte 0 is never handed out from, so handles 0 to 7 are never allocated.
//
// Described in docs/formats/fax-seq.md.
#ifndef ZVMIG_MIGRATE_FAX_SEQ_FORMAT_H_
#define ZVMIG_MIGRATE_FAX_SEQ_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "base/coding.h"

namespace zvmig::fax_seq {

constexpr size_t kSignature1Offset = 0;
constexpr uint16_t kSignature1 = 0x5110;
constexpr size_t kSignature2Offset = 2;
constexpr uint16_t kSignature2 = 0x0484;
constexpr size_t kBitmapOffset = 4;
constexpr size_t kBitmapSize = 4096;
constexpr size_t kFileSize = kBitmapOffset + kBitmapSize;  // 4100

constexpr size_t kFirstAllocatableByte = 1;
constexpr int kFirstHandle = 8;
constexpr int kLastHandle = 8 * static_cast<int>(kBitmapSize) - 1;  // 32767

// The bitmap byte and bit of an event handle.
constexpr size_t BitmapByteOf(int handle) {
  return static_cast<size_t>(handle) / 8;
}
constexpr int BitOf(int handle) {
  return handle % 8;
}

// The file of size bytes begins with both signature words.
inline bool SignatureOk(const uint8_t* bytes, size_t size) {
  return size >= kBitmapOffset && DecodeFixed16(bytes + kSignature1Offset) == kSignature1 &&
         DecodeFixed16(bytes + kSignature2Offset) == kSignature2;
}

// Handles the bitmap of a file of size bytes can tell of: those of its whole bitmap bytes.
inline int HandlesHeld(size_t size) {
  if (size <= kBitmapOffset) return 0;
  size_t bytes = size - kBitmapOffset < kBitmapSize ? size - kBitmapOffset : kBitmapSize;
  return static_cast<int>(bytes) * 8;
}

// Whether the file's bitmap marks handle as in use; false for a handle past its end.
inline bool HandleInUse(const uint8_t* bytes, size_t size, int handle) {
  if (handle < 0 || handle >= HandlesHeld(size)) return false;
  return (bytes[kBitmapOffset + BitmapByteOf(handle)] >> BitOf(handle)) & 1;
}

static_assert(kFileSize == 4100);
static_assert(kLastHandle == 32767);

}  // namespace zvmig::fax_seq

#endif  // ZVMIG_MIGRATE_FAX_SEQ_FORMAT_H_
