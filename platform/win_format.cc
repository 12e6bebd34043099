#include "platform/win_format.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zvmig {

namespace {

// Width and precision beyond this are taken as this: the 16-bit print never produced more
// than 1024 characters, and a format from a configuration file must not ask for gigabytes.
constexpr unsigned kMaxFieldWidth = 1024;

// Collects the output: stores what fits in the caller's buffer, counts everything.
class Sink {
 public:
  Sink(char* out, size_t size)
      : at_(out),
        room_(out != nullptr && size > 0 ? size - 1 : 0),
        terminated_(out != nullptr && size > 0) {}
  void Put(char c) {
    if (room_ != 0) {
      *at_++ = c;
      --room_;
    }
    ++length_;
  }
  void Put(const char* s, size_t n) {
    const size_t fits = n < room_ ? n : room_;
    if (fits != 0) {
      std::memcpy(at_, s, fits);
      at_ += fits;
      room_ -= fits;
    }
    length_ += n;
  }
  void Pad(char c, size_t n) {
    const size_t fits = n < room_ ? n : room_;
    if (fits != 0) {
      std::memset(at_, c, fits);
      at_ += fits;
      room_ -= fits;
    }
    length_ += n;
  }

  size_t Finish() {
    if (terminated_) *at_ = '\0';
    return length_;
  }

 private:
  char* at_;     // where the next stored character goes
  size_t room_;  // characters that can still be stored (the terminator has its own byte)
  bool terminated_;
  size_t length_ = 0;
};

struct Conversion {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  unsigned width = 0;
  bool hasPrecision = false;
  unsigned precision = 0;
  bool isLong = false;
};

unsigned ReadNumber(const char*& p) {
  unsigned n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<unsigned>(*p - '0');
    if (n > kMaxFieldWidth) n = kMaxFieldWidth;
    ++p;
  }
  return n;
}

// Writes body (with an optional sign or prefix kept in front of zero padding) in its field;
// the body begins with zeros '0' digits (a number's precision) before its bodyLen characters.
void PutField(Sink& sink, const Conversion& conv, const char* prefix, size_t zeros,
              const char* body, size_t bodyLen) {
  size_t prefixLen = std::strlen(prefix);
  size_t len = prefixLen + zeros + bodyLen;
  size_t pad = conv.width > len ? conv.width - len : 0;
  if (pad + prefixLen + zeros == 0) {
    // The body alone (a plain %s, a number without a field): most placeholders are.
    sink.Put(body, bodyLen);
    return;
  }
  if (conv.left) {
    sink.Put(prefix, prefixLen);
    sink.Pad('0', zeros);
    sink.Put(body, bodyLen);
    sink.Pad(' ', pad);
  } else if (conv.zero) {
    sink.Put(prefix, prefixLen);
    sink.Pad('0', pad + zeros);
    sink.Put(body, bodyLen);
  } else {
    sink.Pad(' ', pad);
    sink.Put(prefix, prefixLen);
    sink.Pad('0', zeros);
    sink.Put(body, bodyLen);
  }
}

void PutField(Sink& sink, const Conversion& conv, const char* prefix, const char* body,
              size_t bodyLen) {
  PutField(sink, conv, prefix, 0, body, bodyLen);
}

