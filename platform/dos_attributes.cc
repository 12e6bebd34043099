#include "platform/dos_attributes.h"

#include <cstddef>

#include "base/coding.h"

namespace zvmig {

namespace {

uint32_t Get16(std::string_view v, size_t at) {
  return DecodeFixed16(v.data() + at);
}
uint32_t Get32(std::string_view v, size_t at) {
  return DecodeFixed32(v.data() + at);
}
void Put16(std::string* s, uint32_t x) {
  char bytes[2];
  EncodeFixed16(bytes, static_cast<uint16_t>(x));
  s->append(bytes, sizeof bytes);
}
void Set32(std::string* s, size_t at, uint32_t x) {
  EncodeFixed32(s->data() + at, x);
}

// The fixed part of each version's record (index = version), and where its attribute lies.
constexpr size_t kRecordSize[] = {0, 40, 52, 44, 24, 16};
constexpr size_t AttribOffset(int version) {
  return version == 1 ? 0 : 4;
}
constexpr bool HasValidFlags(int version) {
  return version >= 3;
}
constexpr uint32_t kValidAttrib = 0x1;

bool ParseHexText(std::string_view text, uint32_t* out) {
  // A terminator, blanks or a line end after the digits are tolerated, as writers leave them.
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return false;
  }
  uint32_t v = 0;
  for (char c : text.substr(2)) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  *out = v;
  return true;
}

// Where a blob's parts lie.
struct Layout {
  std::string_view text;
  int version = 0;  // 0: the value is the text form
  size_t record = 0;
};

bool Locate(std::string_view value, Layout* l) {
  size_t nul = value.find('\0');
  if (nul == std::string_view::npos) {
    l->text = value;
    return true;
  }
  l->text = value.substr(0, nul);
  size_t at = nul + 1;
  if (at % 2 != 0) ++at;
  if (at >= value.size()) return true;  // the text and its terminator (and a pad byte)
  if (at + 4 > value.size()) return false;
  uint32_t version = Get16(value, at);
  if (version < 1 || version > 5 || Get16(value, at + 2) != version) return false;
  size_t record = (at + 4 + 3) / 4 * 4;
  if (record + kRecordSize[version] > value.size()) return false;
  l->version = static_cast<int>(version);
  l->record = record;
  return true;
}

}  // namespace

bool ParseDosAttrib(std::string_view value, DosAttribValue* out) {
  Layout l;
  if (!Locate(value, &l)) return false;
  if (l.version == 0) {
    uint32_t v;
    if (!ParseHexText(l.text, &v)) return false;
    *out = {v, 0};
    return true;
  }
  *out = {Get32(value, l.record + AttribOffset(l.version)), l.version};
  return true;
}

std::string DosAttribText(uint32_t attrib) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  bool digits = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    uint32_t d = (attrib >> shift) & 0xF;
    if (d == 0 && !digits && shift > 0) continue;
    digits = true;
    text += kDigits[d];
  }
  return text;
}

bool ReplaceDosAttrib(std::string_view value, uint32_t bits, std::string* out) {
  DosAttribValue old;
  Layout l;
  if (!ParseDosAttrib(value, &old) || !Locate(value, &l)) return false;
  const uint32_t attrib = (old.attrib & ~kStoredDosBits) | (bits & kStoredDosBits);
  if (l.version == 0) {
    *out = DosAttribText(attrib);
    return true;
  }
  // The record is moved whole to the four-aligned offset after the new text, so its own
  // alignment, and with it every field, stays where the version puts it.
  std::string blob = l.text.empty() ? std::string() : DosAttribText(attrib);
  blob.push_back('\0');
  if (blob.size() % 2 != 0) blob.push_back('\0');
  Put16(&blob, static_cast<uint32_t>(l.version));
  Put16(&blob, static_cast<uint32_t>(l.version));
  while (blob.size() % 4 != 0) blob.push_back('\0');
  const size_t record = blob.size();
  blob.append(value.substr(l.record));
  Set32(&blob, record + AttribOffset(l.version), attrib);
  if (HasValidFlags(l.version)) Set32(&blob, record, Get32(blob, record) | kValidAttrib);
  *out = std::move(blob);
  return true;
}

}  // namespace zvmig
