/*
 * Builds sample files in the formats the migration handles, each returned as a string of bytes.
 * Most fixed-layout builders start from a zero-filled string and write texts and 16-bit values at
 * offsets from the shared format headers, so that empty fields and text terminators are already
 * zero. Tables, mail records, event files and the fax database go through builders of their own.
 * Text that does not fit its field raises std::logic_error in the checked paths and is not cut
 * short.
 */
#include "tools/zvmig/sample_formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>

#include "base/coding.h"
#include "common/mail_record_builder.h"
#include "common/mail_record_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/event_file_builder.h"
#include "docstore/fax_list_format.h"
#include "docstore/store_layout.h"
#include "drvcfg/drvcfg_format.h"
#include "faxdb/fax_db_builder.h"
#include "faxdb/fax_db_format.h"
#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "rewrite/dbf_builder.h"
#include "rewrite/dbf_format.h"

namespace zvmig::sample {

namespace {

// The parts of the routing and list files the library does not read: the sample fills them
// with plausible content of its own.
namespace routing_file {
constexpr size_t kTagOffset = 0;  // "RCF" and a version digit
constexpr size_t kDescriptionOffset = 12;
// The description ends at byte 60, before the record at 64.
constexpr size_t kDescriptionWidth = 48;
constexpr uint16_t kRecordOffset = 64;  // where the record naming the referenced file lies
constexpr size_t kRuleTypeOffset = 0;   // in the record: 16-bit rule type
constexpr size_t kRuleNameOffset = 2;   // 26-byte rule name, then the path at 28
constexpr size_t kRuleNameWidth = 26;
constexpr size_t kPathArea = 100;  // room for the path, also when it grows by migration
constexpr size_t kFileSize = kRecordOffset + routing_list::kPathInRecord + kPathArea;
}  // namespace routing_file

namespace list_file {
constexpr size_t kNameOffset = 0;  // zero-terminated list name before the group name
// The list name may use all the bytes up to the group name, its terminator included.
constexpr size_t kNameWidth = routing_list::kGroupNameOffset;
// The count begins where the smallest list file ends, so the numbers lie behind the part the
// library needs.
constexpr size_t kCountOffset = routing_list::kMinListFileSize;  // 16-bit member count
constexpr size_t kNumbersOffset = kCountOffset + 2;
constexpr size_t kNumberWidth = 32;
}  // namespace list_file

namespace fax_list_header {
constexpr size_t kTitleOffset = 0;
constexpr size_t kTitleWidth = 64;
}  // namespace fax_list_header

uint8_t* U8(std::string& s) {
  return reinterpret_cast<uint8_t*>(s.data());
}

// Copies text into a zero-filled slot; the text must leave room for its terminator when
// terminated is set. Sample content is fixed by this code, so a text that does not fit is a
// mistake in the generator.
void PutText(std::string* out, size_t offset, size_t width, const std::string& text,
             bool terminated = true) {
  // Two checks: the text, with its terminator if asked for, must fit the slot, and the slot must
  // lie inside the string. A slot of 4 takes "RCF1" only when terminated is false.
  if (text.size() + (terminated ? 1 : 0) > width || offset + width > out->size()) {
    throw std::logic_error("sample text does not fit its slot: " + text);
  }
  std::memcpy(out->data() + offset, text.data(), text.size());
}

// text, checked to fit a zero-terminated field of width bytes.
const std::string& Fitting(const std::string& text, size_t width) {
  if (text.size() + 1 > width) throw std::logic_error("sample text does not fit its slot: " + text);
  return text;
}

std::string FieldName(store::Value v) {
  switch (v) {
    case store::Value::kListPosition:
      return "POSITION";
    case store::Value::kDocumentNumber:
      return "DOCNUM";
    case store::Value::kFirstEvent:
      return "EVENT1";
    case store::Value::kSecondEvent:
      return "EVENT2";
    case store::Value::kPageCount:
      return "PAGES";
    case store::Value::kFirstText:
      return "TEXT1";
    case store::Value::kSecondText:
      return "TEXT2";
    case store::Value::kThirdText:
      return "TEXT3";
    case store::Value::kDescription:
      return "DESCR";
    // A rule without a value gives an empty name, and FieldsFromRules then makes one from the
    // offset.
    case store::Value::kNone:
      break;
  }
  return "";
}

// Turns rules about byte ranges into a field list that covers the whole record. Each rule's start
// and end is a cut, and each stretch between two cuts becomes a field. One rule at offset 3, 5
// wide, in a record of 20 gives the cuts 1, 3, 8 and 20, so the fields are 2, 5 and 12 bytes wide:
// 19 in all, with the flag byte making 20.
template <class Rules>
std::vector<DbfField> FieldsFromRules(const Rules& rules, uint16_t recordLength) {
  // A field's length is stored in one byte, so longer stretches are split.
  constexpr size_t kMaxCharField = 254;
  // Fields start at 1 because byte 0 of a DBF record is its deletion flag. The set sorts the cuts
  // and drops duplicates where rules touch.
  std::set<uint16_t> cuts = {1, recordLength};
  for (const store::FieldRule& r : rules) {
    cuts.insert(r.offset);
    cuts.insert(static_cast<uint16_t>(r.offset + r.width));
  }
  std::vector<DbfField> fields;
  std::set<std::string> used;
  for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
    uint16_t start = *it;
    uint16_t end = *std::next(it);
    // A stretch of 300 bytes from offset 10 becomes a field of 254 at 10 and one of 46 at 264.
    while (start < end) {
      uint16_t width = static_cast<uint16_t>(std::min<size_t>(end - start, kMaxCharField));
      std::string name;
      char type = dbf::kFieldCharacter;
      for (const store::FieldRule& r : rules) {
        // Only a rule that begins exactly here names the field; the later pieces of a split
        // stretch get a name made from their offset.
        if (r.offset != start) continue;
        if (name.empty()) name = FieldName(r.value);
        // A number that another rule's cut divides stays a character field, since no piece has its
        // full width.
        if (r.what == store::What::kNumber && r.width == width) type = dbf::kFieldNumeric;
      }
      // Names must be unique. A second POSITION at offset 120 becomes POSITI120; keeping six
      // characters leaves room for four digits within the ten a DBF field name can have.
      if (name.empty() || used.count(name) != 0) {
        name = (name.empty() ? std::string("F") : name.substr(0, 6)) + std::to_string(start);
      }
      used.insert(name);
      fields.push_back({name, type, static_cast<uint8_t>(width)});
      start = static_cast<uint16_t>(start + width);
    }
  }
  return fields;
}

}  // namespace

