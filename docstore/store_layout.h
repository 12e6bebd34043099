// The new document store of one user: the document directory "<destination>/FAX" with five
// dBASE III tables (layout in rewrite/dbf_format.h), two counter files and one numbered DCX
// file per document. This header fixes the store's file names and the byte positions of the
// three record kinds the migration appends, as tables of (offset, width, content) rules.
//
// A record starts as blanks; the rules of its table are applied in order, each only when its
// condition holds for the entry at hand. Every byte no rule names stays a blank.
//
// Described in docs/formats/fax-lists-and-documents.md.
#ifndef ZVMIG_DOCSTORE_STORE_LAYOUT_H_
#define ZVMIG_DOCSTORE_STORE_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zvmig::store {

// Store files by index. Each name begins with "/" so that its path is the document directory
// followed directly by the name.
enum StoreFile : int {
  kTransmitListTable = 0,  // KXTXL.DBF
  kReceiveListTable = 1,   // KXRXL.DBF
  kDocumentTable = 2,      // FAXDOC.DBF
  kDocumentFileTable = 3,  // KXXDOC.DBF
  kScheduleTable = 4,      // KXSCH.DBF: copied from its template, never appended to
  kTransmitCounter = 5,    // KXSCH.COD: entries migrated from the transmit list, 16-bit
  kReceiveCounter = 6,     // KXRXL.COD: entries migrated from the receive list, 16-bit
};
constexpr int kTableCount = 5;  // indexes 0-4 are tables

constexpr int kStoreFileCount = 7;
constexpr std::array<const char*, kStoreFileCount> kStoreFileNames = {
    "/KXTXL.DBF", "/KXRXL.DBF", "/FAXDOC.DBF", "/KXXDOC.DBF",
    "/KXSCH.DBF", "/KXSCH.COD", "/KXRXL.COD",
};

constexpr std::string_view kDocumentDirectoryName = "/FAX";  // appended to the destination
constexpr std::string_view kTemplateDirectoryName = "MISC";  // beside the installation's USER
constexpr std::string_view kUserSegment = "/USER/";
// A document's file: the document directory, "/", its number in 8 digits and ".DCX".
constexpr std::string_view kDocumentFileName = "/00000000.DCX";
constexpr size_t kDocumentNumberDigits = 8;
// The longest name the store puts after the document directory.
constexpr size_t kLongestStoreName = kDocumentFileName.size();

constexpr uint16_t kListRecordLength = 807;
constexpr uint16_t kDocumentRecordLength = 376;
constexpr uint16_t kDocumentFileRecordLength = 258;
constexpr uint16_t kLongestRecord = kListRecordLength;

// The record length the store writes into table (an index below); 0 for the schedule table,
// which is copied from its template and never appended to.
constexpr uint16_t RecordLengthOf(int table) {
  switch (table) {
    case kTransmitListTable:
    case kReceiveListTable:
      return kListRecordLength;
    case kDocumentTable:
      return kDocumentRecordLength;
    case kDocumentFileTable:
      return kDocumentFileRecordLength;
  }
  return 0;
}

// When a rule applies.
enum class When : uint8_t {
  kAlways,
  kTransmit,                   // entry of the transmit list
  kReceive,                    // entry of the receive list
  kStatusNotNegative,          // entry's status 0 or more
  kTransmitStatusNotNegative,  // transmit entry, status 0 or more
  kTransmitStatusNegative,     // transmit entry, negative status
  kOptionOne,                  // entry's option word is 1
  kOptionNotOne,
};

// What a rule writes.
enum class What : uint8_t {
  kLiteral,           // text, at most width characters (PutText)
  kNumber,            // value in decimal, right-aligned, blanks before it (PutNumber)
  kZeroPaddedNumber,  // the field is filled with "0" first, then the number
  kEntryText,         // a text of the entry, at most width characters (PutText)
  kCopy,              // width bytes of the record from offset `from`
};

// The values a rule can take from the document and the entry.
enum class Value : uint8_t {
  kNone,
  kListPosition,
  kDocumentNumber,
  kFirstEvent,
  kSecondEvent,
  kPageCount,
  kFirstText,
  kSecondText,
  kThirdText,
  kDescription,
};

struct FieldRule {
  uint16_t offset;
  uint16_t width;
  What what;
  When when = When::kAlways;
  Value value = Value::kNone;
  const char* text = nullptr;  // kLiteral
  uint16_t from = 0;           // kCopy
};

constexpr size_t Length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}
// A literal as wide as its text.
constexpr FieldRule Literal(uint16_t offset, const char* text, When when = When::kAlways) {
  return {offset, static_cast<uint16_t>(Length(text)), What::kLiteral, when, Value::kNone, text};
}
// A literal put into a field of width bytes (the rest stays blank).
constexpr FieldRule LiteralIn(uint16_t offset, uint16_t width, const char* text,
                              When when = When::kAlways) {
  return {offset, width, What::kLiteral, when, Value::kNone, text};
}
constexpr FieldRule Number(uint16_t offset, uint16_t width, Value v, When when = When::kAlways) {
  return {offset, width, What::kNumber, when, v};
}
constexpr FieldRule ZeroPadded(uint16_t offset, uint16_t width, Value v) {
  return {offset, width, What::kZeroPaddedNumber, When::kAlways, v};
}
constexpr FieldRule Text(uint16_t offset, uint16_t limit, Value v, When when = When::kAlways) {
  return {offset, limit, What::kEntryText, when, v};
}
constexpr FieldRule Copy(uint16_t offset, uint16_t width, uint16_t from,
                         When when = When::kAlways) {
  return {offset, width, What::kCopy, when, Value::kNone, nullptr, from};
}

