// The Windows formatted print, rebuilt: the placeholders of the 16-bit wsprintf, bounded by the
// caller's buffer. %d, %i, %u, %x and %X take 16-bit values (so -7 with %X prints FFF9); with the
// l modifier (%ld, %lu, %lx, %lX) they take 32-bit values; %s takes a text (a null text prints
// "(null)"), %c a character, %% a percent sign. Flags '-' and '0', a width and, for %s, a precision
// are honoured. A placeholder without a value prints as 0 or an empty text.
#ifndef ZVMIG_PLATFORM_WIN_FORMAT_H_
#define ZVMIG_PLATFORM_WIN_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace zvmig {

// One value for a placeholder: any integer, or a text.
struct FmtArg {
  bool isText;
  int64_t number;
  const char* text;

  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  FmtArg(T value) : isText(false), number(static_cast<int64_t>(value)), text(nullptr) {}
  FmtArg(const char* value) : isText(true), number(0), text(value) {}
  FmtArg(char* value) : isText(true), number(0), text(value) {}
};

// Formats into out (size bytes, always zero-terminated when size > 0). Returns the length of the
// whole formatted text, as if the buffer were unbounded, so a result >= size means the text was
// cut to size - 1 characters.
size_t WinFormatV(char* out, size_t size, const char* format, const FmtArg* args, size_t count);

// As WinFormatV, with the control bytes of every text value (bytes below 0x20, and DEL) written
// as \xNN, so that a value from a file or a path cannot break the text into lines of its own;
// the format's own bytes stay as they are. Width and precision count the characters of the
// written form, as if each value had been escaped before the print.
size_t WinFormatVisibleV(char* out, size_t size, const char* format, const FmtArg* args,
                         size_t count);

// The whole formatted text, unbounded.
std::string WinFormatString(const char* format, const FmtArg* args, size_t count);

template <class... A>
size_t WinFormat(char* out, size_t size, const char* format, const A&... values) {
  const FmtArg args[] = {FmtArg(values)..., FmtArg(0)};
  return WinFormatV(out, size, format, args, sizeof...(A));
}

template <class... A>
std::string WinFormatText(const char* format, const A&... values) {
  const FmtArg args[] = {FmtArg(values)..., FmtArg(0)};
  return WinFormatString(format, args, sizeof...(A));
}

// In-place upper-casing over the Windows-1252 character set (AnsiUpper): a-z, and the accented
// letters 0xE0-0xFE except 0xF7, with 0x9A, 0x9C, 0x9E and 0xFF mapped to their capitals.
char* AnsiUpper(char* text);
void AnsiUpper(std::string& text);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_WIN_FORMAT_H_
