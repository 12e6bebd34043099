// The bytes of a CAS event file (layout: docstore/event_file_format.h) for tests and the
// sample: a tag the library does not read, the two event values, zeros to size.
#ifndef ZVMIG_DOCSTORE_EVENT_FILE_BUILDER_H_
#define ZVMIG_DOCSTORE_EVENT_FILE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/coding.h"
#include "docstore/event_file_format.h"

namespace zvmig::event_file {

constexpr size_t kTagOffset = 0;   // not read by the library
constexpr uint16_t kTag = 0x4556;  // "VE"
constexpr size_t kBuiltSize = 16;

inline std::string BuildEventFile(uint16_t firstValue, uint16_t secondValue,
                                  size_t size = kBuiltSize) {
  std::string out(size < kMinimumSize ? kMinimumSize : size, '\0');
  EncodeFixed16(out.data() + kTagOffset, kTag);
  EncodeFixed16(out.data() + kSecondValueOffset, secondValue);
  EncodeFixed16(out.data() + kFirstValueOffset, firstValue);
  out.resize(size);
  return out;
}

}  // namespace zvmig::event_file

#endif  // ZVMIG_DOCSTORE_EVENT_FILE_BUILDER_H_
