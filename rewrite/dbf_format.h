// The dBASE III table layout as the library reads and writes it: the client's KX tables and the
// document store tables share it. All numbers are little-endian (common/coding.h).
//
//   file header      32 bytes (below)
//   field descriptors 32 bytes each, in the order of the fields in the record
//   terminator       1 byte, 0x0D
//   records          record length bytes each, starting at the header length
//   end of file      1 byte, 0x1A, after the last record
//
// A record is the deletion flag (a blank for a live record, '*' for a deleted one) followed by
// the fields in descriptor order, each exactly its field length wide, without separators.
// Character fields are filled with trailing blanks; numeric fields hold right-aligned decimal
// digits with leading blanks.
//
// Described in docs/formats/dbase-tables.md.
// Its header rules are in rewrite/dbf_reader.h; rewrite/dbf_builder.h writes tables for the
// tests, the fuzz seeds, the benchmarks and the sample.
#ifndef ZVMIG_REWRITE_DBF_FORMAT_H_
#define ZVMIG_REWRITE_DBF_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace zvmig::dbf {

// File header.
constexpr size_t kVersionOffset = 0;        // 1 byte
constexpr uint8_t kVersionPlain = 0x03;     // table without memo file
constexpr uint8_t kVersionWithMemo = 0x83;  // table with memo file (the memo is not touched)
constexpr size_t kDateOffset = 1;           // 3 bytes: year (since 1900), month, day
constexpr size_t kDateWidth = 3;
constexpr size_t kRecordCountOffset = 4;    // unsigned 32-bit
constexpr size_t kHeaderLengthOffset = 8;   // unsigned 16-bit: header, descriptors, terminator
constexpr size_t kRecordLengthOffset = 10;  // unsigned 16-bit: deletion flag included
constexpr size_t kReservedOffset = 12;      // 20 bytes, copied as they are
constexpr size_t kReservedWidth = 20;
constexpr size_t kFileHeaderSize = 32;

// Field descriptors follow the file header.
constexpr size_t kFirstFieldOffset = 32;
constexpr size_t kFieldDescriptorSize = 32;
constexpr size_t kFieldNameOffset = 0;  // 11 bytes, ASCII, zero-filled
constexpr size_t kFieldNameWidth = 11;
constexpr size_t kFieldTypeOffset = 11;  // 1 byte
constexpr size_t kFieldReserved1Offset = 12;
constexpr size_t kFieldReserved1Width = 4;
constexpr size_t kFieldLengthOffset = 16;    // unsigned 8-bit
constexpr size_t kFieldDecimalsOffset = 17;  // unsigned 8-bit
constexpr size_t kFieldReserved2Offset = 18;
constexpr size_t kFieldReserved2Width = 14;

// Field types the library writes.
constexpr char kFieldCharacter = 'C';
constexpr char kFieldNumeric = 'N';
constexpr char kFieldDate = 'D';
constexpr char kFieldLogical = 'L';

constexpr uint8_t kHeaderTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;

// Records.
constexpr size_t kDeletionFlagOffset = 0;
constexpr size_t kFirstFieldInRecord = 1;
constexpr char kLiveRecord = ' ';
constexpr char kDeletedRecord = '*';

// The header length of a table with fields fields: header, descriptors and terminator.
constexpr size_t HeaderLengthFor(size_t fields) {
  return kFileHeaderSize + kFieldDescriptorSize * fields + 1;
}
// Offset of field descriptor i (0-based) in the file.
constexpr size_t FieldDescriptorOffset(size_t i) {
  return kFirstFieldOffset + kFieldDescriptorSize * i;
}
// The field count as a table is opened: (header length - 1) / 32 - 1. Negative for a header
// length below 33, which no table of this layout has.
constexpr int FieldCountOf(uint16_t headerLength) {
  return (static_cast<int>(headerLength) - 1) / static_cast<int>(kFieldDescriptorSize) - 1;
}

static_assert(HeaderLengthFor(4) == 161);
static_assert(FieldCountOf(HeaderLengthFor(4)) == 4);

}  // namespace zvmig::dbf

#endif  // ZVMIG_REWRITE_DBF_FORMAT_H_