// List table record (KXTXL.DBF for the transmit list, KXRXL.DBF for the receive list).
constexpr FieldRule kListRecord[] = {
    // 0: deletion flag, blank
    Number(1, 5, Value::kListPosition),
    Literal(10, "0"),
    Literal(15, "6", When::kTransmitStatusNotNegative),
    Literal(15, "7", When::kTransmitStatusNegative),
    Literal(15, "0", When::kReceive),
    Literal(20, "0"),
    Number(21, 5, Value::kFirstEvent),
    Number(26, 5, Value::kSecondEvent),
    Literal(40, "0"),
    Literal(45, "1", When::kTransmit),
    Literal(50, "1", When::kTransmit),
    Copy(51, 5, 1, When::kTransmit),
    Literal(60, "1"),
    Number(61, 5, Value::kPageCount),
    Literal(70, "1"),
    Literal(75, "6"),
    Literal(85, "1", When::kOptionOne),
    Literal(85, "0", When::kOptionNotOne),
    Text(86, 30, Value::kFirstText),
    Text(126, 40, Value::kThirdText),
    Text(166, 30, Value::kSecondText),
    Text(536, 80, Value::kDescription),
    Literal(620, "0", When::kStatusNotNegative),
    Copy(626, 5, 61),
    Copy(636, 5, 21),
    Copy(641, 5, 26),
    Text(646, 40, Value::kThirdText),
    Literal(786, "N"),
    Number(787, 10, Value::kDocumentNumber),
    Copy(797, 10, 787),
};

// Document record (FAXDOC.DBF): the fixed part, then nine groups of 20 bytes (196-375) with
// "0" at the group's bytes 4, 9 and 19.
constexpr FieldRule kDocumentRecordHead[] = {
    Number(1, 10, Value::kDocumentNumber),
    Literal(15, "1"),
    Number(16, 5, Value::kPageCount),
    Literal(25, "1"),
    Number(26, 5, Value::kFirstEvent),
    Number(31, 5, Value::kSecondEvent),
    Literal(40, "0", When::kTransmit),
    Literal(40, "3", When::kReceive),
    Literal(50, "0"),
    Text(51, 40, Value::kDescription, When::kTransmit),
    LiteralIn(51, 40, "Migrated from Quorin", When::kReceive),
    Literal(95, "0"),
    Text(96, 40, Value::kFirstText),
    Literal(180, "1"),
    Copy(181, 5, 16),
    Number(186, 10, Value::kDocumentNumber),
};
constexpr uint16_t kDocumentGroupStart = 196;
constexpr uint16_t kDocumentGroupSize = 20;
constexpr int kDocumentGroups = 9;
constexpr uint16_t kDocumentGroupZeros[] = {4, 9, 19};

constexpr auto MakeDocumentRecord() {
  constexpr size_t head = std::size(kDocumentRecordHead);
  constexpr size_t zeros = std::size(kDocumentGroupZeros);
  std::array<FieldRule, head + kDocumentGroups * zeros> rules{};
  size_t i = 0;
  for (const FieldRule& r : kDocumentRecordHead) rules[i++] = r;
  for (int k = 0; k < kDocumentGroups; ++k) {
    for (uint16_t at : kDocumentGroupZeros) {
      rules[i++] =
          Literal(static_cast<uint16_t>(kDocumentGroupStart + kDocumentGroupSize * k + at), "0");
    }
  }
  return rules;
}
constexpr auto kDocumentRecord = MakeDocumentRecord();

// Document file record (KXXDOC.DBF). Bytes 50-61 hold the document's file name with a
// lower-case extension ("00000007.dcx"), while the file itself is named 00000007.DCX.
constexpr FieldRule kDocumentFileRecord[] = {
    Number(1, 10, Value::kDocumentNumber),
    ZeroPadded(11, 8, Value::kDocumentNumber),
    Literal(29, "0"),
    Literal(34, "1"),
    Literal(49, "3"),
    Copy(50, 8, 11),
    Literal(58, ".dcx"),
};

// Every rule stays inside its record, and copies read bytes that earlier rules wrote.
template <class Rules>
constexpr bool FitsRecord(const Rules& rules, uint16_t recordLength) {
  for (const FieldRule& r : rules) {
    if (r.offset < 1 || r.offset + r.width > recordLength) return false;
    if (r.what == What::kLiteral && Length(r.text) > r.width) return false;
    if (r.what == What::kCopy && (r.from + r.width > r.offset && r.from < r.offset + r.width))
      return false;
  }
  return true;
}
static_assert(FitsRecord(kListRecord, kListRecordLength));
static_assert(FitsRecord(kDocumentRecord, kDocumentRecordLength));
static_assert(FitsRecord(kDocumentFileRecord, kDocumentFileRecordLength));
static_assert(kDocumentRecord.back().offset == 196 + 20 * 8 + 19);

// Where a record of rules holds value: the first number rule that writes it (width 0 when none
// does). A reader of the store's tables takes its fields from here.
template <class Rules>
constexpr FieldRule NumberFieldOf(const Rules& rules, Value value) {
  for (const FieldRule& r : rules) {
    if ((r.what == What::kNumber || r.what == What::kZeroPaddedNumber) && r.value == value) {
      return r;
    }
  }
  return FieldRule{0, 0, What::kNumber};
}
static_assert(NumberFieldOf(kListRecord, Value::kDocumentNumber).offset == 787);

}  // namespace zvmig::store

#endif  // ZVMIG_DOCSTORE_STORE_LAYOUT_H_
