// `zvmig show` for dBASE III tables (the client's KX tables and the document store's tables):
// the header, the field descriptors and every record with its fields, read from the layout in
// rewrite/dbf_format.h. The header is read by the library's own rules (rewrite/dbf_reader.h), so
// that where the file lies about itself show says what the table rewrite does about it.
#include <algorithm>
#include <sstream>
#include <string>

#include "base/coding.h"
#include "common/format_problem.h"
#include "rewrite/dbf_format.h"
#include "rewrite/dbf_reader.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

using nlohmann::json;

// Limits the rows put into the output, not the records read: the live and deleted counts go on
// past it.
constexpr size_t kMaxRecordsShown = 10000;

// Strips blanks only, at both ends; a field of nothing but blanks becomes empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t start = s.find_first_not_of(' ');
  return start == std::string::npos ? "" : s.substr(start);
}

// Recognizes a table by content when its name does not tell. The header length less its terminator
// byte must be a multiple of the descriptor size: 97 passes as 32 * 3 + 1, a table of two fields.
// The length is checked against its minimum and the file size before b[h - 1] is read, so neither
// 0 nor a length past the end reaches that access.
bool PlausibleHeader(const std::vector<uint8_t>& b) {
  if (b.size() < dbf::HeaderLengthFor(0)) return false;
  uint8_t v = b[dbf::kVersionOffset];
  if (v != dbf::kVersionPlain && v != dbf::kVersionWithMemo) return false;
  uint16_t h = DecodeFixed16(b.data() + dbf::kHeaderLengthOffset);
  return h >= dbf::HeaderLengthFor(0) && (h - 1) % dbf::kFieldDescriptorSize == 0 &&
         h <= b.size() && b[h - 1] == dbf::kHeaderTerminator;
}

// The name needs something before ".DBF". A file with that name is accepted even when its header
// is implausible, so that damage shows up as warnings.
bool MatchesDbf(const ShowInput& in) {
  const std::string& n = in.baseName;
  return (n.size() > 4 && n.compare(n.size() - 4, 4, ".DBF") == 0) || PlausibleHeader(in.bytes);
}

json DecodeDbf(const ShowInput& in) {
  const auto& b = in.bytes;
  json j;
  j["format"] = "dbf";
  j["size"] = b.size();
  j["libraryRefuses"] = false;
  json warnings = json::array();
  const dbf::TableHeader t = dbf::ReadTable(b.data(), b.size(), [&](const FormatProblem& p) {
    warnings.push_back(ProblemLine(p));
    if (RefusesFile(p)) j["libraryRefuses"] = true;
  });
  // An unread header leaves out "recordCount" and all that follows it; DbfText tests for that
  // member before it uses the others.
  if (!t.read) {
    j["warnings"] = warnings;
    return j;
  }
  j["version"] = dbf::HexByte(t.version);
  char date[16];
  // The year byte counts from 1900, so the bytes 99, 3, 9 give 1999-03-09. The values are not
  // checked, but even three bytes of 255 fit the buffer.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + b[dbf::kDateOffset],
                b[dbf::kDateOffset + 1], b[dbf::kDateOffset + 2]);
  j["updated"] = date;
  const uint32_t records = t.records;
  const uint16_t headerLength = t.headerLength;
  const uint16_t recordLength = t.recordLength;
  j["recordCount"] = records;
  j["headerLength"] = headerLength;
  j["recordLength"] = recordLength;

  const int fieldCount = dbf::FieldCountOf(headerLength);
  json fields = json::array();
  struct Field {
    std::string name;
    char type;
    size_t offset, length;
  };
  std::vector<Field> layout;
  // Field offsets are not taken from the descriptors but summed from the lengths, beginning behind
  // the deletion flag. Lengths 10 and 8 give offsets 1 and 11 and an end of 19, which the record
  // length should equal.
  size_t offset = dbf::kFirstFieldInRecord;
  for (int i = 0; i < fieldCount; ++i) {
    size_t at = dbf::FieldDescriptorOffset(static_cast<size_t>(i));
    // The field count comes from the header length, so the descriptors it promises may run past
    // the bytes.
    if (at + dbf::kFieldDescriptorSize > b.size()) {
      warnings.push_back("field descriptor " + std::to_string(i + 1) + " cut short");
      break;
    }
    const uint8_t* d = b.data() + at;
    // A name that fills its whole width has no zero byte, so the width ends the scan as well.
    size_t nameLength = 0;
    while (nameLength < dbf::kFieldNameWidth && d[nameLength] != 0) ++nameLength;
    Field f{Printable(d, nameLength, Backslash::kAsIs), static_cast<char>(d[dbf::kFieldTypeOffset]),
            offset, d[dbf::kFieldLengthOffset]};
    json fj;
    fj["name"] = f.name;
    fj["type"] = Printable(d + dbf::kFieldTypeOffset, 1, Backslash::kAsIs);
    fj["length"] = f.length;
    fj["decimals"] = d[dbf::kFieldDecimalsOffset];
    fj["offset"] = f.offset;
    fields.push_back(fj);
    layout.push_back(f);
    offset += f.length;
  }
  j["fields"] = fields;
  if (offset != recordLength) {
    warnings.push_back("record length " + std::to_string(recordLength) + " but the fields take " +
                       std::to_string(offset) + " bytes with the deletion flag");
  }

  json rows = json::array();
  size_t live = 0, deleted = 0;
  const size_t held = t.held;
  if (recordLength > 0 && headerLength <= b.size()) {
    // The loop ends at the smaller of the header's count and held, so an inflated count in the
    // header does not carry the reads further.
    for (size_t r = 0; r < records && r < held; ++r) {
      const uint8_t* rec = b.data() + headerLength + r * recordLength;
      const bool isDeleted = rec[0] == dbf::kDeletedRecord;
      // Any flag other than '*' counts as live, even an unknown one, which also gets a warning.
      isDeleted ? ++deleted : ++live;
      if (rec[0] != dbf::kDeletedRecord && rec[0] != dbf::kLiveRecord) {
        warnings.push_back("record " + std::to_string(r + 1) + ": deletion flag " +
                           Printable(rec, 1, Backslash::kAsIs) + " is neither blank nor '*'");
      }
      // Skips only the building of the row, after the counting and the flag check, so totals and
      // warnings cover the later records too.
      if (r >= kMaxRecordsShown) continue;
      json row;
      row["record"] = r + 1;
      row["deleted"] = isDeleted;
      // In field order, as the fields list names them.
      json values = json::array();
      for (const auto& f : layout) {
        // Offsets only grow, so once a field passes the end of the record all later ones do as
        // well. The row then has fewer values than there are fields, and values are matched to
        // fields by position.
        if (f.offset + f.length > recordLength) break;
        values.push_back(Trimmed(Printable(rec + f.offset, f.length, Backslash::kAsIs)));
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
  j["warnings"] = warnings;
  return j;
}

// Works from the JSON alone. The "?" defaults serve a table whose header could not be read, which
// then prints only its first line and the warnings.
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
      // Bounded by both lists, since a row may hold fewer values than there are fields.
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

// The last member is the text function; without it the JSON would be printed in the generic form.
ZVMIG_SHOW_DECODER({"dbf", 50, MatchesDbf, DecodeDbf, DbfText});

}  // namespace zvmig::cli
