// The PCX page image (run-length encoded, version 5) the store's DCX documents are made of:
// a 128-byte header, then the picture's rows, plane by plane, encoded in runs. Little-endian.
//
//   offset  width  field
//   0       1      maker 0x0A
//   1       1      version (5)
//   2       1      encoding, 1 = run-length
//   3       1      bits per pixel
//   4..11   2 each image window: xmin, ymin, xmax, ymax
//   65      1      planes
//   66      2      bytes per line and plane (even)
//
// A byte with both top bits set is a run: its low 6 bits count how often the next byte
// stands; any other byte stands for itself. tools/zvmig/sample_pcx.h draws pages for the
// sample; EncodedImageLength is the reading that tells a whole page from one cut short.
#ifndef ZVMIG_DOCSTORE_PCX_FORMAT_H_
#define ZVMIG_DOCSTORE_PCX_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "base/coding.h"

namespace zvmig::pcx {

constexpr size_t kHeaderSize = 128;
constexpr size_t kManufacturerOffset = 0;  // 0x0A
constexpr uint8_t kManufacturer = 0x0A;
constexpr size_t kVersionOffset = 1;  // 5: version 3.0 and later, palette in the header
constexpr uint8_t kVersion = 5;
constexpr size_t kEncodingOffset = 2;  // 1: run-length encoded
constexpr uint8_t kEncodingRle = 1;
constexpr size_t kBitsPerPixelOffset = 3;
constexpr size_t kXMinOffset = 4;  // 16-bit each: the image window
constexpr size_t kYMinOffset = 6;
constexpr size_t kXMaxOffset = 8;
constexpr size_t kYMaxOffset = 10;
constexpr size_t kHorizontalDpiOffset = 12;
constexpr size_t kVerticalDpiOffset = 14;
constexpr size_t kPaletteOffset = 16;  // 16 RGB triples
constexpr size_t kPaletteSize = 48;
constexpr size_t kReservedOffset = 64;
constexpr size_t kPlanesOffset = 65;
constexpr size_t kBytesPerLineOffset = 66;  // 16-bit, even
constexpr size_t kPaletteInfoOffset = 68;   // 16-bit: 1 colour or black and white
constexpr size_t kScreenWidthOffset = 70;
constexpr size_t kScreenHeightOffset = 72;

constexpr uint8_t kRunFlag = 0xC0;  // a byte with both top bits is a run count (low 6 bits)
constexpr size_t kMaxRun = 63;

// The bytes the run-length encoded image at bytes takes, header included, when its size
// bytes hold the whole picture its header gives; 0 when they do not (cut short, or no
// run-length image header at all).
inline size_t EncodedImageLength(const uint8_t* bytes, size_t size) {
  if (size < kHeaderSize || bytes[kManufacturerOffset] != kManufacturer ||
      bytes[kEncodingOffset] != kEncodingRle) {
    return 0;
  }
  const uint16_t yMin = DecodeFixed16(bytes + kYMinOffset);
  const uint16_t yMax = DecodeFixed16(bytes + kYMaxOffset);
  if (yMax < yMin) return 0;
  const uint64_t wanted = uint64_t{bytes[kPlanesOffset]} *
                          DecodeFixed16(bytes + kBytesPerLineOffset) * (uint64_t{yMax} - yMin + 1);
  uint64_t decoded = 0;
  size_t at = kHeaderSize;
  while (decoded < wanted) {
    if (at >= size) return 0;
    const uint8_t b = bytes[at++];
    if ((b & kRunFlag) == kRunFlag) {
      if (at >= size) return 0;
      ++at;
      decoded += b & ~kRunFlag;
    } else {
      ++decoded;
    }
  }
  return at;
}

}  // namespace zvmig::pcx

#endif  // ZVMIG_DOCSTORE_PCX_FORMAT_H_
