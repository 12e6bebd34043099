// `zvmig show` for dBASE III tables (the client's KX tables and the document store's tables):
// the header, the field descriptors and every record with its fields, read from the layout in
// rewrite/dbf_format.h. Where the file lies about itself (a record count it does not hold, a
// header length that disagrees with its descriptors, a missing end marker) it says so.
#include <algorithm>
#include <sstream>
#include <string>

#include "base/coding.h"
#include "rewrite/dbf_format.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

using nlohmann::json;

constexpr size_t kMaxRecordsShown = 10000;

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t start = s.find_first_not_of(' ');
  return start == std::string::npos ? "" : s.substr(start);
}

bool PlausibleHeader(const std::vector<uint8_t>& b) {
  if (b.size() < dbf::HeaderLengthFor(0)) return false;
  uint8_t v = b[dbf::kVersionOffset];
  if (v != dbf::kVersionPlain && v != dbf::kVersionWithMemo) return false;
  uint16_t h = DecodeFixed16(b.data() + dbf::kHeaderLengthOffset);
  return h >= dbf::HeaderLengthFor(0) && (h - 1) % dbf::kFieldDescriptorSize == 0 &&
         h <= b.size() && b[h - 1] == dbf::kHeaderTerminator;
}

bool MatchesDbf(const ShowInput& in) {
  const std::string& n = in.baseName;
  return (n.size() > 4 && n.compare(n.size() - 4, 4, ".DBF") == 0) || PlausibleHeader(in.bytes);
}

