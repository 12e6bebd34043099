// The destination of a conversion: created, written as the entries are converted, and removed
// again when the conversion fails, so that a half-written file never stands where the new
// installation expects a converted one.
#ifndef ZVMIG_FAXDB_DB_OUTPUT_H_
#define ZVMIG_FAXDB_DB_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvmig {

// Creates dst: write only, created when missing, truncated, binary, others denied writing,
// created writable. A handle, or -1 with the last-error code set.
int CreateDestination(const char* dst);

// True when all n bytes were written.
bool WriteAll(int fd, const void* bytes, size_t n);
inline bool WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, text.data(), text.size());
}

// Closes fd; a close that fails turns a status of 0 into the report of a failed write of dst.
// When the status is then not 0, removes dst and logs that it did. Returns the status.
int16_t FinishDestination(int fd, const char* dst, int16_t status);

// At most the first 60 characters of n bytes at p, for log lines about an entry.
std::string Excerpt(const char* p, size_t n);

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_DB_OUTPUT_H_
