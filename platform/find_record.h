// The DOS find record (43 bytes, in a 44-byte area) filled by find first / find next:
// 21 bytes of search state, the attribute byte, the time and date of the last write, the size
// and the 8.3 name with its terminator.
#ifndef ZVMIG_PLATFORM_FIND_RECORD_H_
#define ZVMIG_PLATFORM_FIND_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/coding.h"

namespace zvmig {

namespace find_record {
constexpr size_t kReservedOffset = 0;  // 21 bytes: search state
constexpr size_t kReservedSize = 21;
constexpr size_t kAttribOffset = 21;  // 1 byte
constexpr size_t kTimeOffset = 22;    // 16-bit DOS time of the last write
constexpr size_t kDateOffset = 24;    // 16-bit DOS date of the last write
constexpr size_t kSizeOffset = 26;    // 32-bit size
constexpr size_t kNameOffset = 30;    // 13 bytes: 8.3 name and its terminator
constexpr size_t kNameSize = 13;
constexpr size_t kRecordSize = 43;
constexpr size_t kAreaSize = 44;
}  // namespace find_record

// DOS attribute bits.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

struct FindRecord {
  uint8_t bytes[find_record::kAreaSize] = {};

  uint8_t attrib() const { return bytes[find_record::kAttribOffset]; }
  uint32_t size() const { return DecodeFixed32(bytes + find_record::kSizeOffset); }
  // The zero-terminated 8.3 name (the platform always terminates it within its 13 bytes).
  const char* name() const {
    return reinterpret_cast<const char*>(bytes + find_record::kNameOffset);
  }
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_FIND_RECORD_H_