std::string BuildDbf(const std::vector<DbfField>& fields, const std::vector<DbfRecord>& records,
                     bool withEndMarker) {
  dbf::TableBuilder t;
  t.Date(98, 6, 30);  // last update 1998-06-30
  for (const auto& f : fields) t.Field(Fitting(f.name, dbf::kFieldNameWidth), f.type, f.length);
  for (const auto& r : records) {
    // Values are matched to fields by position, so a missing one would shift all that follow.
    if (r.values.size() != fields.size()) throw std::logic_error("sample record: wrong arity");
    t.Row(r.values, r.deleted);
  }
  return t.Bytes(dbf::kVersionPlain, withEndMarker);
}

// The fields come from the store's own rules, so the template follows any change in them. A table
// without rules here throws.
std::vector<DbfField> StoreTemplateFields(int table) {
  switch (table) {
    case store::kTransmitListTable:
    case store::kReceiveListTable:
      return FieldsFromRules(store::kListRecord, store::kListRecordLength);
    case store::kDocumentTable:
      return FieldsFromRules(store::kDocumentRecord, store::kDocumentRecordLength);
    case store::kDocumentFileTable:
      return FieldsFromRules(store::kDocumentFileRecord, store::kDocumentFileRecordLength);
    default:
      break;
  }
  throw std::logic_error("no template layout for store table " + std::to_string(table));
}

