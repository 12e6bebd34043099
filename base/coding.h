// Little-endian fixed-width numbers in byte buffers. Every file format of the library stores
// its numbers this way; readers pass a position they have checked against the buffer's length.
#ifndef ZVMIG_BASE_CODING_H_
#define ZVMIG_BASE_CODING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zvmig {

inline void EncodeFixed16(uint8_t* dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(uint8_t* dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
  dst[2] = static_cast<uint8_t>(value >> 16);
  dst[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t DecodeFixed16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

// Overloads for char buffers, which most of the library's records are.
inline void EncodeFixed16(char* dst, uint16_t v) {
  EncodeFixed16(reinterpret_cast<uint8_t*>(dst), v);
}
inline void EncodeFixed32(char* dst, uint32_t v) {
  EncodeFixed32(reinterpret_cast<uint8_t*>(dst), v);
}
inline uint16_t DecodeFixed16(const char* src) {
  return DecodeFixed16(reinterpret_cast<const uint8_t*>(src));
}
inline uint32_t DecodeFixed32(const char* src) {
  return DecodeFixed32(reinterpret_cast<const uint8_t*>(src));
}

// The zero-terminated text at offset within width bytes and within the size bytes of a file;
// *terminated tells whether a zero ended it inside that room.
inline std::string DecodeFieldText(const uint8_t* bytes, size_t size, size_t offset, size_t width,
                                   bool* terminated) {
  *terminated = false;
  if (offset >= size) return "";
  const size_t room = width < size - offset ? width : size - offset;
  const char* p = reinterpret_cast<const char*>(bytes + offset);
  const size_t n = strnlen(p, room);
  *terminated = n < room;
  return std::string(p, n);
}

}  // namespace zvmig

#endif  // ZVMIG_BASE_CODING_H_