void PutNumber(Sink& sink, const Conversion& conv, char type, int64_t raw) {
  bool negative = false;
  uint64_t magnitude;
  if (type == 'd' || type == 'i') {
    int64_t v = conv.isLong ? static_cast<int32_t>(raw) : static_cast<int16_t>(raw);
    negative = v < 0;
    magnitude = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  } else {
    magnitude = conv.isLong ? static_cast<uint32_t>(raw) : static_cast<uint16_t>(raw);
  }
  unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
  const char* digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // The digits are made from the right end of body.
  char body[24];
  size_t start = sizeof body;
  do {
    body[--start] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const size_t r = sizeof body - start;
  // A precision asks for a least number of digits.
  const size_t zeros = conv.hasPrecision && conv.precision > r ? conv.precision - r : 0;
  const char* prefix = "";
  if (negative) {
    prefix = "-";
  } else if (conv.alternate && base == 16 && !(zeros + r == 1 && body[start] == '0')) {
    prefix = type == 'X' ? "0X" : "0x";
  }
  Conversion field = conv;
  if (conv.hasPrecision) field.zero = false;
  PutField(sink, field, prefix, zeros, body + start, r);
}

// Of text's n bytes, the index of the first one a visible text writes as \xNN (below 0x20, or
// DEL), or n. Every logged value is looked through, and most hold none: sixteen bytes at a
// time (the last sixteen of the text, overlapping bytes looked at already, or a short text
// padded with printable bytes).
size_t FirstControlByte(const char* text, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  uint64_t w[2];
  for (size_t i = 0; i < n; i += sizeof w) {
    // The block looked at begins at text + at.
    size_t at = i;
    if (n - i >= sizeof w) {
      std::memcpy(w, text + i, sizeof w);
    } else if (n >= sizeof w) {
      at = n - sizeof w;
      std::memcpy(w, text + at, sizeof w);
    } else {
      std::memset(w, 'A', sizeof w);
      std::memcpy(w, text, n);
    }
    // A byte below 0x20 leaves its high bit set in word - 0x20.., one that was not set in word;
    // a DEL byte becomes zero once xor-ed with 0x7F.., and then the same below 1. A borrow may
    // mark bytes after a marked one as well, never one before it.
    const uint64_t d0 = w[0] ^ 0x7F * kOnes;
    const uint64_t d1 = w[1] ^ 0x7F * kOnes;
    const uint64_t b0 = (((w[0] - 0x20 * kOnes) & ~w[0]) | ((d0 - kOnes) & ~d0)) & kHighs;
    const uint64_t b1 = (((w[1] - 0x20 * kOnes) & ~w[1]) | ((d1 - kOnes) & ~d1)) & kHighs;
    if ((b0 | b1) == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      // The first marked byte is the lowest one marked (bytes before at are printable).
      return at + static_cast<size_t>(b0 != 0 ? __builtin_ctzll(b0) : 64 + __builtin_ctzll(b1)) / 8;
    } else {
      for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return i;
      }
    }
  }
  return n;
}

constexpr size_t kWhole = static_cast<size_t>(-1);

// Puts the first limit characters of text's visible form (each control byte as \xNN, which a
// small limit may cut), or all of it for kWhole.
void PutVisible(Sink& sink, const char* text, size_t limit) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (limit != 0) {
    const size_t run = FirstControlByte(p, static_cast<size_t>(end - p));
    if (run >= limit) {
      sink.Put(p, limit);
      return;
    }
    sink.Put(p, run);
    limit -= run;
    p += run;
    if (p == end) return;
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    const size_t n = limit < sizeof escape ? limit : sizeof escape;
    sink.Put(escape, n);
    limit -= n;
  }
}

// The length of text's visible form.
size_t VisibleLength(const char* text) {
  size_t n = 0;
  const char* end = text + std::strlen(text);
  for (const char* p = text;;) {
    const size_t run = FirstControlByte(p, static_cast<size_t>(end - p));
    n += run;
    p += run;
    if (p == end) return n;
    n += 4;
    ++p;
  }
}

const char* TextOf(const FmtArg& a) {
  return a.isText && a.text != nullptr ? a.text : "(null)";
}

// A %s placeholder with its flags, width and precision.
template <bool kVisible>
void PutText(Sink& sink, const Conversion& conv, const char* text) {
  if (!kVisible) {
    size_t len = std::strlen(text);
    if (conv.hasPrecision && conv.precision < len) len = conv.precision;
    PutField(sink, conv, "", text, len);
    return;
  }
  if (conv.width == 0 && !conv.hasPrecision) {
    PutVisible(sink, text, kWhole);
    return;
  }
  // The field is laid out as PutField lays out a body of the visible form's length.
  size_t len = VisibleLength(text);
  if (conv.hasPrecision && conv.precision < len) len = conv.precision;
  const size_t pad = conv.width > len ? conv.width - len : 0;
  if (conv.left) {
    PutVisible(sink, text, len);
    sink.Pad(' ', pad);
    return;
  }
  sink.Pad(conv.zero ? '0' : ' ', pad);
  PutVisible(sink, text, len);
}

