// A zero-terminated text in a buffer of fixed size, as the library's 128-byte paths, 20-byte
// names and 500-byte log entries are. It never grows past its buffer: an assignment or an
// append that would not fit leaves the text unchanged and answers false, so the caller can log
// the refusal and fail instead of cutting a path into another one.
#ifndef ZVMIG_COMMON_FIXED_STRING_H_
#define ZVMIG_COMMON_FIXED_STRING_H_

#include <cstddef>
#include <cstring>
#include <string_view>

namespace zvmig {

template <size_t N>
class FixedString {
  static_assert(N >= 1, "a buffer holds at least its terminator");

 public:
  static constexpr size_t kBufferSize = N;
  static constexpr size_t kMaxLength = N - 1;

  FixedString() { buf_[0] = '\0'; }
  // Texts longer than kMaxLength leave the string empty; use Assign to learn whether it fit.
  explicit FixedString(std::string_view text) : FixedString() { Assign(text); }

  // Replaces the text; false (text unchanged) when it does not fit.
  bool Assign(std::string_view text) {
    if (text.size() > kMaxLength) return false;
    std::memmove(buf_, text.data(), text.size());
    len_ = text.size();
    buf_[len_] = '\0';
    return true;
  }
  // Appends; false (text unchanged) when the result would not fit.
  bool Append(std::string_view text) {
    if (text.size() > kMaxLength - len_) return false;
    std::memmove(buf_ + len_, text.data(), text.size());
    len_ += text.size();
    buf_[len_] = '\0';
    return true;
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }
  // Stores the first kMaxLength characters at most; for values the description cuts on purpose
  // (INSTDEB keeps 19 characters). Returns false when something was left out.
  bool AssignPrefix(std::string_view text) {
    bool whole = text.size() <= kMaxLength;
    Assign(text.substr(0, whole ? text.size() : kMaxLength));
    return whole;
  }
  // Cuts the text back to n characters (no effect when it is shorter).
  void Truncate(size_t n) {
    if (n < len_) {
      len_ = n;
      buf_[len_] = '\0';
    }
  }
  void Clear() { Truncate(0); }

  // After the text was changed in place through data(), finds its end again.
  void Resync() {
    buf_[kMaxLength] = '\0';
    len_ = std::strlen(buf_);
  }

  const char* c_str() const { return buf_; }
  char* data() { return buf_; }
  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::string_view view() const { return std::string_view(buf_, len_); }
  operator std::string_view() const { return view(); }
  char& operator[](size_t i) { return buf_[i]; }
  char operator[](size_t i) const { return buf_[i]; }

 private:
  char buf_[N];
  size_t len_ = 0;
};

// The library's path buffer: 128 bytes, at most 127 characters.
using PathBuffer = FixedString<128>;

}  // namespace zvmig

#endif  // ZVMIG_COMMON_FIXED_STRING_H_
