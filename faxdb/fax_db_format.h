// The fax directory databases and the host's conversion record, as the conversion reads and
// writes them (docs/formats/directory-databases.md). All 16-bit words are little-endian
// (common/coding.h). faxdb/fax_db_reader.h reads them, faxdb/fax_db_builder.h writes test and
// sample files.
//
// Both database kinds begin with the same 16-byte header:
//
//   offset 0   2 bytes  signature 0xE3E4 (bytes E4 E3)
//   offset 2   2 bytes  version, signed: below 3 entries name users by login name, from 3 on
//                       by the hexadecimal text of the old mail directory identifier
//   offset 4   2 bytes  .EMA: entry count; fax.ird: member count (signed)
//   offset 6   2 bytes  fax.ird: group count (signed); .EMA: part of the rest, kept
//   offset 8   8 bytes  .EMA: kept; fax.ird: byte 8 kept, bytes 9 to 15 written as zeros
//
// .EMA: text lines from offset 16, each ended by a line feed. The first character of a line is
// a marker ('*' a dead entry, anything else a live one); the rest of a live line is a comma
// separated list whose first field names the user. A line that begins with a zero byte ends
// the entries.
//
// fax.ird: the member entries from offset 16, then the group entries:
//
//   member  tag 0xFE, name length A (0-21), identifier length B (0-49), name, identifier
//   group   tag 0xB2, first text length A (0-127), second text length B, member count N
//           (16-bit), first text, second text, N member numbers (16-bit positions in the
//           member list, the first member being 0)
#ifndef ZVMIG_FAXDB_FAX_DB_FORMAT_H_
#define ZVMIG_FAXDB_FAX_DB_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/coding.h"
#include "zvmig/zvmig.h"

namespace zvmig::faxdb {

// Header, shared by both kinds.
constexpr uint16_t kSignature = 0xE3E4;
constexpr size_t kSignatureOffset = 0;
constexpr size_t kVersionOffset = 2;
constexpr size_t kCountOffset = 4;        // .EMA entries, fax.ird members
constexpr size_t kGroupCountOffset = 6;   // fax.ird only
constexpr size_t kEmaKeptRestOffset = 6;  // .EMA: the rest of the header, carried over
constexpr size_t kIrdKeptByteOffset = 8;
constexpr size_t kIrdClearedOffset = 9;
constexpr size_t kIrdClearedWidth = 7;
constexpr size_t kHeaderSize = 16;
constexpr int16_t kConvertedVersion = 3;
// Files below this version name their users by login name.
constexpr int16_t kFirstMailDirIdVersion = 3;

// .EMA lines.
constexpr char kEmaDeadMarker = '*';
constexpr char kEmaLiveMarker = ' ';
constexpr char kEmaFieldSeparator = ',';
constexpr char kEmaLineEnd = '\n';
constexpr size_t kEmaMaxLine = 399;  // characters of a written line, line feed included
constexpr size_t kEmaMaxWho = 49;    // field 1, the user identifier text
constexpr size_t kEmaMaxRep = 49;    // supUser up to its first '.'
constexpr const char* kEmaSupervisorField2 = "57";

// fax.ird member entry.
constexpr uint8_t kMemberTag = 0xFE;
constexpr size_t kMemberTagOffset = 0;
constexpr size_t kMemberNameLengthOffset = 1;
constexpr size_t kMemberIdLengthOffset = 2;
constexpr size_t kMemberFixedSize = 3;  // the name follows, then the identifier
constexpr size_t kMemberMaxName = 21;
constexpr size_t kMemberMaxId = 49;

// fax.ird group entry.
constexpr uint8_t kGroupTag = 0xB2;
constexpr size_t kGroupTagOffset = 0;
constexpr size_t kGroupFirstLengthOffset = 1;
constexpr size_t kGroupSecondLengthOffset = 2;
constexpr size_t kGroupCountFieldOffset = 3;  // 16-bit N
constexpr size_t kGroupFixedSize = 5;         // the two texts follow, then 2N bytes
constexpr size_t kGroupMaxFirst = 127;
constexpr size_t kGroupNumberSize = 2;

// The loaded source: its length is a signed 16-bit count, so 32,766 bytes at most (the block
// holds one more byte, the terminator behind the data).
constexpr uint32_t kMaxSourceLength = 32766;

// The host's conversion record. The library only reads it.
constexpr size_t kRecFaxIdOffset = ZVMIG_REC_FAXID_OFFSET;      // uint32
constexpr size_t kRecNNdsIdOffset = ZVMIG_REC_NNDSID_OFFSET;    // uint32
constexpr size_t kRecFaxNameOffset = ZVMIG_REC_FAXNAME_OFFSET;  // text
constexpr size_t kRecFaxNameWidth = ZVMIG_REC_SUPUSER_OFFSET - ZVMIG_REC_FAXNAME_OFFSET;
constexpr size_t kRecSupUserOffset = ZVMIG_REC_SUPUSER_OFFSET;  // text
constexpr size_t kRecSupUserWidth = ZVMIG_REC_REPFLAG_OFFSET - ZVMIG_REC_SUPUSER_OFFSET;
constexpr size_t kRecRepFlagOffset = ZVMIG_REC_REPFLAG_OFFSET;  // 16-bit
constexpr size_t kRecSize = ZVMIG_REC_SIZE;
// A directory-services identifier meaning "none"; as nNdsID it asks for a plain copy.
constexpr uint32_t kNoDirectoryServices = 0xFFFFFFFF;

inline uint32_t RecordFaxId(const uint8_t* rec) {
  return DecodeFixed32(rec + kRecFaxIdOffset);
}
inline uint32_t RecordNNdsId(const uint8_t* rec) {
  return DecodeFixed32(rec + kRecNNdsIdOffset);
}
inline int16_t RecordRepFlag(const uint8_t* rec) {
  return static_cast<int16_t>(DecodeFixed16(rec + kRecRepFlagOffset));
}
// A text field of the record, up to its terminator and never past the field's width.
inline std::string RecordText(const uint8_t* rec, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(rec + offset);
  return std::string(p, strnlen(p, width));
}
inline std::string RecordFaxName(const uint8_t* rec) {
  return RecordText(rec, kRecFaxNameOffset, kRecFaxNameWidth);
}
inline std::string RecordSupUser(const uint8_t* rec) {
  return RecordText(rec, kRecSupUserOffset, kRecSupUserWidth);
}

}  // namespace zvmig::faxdb

#endif  // ZVMIG_FAXDB_FAX_DB_FORMAT_H_
