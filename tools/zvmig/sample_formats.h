// Builders for the file kinds of the sample installation. Each returns the bytes of one file,
// laid out with the format headers the library itself uses, so the sample and the library
// agree by construction on every offset.
#ifndef ZVMIG_TOOLS_ZVMIG_SAMPLE_FORMATS_H_
#define ZVMIG_TOOLS_ZVMIG_SAMPLE_FORMATS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zvmig::sample {

// dBASE III tables.
struct DbfField {
  std::string name;  // at most 10 characters
  char type;         // 'C' character, 'N' numeric
  uint8_t length;
};
struct DbfRecord {
  bool deleted = false;
  std::vector<std::string> values;  // one per field; character left-, numeric right-aligned
};
// A table of the given fields and records, with the end-of-file byte after the last record
// when withEndMarker is set. A template the store appends records to has none: the records
// must start right after the header.
std::string BuildDbf(const std::vector<DbfField>& fields, const std::vector<DbfRecord>& records,
                     bool withEndMarker = true);
// Fields that cover a record of recordLength bytes so that every position the store's writer
// puts a value at begins a field of its own (index: the store table, 0-4).
std::vector<DbfField> StoreTemplateFields(int table);

// Old transmit and receive lists.
struct ListEntry {
  bool inUse = true;
  uint16_t option = 0;
  std::string firstText, secondText, thirdText, description;
  uint16_t firstEvent = 0, secondEvent = 0, pageCount = 0;
  std::string documentPath;  // stored form: "...\USER\NAME\X.FXD" or a name beside the list
  int16_t status = 0;
  uint16_t casEventHandle = 0;
};
// header title, the gap between the 113-byte header and the first entry, and the entries.
std::string BuildFaxList(const std::string& title, uint16_t gap,
                         const std::vector<ListEntry>& entries);

// Old document descriptors: entries of 83 bytes (shortForm) or 89 bytes.
struct DescriptorItem {
  bool nested = false;  // the path names another descriptor
  std::string path;
};
std::string BuildDescriptor(bool shortForm, const std::vector<DescriptorItem>& items);

// CAS event file of a transmit entry: the second event value at offset 4, the first at 6.
std::string BuildEventFile(uint16_t firstEvent, uint16_t secondEvent);

// Routing file: a description, and the record that names the referenced file by its path
// (volume first, without the server).
std::string BuildRoutingFile(const std::string& description, const std::string& referencedPath);
// List file naming its group file (empty: none) and its members' fax numbers.
std::string BuildListFile(const std::string& name, const std::string& groupFile,
                          const std::vector<std::string>& numbers);
// Group file: a name and member names, as text.
std::string BuildGroupFile(const std::string& name, const std::vector<std::string>& members);

// Mail configuration record, 624 bytes.
std::string BuildMailRecord(const std::string& mailDir, const std::string& companion,
                            const std::string& loginName, const std::string& configText);

// Event-handle allocation file with the given handles marked as in use.
std::string BuildFaxSeq(const std::vector<int>& usedHandles);

// Directory databases. .EMA: header with version and count, then the lines as given (each
// must end with a line feed).
std::string BuildEma(int16_t version, const std::vector<std::string>& lines);
struct IrdMember {
  std::string name, id;
};
struct IrdGroup {
  std::string first, second;
  std::vector<uint16_t> members;
};
std::string BuildIrd(int16_t version, const std::vector<IrdMember>& members,
                     const std::vector<IrdGroup>& groups);

// Fax driver configuration: 256-byte records; lookup 0 leaves the key alone.
struct DriverRecord {
  std::string name;  // free text at the start of the record
  bool lookup = true;
  std::string scriptKey;
};
std::string BuildDriverConfig(const std::vector<DriverRecord>& records);

}  // namespace zvmig::sample

#endif  // ZVMIG_TOOLS_ZVMIG_SAMPLE_FORMATS_H_
