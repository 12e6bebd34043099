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
  explicit ByteSearch(std::string_view needle) : needle_(needle) {
#if defined(__SSE2__)
    if (!needle.empty()) {
      first_ = _mm_set1_epi8(needle.front());
      final_ = _mm_set1_epi8(needle.back());
    }
    if (needle.size() <= 16) {
      char head[16] = {};
      std::memcpy(head, needle.data(), needle.size());
      head_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head));
      // The bytes between the first and the last.
      middleMask_ = needle.size() > 2 ? ((1u << (needle.size() - 1)) - 1) & ~1u : 0;
    }
#endif
  }

  // The first position at or after from where text (size bytes) holds the needle, or npos. An
  // empty needle is found at from (when from <= size). No byte outside the text is read.
  [[gnu::always_inline]] size_t Find(const char* text, size_t size, size_t from) const {
    const size_t m = needle_.size();
    if (from > size) return npos;
    if (m == 0) return from;
    if (size - from < m) return npos;
    const char* p = text + from;
    const char* const last = text + (size - m);  // the last position the needle fits at
#if defined(__SSE2__)
    if (last - p >= 15) {
      // The sixteen positions at q whose bits are in keep: the second load ends at
      // q + 15 + m - 1 <= last + m - 1, the text's last byte.
      auto block = [&](const char* q, unsigned keep) -> const char* {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + m - 1));
        unsigned mask = keep & static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                                   _mm_cmpeq_epi8(a, first_), _mm_cmpeq_epi8(b, final_))));
        for (; mask != 0; mask &= mask - 1) {
          const char* at = q + __builtin_ctz(mask);
          if (m <= 16 && text + size - at >= 16) {
            // The whole needle at once, from a load that stays in the text.
            unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), head_)));
            if ((same & middleMask_) == middleMask_) return at;
          } else if (MiddleMatches(at)) {
            return at;
          }
        }
        return nullptr;
      };
      for (; last - p >= 15; p += 16) {
        if (const char* at = block(p, 0xFFFF)) return static_cast<size_t>(at - text);
      }
      if (p <= last) {
        // The positions left, in a block that ends at last and overlaps the ones tested.
        const char* q = last - 15;
        if (const char* at = block(q, (0xFFFFu << (p - q)) & 0xFFFF)) {
          return static_cast<size_t>(at - text);
        }
      }
      return npos;
    }
#endif
    for (; p <= last; ++p) {
      if (*p == needle_.front() && *(p + m - 1) == needle_.back() && MiddleMatches(p)) {
        return static_cast<size_t>(p - text);
      }
    }
    return npos;
  }

  size_t size() const {
    return needle_.size();
  }

 private:
  // Whether the bytes between the needle's first and last are those at at; the needles are
  // paths and short, so a loop does better than a call.
  bool MiddleMatches(const char* at) const {
    for (size_t k = 1; k + 1 < needle_.size(); ++k) {
      if (at[k] != needle_[k]) return false;
    }
    return true;
  }

  std::string_view needle_;
#if defined(__SSE2__)
  __m128i first_ = _mm_setzero_si128();
  __m128i final_ = _mm_setzero_si128();
  __m128i head_ = _mm_setzero_si128();  // the needle's first 16 bytes, zero-filled
  unsigned middleMask_ = 0;             // for a needle of up to 16 bytes
#endif
};

}  // namespace zvmig

#endif  // ZVMIG_BASE_BYTE_SEARCH_H_