std::string BuildFaxList(const std::string& title, uint16_t gap,
                         const std::vector<ListEntry>& entries) {
  // The gap is laid out as zero bytes and also written into the header, so the first entry lies at
  // kHeaderSize + gap and the two must agree.
  std::string out(fax_list::kHeaderSize + gap, '\0');
  PutText(&out, fax_list_header::kTitleOffset, fax_list_header::kTitleWidth, title);
  EncodeFixed16(U8(out) + fax_list::kGapWordOffset, gap);
  for (const auto& e : entries) {
    std::string rec(fax_list::kEntrySize, '\0');
    EncodeFixed16(U8(rec) + fax_list::kInUseOffset, e.inUse ? 1 : 0);
    EncodeFixed16(U8(rec) + fax_list::kOptionOffset, e.option);
    PutText(&rec, fax_list::kFirstTextOffset, fax_list::kFirstTextWidth, e.firstText);
    PutText(&rec, fax_list::kSecondTextOffset, fax_list::kSecondTextWidth, e.secondText);
    PutText(&rec, fax_list::kThirdTextOffset, fax_list::kThirdTextWidth, e.thirdText);
    PutText(&rec, fax_list::kDescriptionOffset, fax_list::kDescriptionWidth, e.description);
    EncodeFixed16(U8(rec) + fax_list::kFirstEventOffset, e.firstEvent);
    EncodeFixed16(U8(rec) + fax_list::kSecondEventOffset, e.secondEvent);
    EncodeFixed16(U8(rec) + fax_list::kPageCountOffset, e.pageCount);
    PutText(&rec, fax_list::kDocumentPathOffset, fax_list::kDocumentPathWidth, e.documentPath);
    // The cast keeps the low 16 bits, so a status of -1 would be stored as 0xFFFF.
    EncodeFixed16(U8(rec) + fax_list::kStatusOffset, static_cast<uint16_t>(e.status));
    EncodeFixed16(U8(rec) + fax_list::kCasEventHandleOffset, e.casEventHandle);
    out += rec;
  }
  return out;
}

std::string BuildDescriptor(bool shortForm, const std::vector<DescriptorItem>& items) {
  std::string out(descriptor::kHeaderSize, '\0');
  // The form goes into the header and also sets the size of every entry below, so the two cannot
  // disagree.
  const uint16_t form = shortForm ? descriptor::kShortEntryForm : 2;
  EncodeFixed16(U8(out) + descriptor::kEntryFormWordOffset, form);
  const size_t size = descriptor::EntrySizeFor(form);
  for (const auto& item : items) {
    std::string e(size, '\0');
    e[descriptor::kKindOffset] = static_cast<char>(item.nested ? descriptor::kKindDescriptor : 1);
    // The path has the rest of the entry as its slot, so the short form takes shorter paths than a
    // larger entry would.
    PutText(&e, descriptor::kPathOffset, size - descriptor::kPathOffset, item.path);
    out += e;
  }
  return out;
}

std::string BuildEventFile(uint16_t firstEvent, uint16_t secondEvent) {
  return event_file::BuildEventFile(firstEvent, secondEvent);
}

std::string BuildRoutingFile(const std::string& description, const std::string& referencedPath) {
  std::string out(routing_file::kFileSize, '\0');
  // The tag fills its four bytes and has no terminator; with one it would need five and PutText
  // would throw.
  PutText(&out, routing_file::kTagOffset, 4, "RCF1", false);
  // The header holds the record's offset, so the path is reached in two steps: this word gives 64,
  // and the path lies kPathInRecord bytes further on.
  EncodeFixed16(U8(out) + routing_list::kRecordOffsetOffset, routing_file::kRecordOffset);
  PutText(&out, routing_file::kDescriptionOffset, routing_file::kDescriptionWidth, description);
  const size_t rec = routing_file::kRecordOffset;
  EncodeFixed16(U8(out) + rec + routing_file::kRuleTypeOffset, 2);
  PutText(&out, rec + routing_file::kRuleNameOffset, routing_file::kRuleNameWidth, "COVER PAGE");
  PutText(&out, rec + routing_list::kPathInRecord, routing_file::kPathArea, referencedPath);
  return out;
}