template <bool kVisible>
size_t Format(char* out, size_t size, const char* format, const FmtArg* args, size_t count) {
  Sink sink(out, size);
  size_t next = 0;
  const FmtArg none(0);
  auto take = [&]() -> const FmtArg& { return next < count ? args[next++] : none; };
  for (const char* p = format == nullptr ? "" : format; *p != '\0';) {
    if (*p != '%') {
      // The text up to the next placeholder, at once.
      const char* next = std::strchr(p, '%');
      size_t n = next != nullptr ? static_cast<size_t>(next - p) : std::strlen(p);
      sink.Put(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    if (*p == 's') {
      // A plain %s, the placeholder most prints have: no field to read.
      const char* text = TextOf(take());
      if (kVisible) {
        PutVisible(sink, text, kWhole);
      } else {
        sink.Put(text, std::strlen(text));
      }
      ++p;
      continue;
    }
    if (*p == '%') {
      sink.Put('%');
      ++p;
      continue;
    }
    Conversion conv;
    for (;; ++p) {
      if (*p == '-') {
        conv.left = true;
      } else if (*p == '0') {
        conv.zero = true;
      } else if (*p == '#') {
        conv.alternate = true;
      } else {
        break;
      }
    }
    conv.width = ReadNumber(p);
    if (*p == '.') {
      ++p;
      conv.hasPrecision = true;
      conv.precision = ReadNumber(p);
    }
    if (*p == 'l' || *p == 'L') {
      conv.isLong = true;
      ++p;
    } else if (*p == 'h' || *p == 'H') {
      ++p;  // the 16-bit forms are the default already
    }
    char type = *p;
    switch (type) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        const FmtArg& a = take();
        PutNumber(sink, conv, type, a.isText ? 0 : a.number);
        ++p;
        break;
      }
      case 's':
        PutText<kVisible>(sink, conv, TextOf(take()));
        ++p;
        break;
      case 'c': {
        const FmtArg& a = take();
        char c = a.isText ? '\0' : static_cast<char>(a.number & 0xFF);
        // A zero character would end the text early; it prints as nothing but its padding.
        PutField(sink, conv, "", &c, c == '\0' ? 0 : 1);
        ++p;
        break;
      }
      default:
        // Not a placeholder this print knows: printed as written. A '%' at the very end of
        // the format prints as itself.
        if (type != '\0') ++p;
        sink.Put(start, static_cast<size_t>(p - start));
        break;
    }
  }
  return sink.Finish();
}

}  // namespace

size_t WinFormatV(char* out, size_t size, const char* format, const FmtArg* args, size_t count) {
  return Format<false>(out, size, format, args, count);
}

size_t WinFormatVisibleV(char* out, size_t size, const char* format, const FmtArg* args,
                         size_t count) {
  return Format<true>(out, size, format, args, count);
}

std::string WinFormatString(const char* format, const FmtArg* args, size_t count) {
  // Most texts fit a line: formatted once there; a longer one is measured, then formatted.
  char line[512];
  size_t len = WinFormatV(line, sizeof line, format, args, count);
  if (len < sizeof line) return std::string(line, len);
  std::string text(len, '\0');
  WinFormatV(text.data(), len + 1, format, args, count);
  return text;
}

namespace {
unsigned char AnsiUpperChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A:  // s with caron
    case 0x9C:  // oe ligature
    case 0x9E:  // z with caron
      return static_cast<unsigned char>(c - 0x10);
    case 0xFF:  // y with diaeresis
      return 0x9F;
    default:
      return c;
  }
}
}  // namespace

char* AnsiUpper(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(*p)));
  }
  return text;
}

void AnsiUpper(std::string& text) {
  for (char& c : text) c = static_cast<char>(AnsiUpperChar(static_cast<unsigned char>(c)));
}

}  // namespace zvmig
