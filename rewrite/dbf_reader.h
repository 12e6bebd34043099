// The rules by which the library reads a dBASE III table (layout: rewrite/dbf_format.h,
// described in docs/formats/dbase-tables.md). OpenDbfTable and the table rewrite test headers
// with the predicates here; `zvmig show` reads whole files with ReadTable, which applies the
// rewrite's rules and reports each problem with what the rewrite does about it.
#ifndef ZVMIG_REWRITE_DBF_READER_H_
#define ZVMIG_REWRITE_DBF_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/coding.h"
#include "common/format_problem.h"
#include "rewrite/dbf_format.h"

namespace zvmig::dbf {

// The version bytes of the tables the library opens.
constexpr bool VersionKnown(uint8_t version) {
  return version == kVersionPlain || version == kVersionWithMemo;
}
// A header length that holds the file header and its terminator.
constexpr bool HeaderLengthHoldsHeader(uint16_t headerLength) {
  return headerLength >= HeaderLengthFor(0);
}
// Records of length 0 hold nothing; a table that counts some cannot be read.
constexpr bool RecordLengthHoldsRecords(uint16_t recordLength, uint32_t records) {
  return recordLength != 0 || records == 0;
}

inline std::string HexByte(uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 0xF];
}

struct TableHeader {
  bool read = false;  // the file holds the 32-byte header
  uint8_t version = 0;
  uint32_t records = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  size_t held = 0;  // whole records behind the header
};

// Reads the header of a whole table and the shape of its records as the table rewrite does,
// reporting every rule the bytes break. The field descriptors are left to the caller.
inline TableHeader ReadTable(const uint8_t* b, size_t size, const ProblemSink& problem) {
  TableHeader t;
  auto report = [&problem](std::string what, ProblemAction action) {
    problem(FormatProblem{"", std::move(what), action, {}});
  };
  if (size < kFileHeaderSize) {
    report("header cut short: " + std::to_string(size) + " of " + std::to_string(kFileHeaderSize) +
               " bytes",
           ProblemAction::kRefusesFile);
    return t;
  }
  t.read = true;
  t.version = b[kVersionOffset];
  t.records = DecodeFixed32(b + kRecordCountOffset);
  t.headerLength = DecodeFixed16(b + kHeaderLengthOffset);
  t.recordLength = DecodeFixed16(b + kRecordLengthOffset);
  if (!VersionKnown(t.version)) {
    report("version byte " + HexByte(t.version) + " is neither " + HexByte(kVersionPlain) +
               " nor " + HexByte(kVersionWithMemo),
           ProblemAction::kRefusesFile);
  }
  if (!HeaderLengthHoldsHeader(t.headerLength)) {
    report("header length " + std::to_string(t.headerLength) +
               " cannot hold a header and its terminator",
           ProblemAction::kRefusesFile);
  } else if ((t.headerLength - 1) % kFieldDescriptorSize != 0) {
    report("header length " + std::to_string(t.headerLength) + " is not " +
               std::to_string(kFieldDescriptorSize) + " per field + " +
               std::to_string(HeaderLengthFor(0)),
           ProblemAction::kCarriesOver);
  }
  if (!RecordLengthHoldsRecords(t.recordLength, t.records)) {
    report("record length 0 for " + std::to_string(t.records) + " records",
           ProblemAction::kRefusesFile);
  }
  if (t.headerLength > size) {
    report("the header of " + std::to_string(t.headerLength) + " bytes ends early",
           ProblemAction::kRefusesFile);
    return t;
  }
  if (HeaderLengthHoldsHeader(t.headerLength) && b[t.headerLength - 1] != kHeaderTerminator) {
    report("no header terminator " + HexByte(kHeaderTerminator) + " at offset " +
               std::to_string(t.headerLength - 1),
           ProblemAction::kCarriesOver);
  }
  if (t.recordLength == 0) return t;
  t.held = (size - t.headerLength) / t.recordLength;
  if (t.held < t.records) {
    report("the header counts " + std::to_string(t.records) + " records, the file holds " +
               std::to_string(t.held),
           ProblemAction::kRefusesFile);
    return t;
  }
  const size_t end = static_cast<size_t>(t.headerLength) + size_t{t.records} * t.recordLength;
  if (end == size || b[end] != kEndOfFile) {
    // The copy is given its marker all the same.
    report("no end-of-file marker " + HexByte(kEndOfFile) + " after the last record",
           ProblemAction::kCarriesOver);
  }
  if (end < size && size > end + 1) {
    report(std::to_string(size - end - 1) + " bytes after the end marker",
           ProblemAction::kPassesOver);
  }
  return t;
}

}  // namespace zvmig::dbf

#endif  // ZVMIG_REWRITE_DBF_READER_H_
