// The value of the extended attribute user.DOSATTRIB, in which Samba keeps a file's DOS
// attributes, as the attribute bits it holds, and back.
//
// Forms (all little-endian):
// - Text: "0x" and hex digits, with or without a terminating zero byte.
// - Blob: the text (often empty) and its zero byte, a pad byte to an even offset, the 16-bit
//   version, the same number again (the version's tag), zero bytes to an offset divisible by
//   four, then the version's record, every field of which lies four-aligned from the record's
//   start. The attribute field of each record:
//     version 1: attribute at +0 (then ea size, size, allocation size, create and change time)
//     version 2: flags at +0, attribute at +4 (then ea size, sizes, three times and a name)
//     version 3: valid flags at +0, attribute at +4 (then ea size, sizes, create, change time)
//     version 4: valid flags at +0, attribute at +4, then the inode time and the create time
//     version 5: valid flags at +0, attribute at +4, then the create time
//   So Samba's own 24-byte version 5 value is: 00 00 | 05 00 | 05 00 00 00 | flags (4) |
//   attribute (4) | create time (8). Versions 1 to 3 carry the attribute as text in front too;
//   the record's field is what counts.
// Samba takes the attribute field whatever the valid flags say (bit 0x1 marks it valid; the
// flags decide only whether the create time is used), and so does this reader; a writer sets
// the bit.
#ifndef ZVMIG_PLATFORM_DOS_ATTRIBUTES_H_
#define ZVMIG_PLATFORM_DOS_ATTRIBUTES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zvmig {

// The DOS attribute bits the value carries for us: read-only, hidden, system, archive.
constexpr uint32_t kStoredDosBits = 0x01 | 0x02 | 0x04 | 0x20;

struct DosAttribValue {
  uint32_t attrib = 0;  // the whole attribute field (or the text's number)
  int version = 0;      // 0 for the text form, else the blob's version
};

// Parses a value: false when it is neither form (an unknown version, a record cut short,
// text that is not "0x" and hex digits).
bool ParseDosAttrib(std::string_view value, DosAttribValue* out);

// The value with its attribute bits in kStoredDosBits replaced by bits (others kept). A blob
// keeps its version, times and every other field; its text, if it has one, is rewritten to
// match, and the valid flag of the attribute is set. A text value becomes the new text.
// false when value does not parse.
bool ReplaceDosAttrib(std::string_view value, uint32_t bits, std::string* out);

// The text form this system writes where a file has no value yet: "0x" and lower-case hex
// digits, without a terminating zero (Samba reads it; see docs/configuration.md).
std::string DosAttribText(uint32_t attrib);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DOS_ATTRIBUTES_H_