std::string BuildListFile(const std::string& name, const std::string& groupFile,
                          const std::vector<std::string>& numbers) {
  // The file is sized for its numbers at once, 32 bytes each, so three numbers add 96 bytes and an
  // empty list ends right after its count.
  std::string out(list_file::kNumbersOffset + list_file::kNumberWidth * numbers.size(), '\0');
  PutText(&out, list_file::kNameOffset, list_file::kNameWidth, name);
  PutText(&out, routing_list::kGroupNameOffset, routing_list::kGroupNameWidth, groupFile);
  EncodeFixed16(U8(out) + list_file::kCountOffset, static_cast<uint16_t>(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i) {
    // A number may have at most 31 characters, since its slot also holds the terminator.
    PutText(&out, list_file::kNumbersOffset + i * list_file::kNumberWidth, list_file::kNumberWidth,
            numbers[i]);
  }
  return out;
}

std::string BuildGroupFile(const std::string& name, const std::vector<std::string>& members) {
  std::string out = "[GROUP]\r\nNAME=" + name + "\r\n";
  for (size_t i = 0; i < members.size(); ++i) {
    // Members are counted from 1, so the first line is MEMBER1; with no members only the group's
    // name is written.
    out += "MEMBER" + std::to_string(i + 1) + "=" + members[i] + "\r\n";
  }
  return out;
}

std::string BuildMailRecord(const std::string& mailDir, const std::string& companion,
                            const std::string& loginName, const std::string& configText) {
  mail_record::RecordFields f;
  f.firstWord = 1;
  // The widths are checked here, before the shared builder gets the texts, so that a sample that
  // is too long stops with its text in the message.
  f.mailDir = Fitting(mailDir, mail_record::kMailDirWidth);
  f.companion = Fitting(companion, mail_record::kCompanionWidth);
  f.loginName = Fitting(loginName, mail_record::kLoginNameWidth);
  f.configText = Fitting(configText, mail_record::kConfigTextWidth);
  return mail_record::BuildRecord(f);
}

std::string BuildFaxSeq(const std::vector<int>& usedHandles) {
  std::string out(fax_seq::kFileSize, '\0');
  EncodeFixed16(U8(out) + fax_seq::kSignature1Offset, fax_seq::kSignature1);
  EncodeFixed16(U8(out) + fax_seq::kSignature2Offset, fax_seq::kSignature2);
  for (int h : usedHandles) {
    // Each used handle sets one bit of the bitmap. Because the bit is or-ed in, handles that share
    // a byte do not clear each other, and neither the order nor a repeated handle changes the
    // result.
    out[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(h)] |=
        static_cast<char>(1 << fax_seq::BitOf(h));
  }
  return out;
}

std::string BuildEma(int16_t version, const std::vector<std::string>& lines) {
  // The rest of the header is carried over by the conversion; mark it so that shows.
  std::string out =
      faxdb::DbHeaderBytes(version, static_cast<uint16_t>(lines.size()), 0,
                           Fitting("SAMPLE", faxdb::kHeaderSize - faxdb::kIrdKeptByteOffset));
  // Lines are joined with nothing added between them, so each must already have the full form the
  // version calls for; the header only counts them.
  for (const auto& l : lines) out += l;
  return out;
}

std::string BuildIrd(int16_t version, const std::vector<IrdMember>& members,
                     const std::vector<IrdGroup>& groups) {
  // Byte 8 is kept and bytes 9 to 15 are cleared by the conversion; give them content so that
  // shows.
  std::string tail(1, '\x01');
  // The filler bytes are 0x11, 0x22, 0x33 and so on: none is zero, so a byte that was cleared can
  // be told from one that was not.
  for (size_t i = 0; i < faxdb::kIrdClearedWidth; ++i) tail += static_cast<char>(0x11 * (i + 1));
  std::string out = faxdb::DbHeaderBytes(version, static_cast<uint16_t>(members.size()),
                                         static_cast<uint16_t>(groups.size()), tail);
  // All members come before the first group, in line with the two counts in the header.
  for (const auto& m : members) {
    // Checked here because IrdMemberBytes gets only the name and the id, with no slot that PutText
    // could check.
    if (m.name.size() > faxdb::kMemberMaxName || m.id.size() > faxdb::kMemberMaxId) {
      throw std::logic_error("sample fax.ird member too long");
    }
    out += faxdb::IrdMemberBytes(m.name, m.id);
  }
  for (const auto& g : groups) out += faxdb::IrdGroupBytes(g.first, g.second, g.members);
  return out;
}

std::string BuildDriverConfig(const std::vector<DriverRecord>& records) {
  std::string out;
  for (const auto& r : records) {
    std::string rec(drvcfg::kRecordSize, '\0');
    // The name's slot runs from the start of the record to the lookup flag, so a name that is too
    // long throws before it can reach the flag.
    PutText(&rec, 0, drvcfg::kLookupFlagOffset, r.name);
    rec[drvcfg::kLookupFlagOffset] = r.lookup ? 1 : 0;
    PutText(&rec, drvcfg::kScriptKeyOffset, drvcfg::kScriptKeyWidth, r.scriptKey);
    out += rec;
  }
  return out;
}

}  // namespace zvmig::sample
