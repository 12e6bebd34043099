// One needle sought in many places of a large text, bytes compared as they are (case matters,
// zero bytes are ordinary bytes). Nothing is prepared per search, so a search that starts again
// after every hit costs no more than one that runs on: where SSE2 is there, sixteen starting
// positions are tested at once by the needle's first and last bytes, and only the positions
// that pass both are compared whole.
#ifndef ZVMIG_BASE_BYTE_SEARCH_H_
#define ZVMIG_BASE_BYTE_SEARCH_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zvmig {

class ByteSearch {
 public:
  static constexpr size_t npos = std::string_view::npos;

  // The needle must outlive the search.
  explicit ByteSearch(std::string_view needle) : needle_(needle) {}

  // The first position at or after from where text (size bytes) holds the needle, or npos. An
  // empty needle is found at from (when from <= size).
  size_t Find(const char* text, size_t size, size_t from) const {
    const size_t m = needle_.size();
    if (from > size) return npos;
    if (m == 0) return from;
    if (size - from < m) return npos;
    const char* p = text + from;
    const char* const last = text + (size - m);  // the last position the needle fits at
    const char head = needle_.front();
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(head);
    const __m128i final = _mm_set1_epi8(needle_.back());
    // Sixteen positions p .. p + 15, all at or before last: the second load ends at
    // p + 15 + m - 1 <= last + m - 1, the text's last byte.
    while (last - p >= 15) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
      while (mask != 0) {
        const char* at = p + __builtin_ctz(mask);
        if (m <= 2 || std::memcmp(at + 1, needle_.data() + 1, m - 2) == 0) {
          return static_cast<size_t>(at - text);
        }
        mask &= mask - 1;
      }
      p += 16;
    }
#endif
    while (p <= last) {
      const void* hit = std::memchr(p, head, static_cast<size_t>(last - p) + 1);
      if (hit == nullptr) return npos;
      const char* at = static_cast<const char*>(hit);
      if (std::memcmp(at + 1, needle_.data() + 1, m - 1) == 0)
        return static_cast<size_t>(at - text);
      p = at + 1;
    }
    return npos;
  }

  size_t size() const {
    return needle_.size();
  }

 private:
  std::string_view needle_;
};

}  // namespace zvmig

#endif  // ZVMIG_BASE_BYTE_SEARCH_H_