json DecodeDbf(const ShowInput& in) {
  const auto& b = in.bytes;
  json j;
  j["format"] = "dbf";
  j["size"] = b.size();
  json warnings = json::array();
  if (b.size() < dbf::kFileHeaderSize) {
    warnings.push_back("header cut short: " + std::to_string(b.size()) + " of 32 bytes");
    j["warnings"] = warnings;
    return j;
  }
  const uint8_t version = b[dbf::kVersionOffset];
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", version);
  j["version"] = hex;
  if (version != dbf::kVersionPlain && version != dbf::kVersionWithMemo) {
    warnings.push_back(std::string("version byte ") + hex +
                       " is neither 0x03 nor 0x83: the library refuses this table");
  }
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + b[dbf::kDateOffset],
                b[dbf::kDateOffset + 1], b[dbf::kDateOffset + 2]);
  j["updated"] = date;
  const uint32_t records = DecodeFixed32(b.data() + dbf::kRecordCountOffset);
  const uint16_t headerLength = DecodeFixed16(b.data() + dbf::kHeaderLengthOffset);
  const uint16_t recordLength = DecodeFixed16(b.data() + dbf::kRecordLengthOffset);
  j["recordCount"] = records;
  j["headerLength"] = headerLength;
  j["recordLength"] = recordLength;

  const int fieldCount = dbf::FieldCountOf(headerLength);
  if (headerLength < dbf::HeaderLengthFor(0)) {
    warnings.push_back("header length " + std::to_string(headerLength) +
                       " cannot hold a header and its terminator");
  } else if ((headerLength - 1) % dbf::kFieldDescriptorSize != 0) {
    warnings.push_back("header length " + std::to_string(headerLength) +
                       " is not 32 per field + 33");
  }
  json fields = json::array();
  struct Field {
    std::string name;
    char type;
    size_t offset, length;
  };
  std::vector<Field> layout;
  size_t offset = dbf::kFirstFieldInRecord;
  for (int i = 0; i < fieldCount; ++i) {
    size_t at = dbf::FieldDescriptorOffset(static_cast<size_t>(i));
    if (at + dbf::kFieldDescriptorSize > b.size()) {
      warnings.push_back("field descriptor " + std::to_string(i + 1) + " cut short");
      break;
    }
    const uint8_t* d = b.data() + at;
    size_t nameLength = 0;
    while (nameLength < dbf::kFieldNameWidth && d[nameLength] != 0) ++nameLength;
    Field f{Printable(d, nameLength, Backslash::kDoubled),
            static_cast<char>(d[dbf::kFieldTypeOffset]), offset, d[dbf::kFieldLengthOffset]};
    json fj;
    fj["name"] = f.name;
    fj["type"] = Printable(d + dbf::kFieldTypeOffset, 1, Backslash::kDoubled);
    fj["length"] = f.length;
    fj["decimals"] = d[dbf::kFieldDecimalsOffset];
    fj["offset"] = f.offset;
    fields.push_back(fj);
    layout.push_back(f);
    offset += f.length;
  }
  j["fields"] = fields;
  if (headerLength >= 1 && headerLength <= b.size() &&
      b[headerLength - 1] != dbf::kHeaderTerminator) {
    warnings.push_back("no header terminator 0x0D at offset " + std::to_string(headerLength - 1));
  }
  if (offset != recordLength) {
    warnings.push_back("record length " + std::to_string(recordLength) + " but the fields take " +
                       std::to_string(offset) + " bytes with the deletion flag");
  }

  json rows = json::array();
  size_t live = 0, deleted = 0, held = 0;
  if (recordLength > 0 && headerLength <= b.size()) {
    held = (b.size() - headerLength) / recordLength;
    for (size_t r = 0; r < records && r < held; ++r) {
      const uint8_t* rec = b.data() + headerLength + r * recordLength;
      const bool isDeleted = rec[0] == dbf::kDeletedRecord;
      isDeleted ? ++deleted : ++live;
      if (rec[0] != dbf::kDeletedRecord && rec[0] != dbf::kLiveRecord) {
        warnings.push_back("record " + std::to_string(r + 1) + ": deletion flag " +
                           Printable(rec, 1, Backslash::kDoubled) + " is neither blank nor '*'");
      }
      if (r >= kMaxRecordsShown) continue;
      json row;
      row["record"] = r + 1;
      row["deleted"] = isDeleted;
      // In field order, as the fields list names them.
      json values = json::array();
      for (const auto& f : layout) {
        if (f.offset + f.length > recordLength) break;
        values.push_back(Trimmed(Printable(rec + f.offset, f.length, Backslash::kDoubled)));
      }
      row["values"] = values;
      rows.push_back(row);
    }
  }
  if (live + deleted > kMaxRecordsShown) {
    warnings.push_back("only the first " + std::to_string(kMaxRecordsShown) + " records shown");
  }
  j["records"] = rows;
  j["live"] = live;
  j["deleted"] = deleted;
  if (held < records) {
    warnings.push_back("the header counts " + std::to_string(records) +
                       " records, the file holds " + std::to_string(held));
  }
  size_t end = static_cast<size_t>(headerLength) + static_cast<size_t>(records) * recordLength;
  if (held >= records && end < b.size()) {
    if (b[end] != dbf::kEndOfFile) {
      warnings.push_back("no end-of-file marker 0x1A after the last record");
    }
    if (b.size() > end + 1) {
      warnings.push_back(std::to_string(b.size() - end - 1) + " bytes after the end marker");
    }
  } else if (held >= records && end == b.size()) {
    warnings.push_back("no end-of-file marker 0x1A after the last record");
  }
  j["warnings"] = warnings;
  return j;
}

std::string DbfText(const json& j) {
  std::ostringstream out;
  out << "dBASE table, version " << j.value("version", "?") << ", updated "
      << j.value("updated", "?") << "\n";
  if (j.contains("recordCount")) {
    out << "  records " << j["recordCount"].get<uint32_t>() << " (" << j["live"].get<size_t>()
        << " live, " << j["deleted"].get<size_t>() << " deleted)  header "
        << j["headerLength"].get<int>() << " bytes  record " << j["recordLength"].get<int>()
        << " bytes\n";
    out << "  fields:\n";
    for (const auto& f : j["fields"]) {
      out << "    " << f["name"].get<std::string>() << " " << f["type"].get<std::string>() << "("
          << f["length"].get<size_t>() << ") at " << f["offset"].get<size_t>() << "\n";
    }
    for (const auto& r : j["records"]) {
      out << "  " << r["record"].get<size_t>() << (r["deleted"].get<bool>() ? " *" : "  ");
      const json& values = r["values"];
      for (size_t i = 0; i < values.size() && i < j["fields"].size(); ++i) {
        out << " " << j["fields"][i]["name"].get<std::string>() << "=["
            << values[i].get<std::string>() << "]";
      }
      out << "\n";
    }
  }
  PutWarnings(j, out);
  return out.str();
}

}  // namespace

ZVMIG_SHOW_DECODER({"dbf", 50, MatchesDbf, DecodeDbf, DbfText});

}  // namespace zvmig::cli
