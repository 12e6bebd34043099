// The fax driver configuration: a plain sequence of 256-byte records without a header. Only
// the script key of a record is ever changed; every other byte is copied as it is.
//
//   offset  85   1 byte   nonzero: the record's script key is looked up in the map file
//   offset 189  67 bytes  script key: zero-terminated text, to the end of the record
//
// The map file is a profile (INI) file whose section SCRIPT_CONVERT maps old keys to new ones
// (old=new); values are used up to 19 characters.
//
// Described in docs/formats/driver-configuration.md.
#ifndef ZVMIG_DRVCFG_DRVCFG_FORMAT_H_
#define ZVMIG_DRVCFG_DRVCFG_FORMAT_H_

#include <cstddef>

namespace zvmig::drvcfg {

constexpr size_t kRecordSize = 256;
constexpr size_t kLookupFlagOffset = 85;
constexpr size_t kScriptKeyOffset = 189;
constexpr size_t kScriptKeyWidth = kRecordSize - kScriptKeyOffset;  // 67

constexpr const char* kMapSection = "SCRIPT_CONVERT";
constexpr int kMapValueSize = 20;  // profile result buffer: at most 19 characters

static_assert(kScriptKeyWidth == 67);
static_assert(kMapValueSize <= static_cast<int>(kScriptKeyWidth));

}  // namespace zvmig::drvcfg

#endif  // ZVMIG_DRVCFG_DRVCFG_FORMAT_H_
