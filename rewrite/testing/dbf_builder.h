// Builds small dBASE III tables byte by byte for tests and benchmarks, from the layout in
// rewrite/dbf_format.h, so that what the rewrite reads is written independently of it.
#ifndef ZVMIG_REWRITE_TESTING_DBF_BUILDER_H_
#define ZVMIG_REWRITE_TESTING_DBF_BUILDER_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coding.h"
#include "rewrite/dbf_format.h"

namespace zvmig::testing {

class TableBuilder {
 public:
  TableBuilder& Field(const std::string& name, char type, uint8_t length) {
    fields_.push_back({name, type, length});
    return *this;
  }
  // One record from its field values: character fields padded with blanks on the right,
  // numeric ones on the left. A value longer than its field is an error of the test.
  TableBuilder& Row(const std::vector<std::string>& values, bool deleted = false) {
    std::string record(1, deleted ? dbf::kDeletedRecord : dbf::kLiveRecord);
    for (size_t i = 0; i < fields_.size(); ++i) {
      std::string v = i < values.size() ? values[i] : "";
      if (v.size() > fields_[i].length) throw std::runtime_error("value too long: " + v);
      std::string pad(fields_[i].length - v.size(), ' ');
      record += fields_[i].type == dbf::kFieldNumeric ? pad + v : v + pad;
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
  size_t HeaderLength() const { return dbf::HeaderLengthFor(fields_.size()); }

  // The header (with the given record count, or the number of rows) and its descriptors.
  std::string Header(uint8_t version = dbf::kVersionPlain, int64_t recordCount = -1) const {
    std::string h(HeaderLength(), '\0');
    char* p = h.data();
    p[dbf::kVersionOffset] = static_cast<char>(version);
    p[dbf::kDateOffset] = 96;
    p[dbf::kDateOffset + 1] = 5;
    p[dbf::kDateOffset + 2] = 17;
    EncodeFixed32(p + dbf::kRecordCountOffset,
                  static_cast<uint32_t>(recordCount < 0 ? records_.size() : recordCount));
    EncodeFixed16(p + dbf::kHeaderLengthOffset, static_cast<uint16_t>(HeaderLength()));
    EncodeFixed16(p + dbf::kRecordLengthOffset, static_cast<uint16_t>(RecordLength()));
    for (size_t i = 0; i < fields_.size(); ++i) {
      char* d = p + dbf::FieldDescriptorOffset(i);
      fields_[i].name.copy(d + dbf::kFieldNameOffset, dbf::kFieldNameWidth - 1);
      d[dbf::kFieldTypeOffset] = fields_[i].type;
      d[dbf::kFieldLengthOffset] = static_cast<char>(fields_[i].length);
    }
    h[HeaderLength() - 1] = static_cast<char>(dbf::kHeaderTerminator);
    return h;
  }
  std::string Records() const {
    std::string r;
    for (const auto& rec : records_) r += rec;
    return r;
  }
  // The whole table with its end-of-file marker.
  std::string Bytes(uint8_t version = dbf::kVersionPlain) const {
    return Header(version) + Records() + std::string(1, static_cast<char>(dbf::kEndOfFile));
  }
  const std::vector<std::string>& records() const { return records_; }

 private:
  struct FieldDef {
    std::string name;
    char type;
    uint8_t length;
  };
  std::vector<FieldDef> fields_;
  std::vector<std::string> records_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_REWRITE_TESTING_DBF_BUILDER_H_
