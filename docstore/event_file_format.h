// The CAS event file of a transmit entry (docs/formats/fax-lists-and-documents.md, "Event
// file"): the list migration takes the entry's two event values from it. Only the words below
// are read; a shorter file leaves the entry's values as they are. ReadEventValues is the one
// reading; docstore/event_file_builder.h writes files for tests and the sample.
#ifndef ZVMIG_DOCSTORE_EVENT_FILE_FORMAT_H_
#define ZVMIG_DOCSTORE_EVENT_FILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/coding.h"
#include "common/format_problem.h"

namespace zvmig::event_file {

constexpr size_t kSecondValueOffset = 4;  // 16-bit, the entry's second event value
constexpr size_t kFirstValueOffset = 6;   // 16-bit, the entry's first event value
constexpr size_t kMinimumSize = kFirstValueOffset + 2;

struct EventValues {
  uint16_t first = 0;
  uint16_t second = 0;
};

// The two values of the file's bytes; false (and a problem, when problem is set) for a file
// too short to hold them, whose entry then keeps the values it has.
inline bool ReadEventValues(const uint8_t* bytes, size_t length, EventValues* out,
                            const ProblemSink& problem = {}) {
  if (length < kMinimumSize) {
    if (problem) {
      problem(FormatProblem{"",
                            std::to_string(length) + " bytes, fewer than the " +
                                std::to_string(kMinimumSize) + " that hold the event values",
                            ProblemAction::kPassesOver,
                            {}});
    }
    return false;
  }
  out->second = DecodeFixed16(bytes + kSecondValueOffset);
  out->first = DecodeFixed16(bytes + kFirstValueOffset);
  return true;
}

}  // namespace zvmig::event_file

#endif  // ZVMIG_DOCSTORE_EVENT_FILE_FORMAT_H_
