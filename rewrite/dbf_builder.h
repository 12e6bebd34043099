// Builds dBASE III tables byte by byte (layout: rewrite/dbf_format.h) for the tests, the fuzz
// seeds, the benchmarks and `zvmig sample`.
#ifndef ZVMIG_REWRITE_DBF_BUILDER_H_
#define ZVMIG_REWRITE_DBF_BUILDER_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coding.h"
#include "rewrite/dbf_format.h"

namespace zvmig::dbf {

class TableBuilder {
 public:
  // The date of last update: year since 1900, month, day (1996-05-17 unless set).
  TableBuilder& Date(uint8_t year, uint8_t month, uint8_t day) {
    date_[0] = year;
    date_[1] = month;
    date_[2] = day;
    return *this;
  }
  TableBuilder& Field(const std::string& name, char type, uint8_t length) {
    fields_.push_back({name, type, length});
    return *this;
  }
  // One record from its field values: character fields padded with blanks on the right,
  // numeric ones on the left. A value longer than its field is an error of the test.
  TableBuilder& Row(const std::vector<std::string>& values, bool deleted = false) {
    std::string record(1, deleted ? kDeletedRecord : kLiveRecord);
    for (size_t i = 0; i < fields_.size(); ++i) {
      std::string v = i < values.size() ? values[i] : "";
      if (v.size() > fields_[i].length) throw std::runtime_error("value too long: " + v);
      std::string pad(fields_[i].length - v.size(), ' ');
      record += fields_[i].type == kFieldNumeric ? pad + v : v + pad;
    }
    records_.push_back(record);
    return *this;
  }
  // A record exactly as given (deletion flag included).
  TableBuilder& RawRecord(const std::string& bytes) {
    records_.push_back(bytes);
    return *this;
  }

  size_t RecordLength() const {
    size_t n = 1;
    for (const auto& f : fields_) n += f.length;
    return n;
  }
  size_t HeaderLength() const { return HeaderLengthFor(fields_.size()); }

  // The header (with the given record count, or the number of rows) and its descriptors.
  std::string Header(uint8_t version = kVersionPlain, int64_t recordCount = -1) const {
    std::string h(HeaderLength(), '\0');
    char* p = h.data();
    p[kVersionOffset] = static_cast<char>(version);
    for (size_t i = 0; i < kDateWidth; ++i) p[kDateOffset + i] = static_cast<char>(date_[i]);
    EncodeFixed32(p + kRecordCountOffset,
                  static_cast<uint32_t>(recordCount < 0 ? records_.size() : recordCount));
    EncodeFixed16(p + kHeaderLengthOffset, static_cast<uint16_t>(HeaderLength()));
    EncodeFixed16(p + kRecordLengthOffset, static_cast<uint16_t>(RecordLength()));
    for (size_t i = 0; i < fields_.size(); ++i) {
      char* d = p + FieldDescriptorOffset(i);
      fields_[i].name.copy(d + kFieldNameOffset, kFieldNameWidth - 1);
      d[kFieldTypeOffset] = fields_[i].type;
      d[kFieldLengthOffset] = static_cast<char>(fields_[i].length);
    }
    h[HeaderLength() - 1] = static_cast<char>(kHeaderTerminator);
    return h;
  }
  std::string Records() const {
    std::string r;
    for (const auto& rec : records_) r += rec;
    return r;
  }
  // The whole table, with its end-of-file marker unless endMarker is false.
  std::string Bytes(uint8_t version = kVersionPlain, bool endMarker = true) const {
    return Header(version) + Records() +
           (endMarker ? std::string(1, static_cast<char>(kEndOfFile)) : std::string());
  }
  const std::vector<std::string>& records() const { return records_; }

 private:
  struct FieldDef {
    std::string name;
    char type;
    uint8_t length;
  };
  std::vector<FieldDef> fields_;
  uint8_t date_[kDateWidth] = {96, 5, 17};
  std::vector<std::string> records_;
};

// An empty table whose records are recordLength bytes, as dBASE writes one: character fields
// F1, F2, ... of at most 254 bytes, dated 1995-07-01, with the end-of-file byte after the
// header or (endMarker false) without it.
inline std::string EmptyTable(uint16_t recordLength, bool endMarker = true) {
  constexpr int kMaxCharField = 254;
  TableBuilder t;
  t.Date(95, 7, 1);
  int i = 0;
  for (int rest = recordLength - 1; rest > 0; rest -= kMaxCharField) {
    t.Field("F" + std::to_string(++i), kFieldCharacter,
            static_cast<uint8_t>(rest > kMaxCharField ? kMaxCharField : rest));
  }
  std::string b = t.Header();
  // A record length the fields do not cover is written as asked.
  EncodeFixed16(b.data() + kRecordLengthOffset, recordLength);
  if (endMarker) b += static_cast<char>(kEndOfFile);
  return b;
}

}  // namespace zvmig::dbf

#endif  // ZVMIG_REWRITE_DBF_BUILDER_H_
