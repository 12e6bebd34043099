#include "tools/zvmig/sample_formats.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>

#include "base/coding.h"
#include "common/mail_record_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/fax_list_format.h"
#include "docstore/store_layout.h"
#include "drvcfg/drvcfg_format.h"
#include "faxdb/fax_db_format.h"
#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "rewrite/dbf_format.h"

namespace zvmig::sample {

namespace {

// The parts of the routing and list files the library does not read: the sample fills them
// with plausible content of its own.
namespace routing_file {
constexpr size_t kTagOffset = 0;  // "RCF" and a version digit
constexpr size_t kDescriptionOffset = 12;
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
constexpr size_t kNameWidth = routing_list::kGroupNameOffset;
constexpr size_t kCountOffset = routing_list::kMinListFileSize;  // 16-bit member count
constexpr size_t kNumbersOffset = kCountOffset + 2;
constexpr size_t kNumberWidth = 32;
}  // namespace list_file

namespace event_file {
constexpr size_t kTagOffset = 0;          // 16-bit tag
constexpr uint16_t kTag = 0x4556;         // "VE"
constexpr size_t kSecondValueOffset = 4;  // read into the entry's second event value
constexpr size_t kFirstValueOffset = 6;   // read into the entry's first event value
constexpr size_t kSize = 16;
}  // namespace event_file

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
  if (text.size() + (terminated ? 1 : 0) > width || offset + width > out->size()) {
    throw std::logic_error("sample text does not fit its slot: " + text);
  }
  std::memcpy(out->data() + offset, text.data(), text.size());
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
    case store::Value::kNone:
      break;
  }
  return "";
}

template <class Rules>
std::vector<DbfField> FieldsFromRules(const Rules& rules, uint16_t recordLength) {
  constexpr size_t kMaxCharField = 254;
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
    while (start < end) {
      uint16_t width = static_cast<uint16_t>(std::min<size_t>(end - start, kMaxCharField));
      std::string name;
      char type = dbf::kFieldCharacter;
      for (const store::FieldRule& r : rules) {
        if (r.offset != start) continue;
        if (name.empty()) name = FieldName(r.value);
        if (r.what == store::What::kNumber && r.width == width) type = dbf::kFieldNumeric;
      }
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
  size_t recordLength = 1;
  for (const auto& f : fields) recordLength += f.length;
  size_t headerLength = dbf::HeaderLengthFor(fields.size());
  std::string out(headerLength, '\0');
  out[dbf::kVersionOffset] = static_cast<char>(dbf::kVersionPlain);
  // Last update 1998-06-30: the year is counted from 1900.
  out[dbf::kDateOffset] = 98;
  out[dbf::kDateOffset + 1] = 6;
  out[dbf::kDateOffset + 2] = 30;
  EncodeFixed32(U8(out) + dbf::kRecordCountOffset, static_cast<uint32_t>(records.size()));
  EncodeFixed16(U8(out) + dbf::kHeaderLengthOffset, static_cast<uint16_t>(headerLength));
  EncodeFixed16(U8(out) + dbf::kRecordLengthOffset, static_cast<uint16_t>(recordLength));
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t d = dbf::FieldDescriptorOffset(i);
    PutText(&out, d + dbf::kFieldNameOffset, dbf::kFieldNameWidth, fields[i].name);
    out[d + dbf::kFieldTypeOffset] = fields[i].type;
    out[d + dbf::kFieldLengthOffset] = static_cast<char>(fields[i].length);
  }
  out[headerLength - 1] = static_cast<char>(dbf::kHeaderTerminator);
  for (const auto& r : records) {
    if (r.values.size() != fields.size()) throw std::logic_error("sample record: wrong arity");
    out += r.deleted ? dbf::kDeletedRecord : dbf::kLiveRecord;
    for (size_t i = 0; i < fields.size(); ++i) {
      const std::string& v = r.values[i];
      if (v.size() > fields[i].length) throw std::logic_error("sample value too long: " + v);
      std::string pad(fields[i].length - v.size(), ' ');
      out += fields[i].type == dbf::kFieldNumeric ? pad + v : v + pad;
    }
  }
  if (withEndMarker) out += static_cast<char>(dbf::kEndOfFile);
  return out;
}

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
    EncodeFixed16(U8(rec) + fax_list::kStatusOffset, static_cast<uint16_t>(e.status));
    EncodeFixed16(U8(rec) + fax_list::kCasEventHandleOffset, e.casEventHandle);
    out += rec;
  }
  return out;
}

std::string BuildDescriptor(bool shortForm, const std::vector<DescriptorItem>& items) {
  std::string out(descriptor::kHeaderSize, '\0');
  const uint16_t form = shortForm ? descriptor::kShortEntryForm : 2;
  EncodeFixed16(U8(out) + descriptor::kEntryFormWordOffset, form);
  const size_t size = descriptor::EntrySizeFor(form);
  for (const auto& item : items) {
    std::string e(size, '\0');
    e[descriptor::kKindOffset] = static_cast<char>(item.nested ? descriptor::kKindDescriptor : 1);
    PutText(&e, descriptor::kPathOffset, size - descriptor::kPathOffset, item.path);
    out += e;
  }
  return out;
}

std::string BuildEventFile(uint16_t firstEvent, uint16_t secondEvent) {
  std::string out(event_file::kSize, '\0');
  EncodeFixed16(U8(out) + event_file::kTagOffset, event_file::kTag);
  EncodeFixed16(U8(out) + event_file::kSecondValueOffset, secondEvent);
  EncodeFixed16(U8(out) + event_file::kFirstValueOffset, firstEvent);
  return out;
}

std::string BuildRoutingFile(const std::string& description, const std::string& referencedPath) {
  std::string out(routing_file::kFileSize, '\0');
  PutText(&out, routing_file::kTagOffset, 4, "RCF1", false);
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
  std::string out(list_file::kNumbersOffset + list_file::kNumberWidth * numbers.size(), '\0');
  PutText(&out, list_file::kNameOffset, list_file::kNameWidth, name);
  PutText(&out, routing_list::kGroupNameOffset, routing_list::kGroupNameWidth, groupFile);
  EncodeFixed16(U8(out) + list_file::kCountOffset, static_cast<uint16_t>(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i) {
    PutText(&out, list_file::kNumbersOffset + i * list_file::kNumberWidth, list_file::kNumberWidth,
            numbers[i]);
  }
  return out;
}

std::string BuildGroupFile(const std::string& name, const std::vector<std::string>& members) {
  std::string out = "[GROUP]\r\nNAME=" + name + "\r\n";
  for (size_t i = 0; i < members.size(); ++i) {
    out += "MEMBER" + std::to_string(i + 1) + "=" + members[i] + "\r\n";
  }
  return out;
}

std::string BuildMailRecord(const std::string& mailDir, const std::string& companion,
                            const std::string& loginName, const std::string& configText) {
  std::string out(mail_record::kRecordSize, '\0');
  EncodeFixed16(U8(out), 1);
  PutText(&out, mail_record::kMailDirOffset, mail_record::kMailDirWidth, mailDir);
  PutText(&out, mail_record::kCompanionOffset, mail_record::kCompanionWidth, companion);
  PutText(&out, mail_record::kLoginNameOffset, mail_record::kLoginNameWidth, loginName);
  PutText(&out, mail_record::kConfigTextOffset, mail_record::kConfigTextWidth, configText);
  return out;
}

std::string BuildFaxSeq(const std::vector<int>& usedHandles) {
  std::string out(fax_seq::kFileSize, '\0');
  EncodeFixed16(U8(out) + fax_seq::kSignature1Offset, fax_seq::kSignature1);
  EncodeFixed16(U8(out) + fax_seq::kSignature2Offset, fax_seq::kSignature2);
  for (int h : usedHandles) {
    out[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(h)] |=
        static_cast<char>(1 << fax_seq::BitOf(h));
  }
  return out;
}

std::string BuildEma(int16_t version, const std::vector<std::string>& lines) {
  std::string out(faxdb::kHeaderSize, '\0');
  EncodeFixed16(U8(out) + faxdb::kSignatureOffset, faxdb::kSignature);
  EncodeFixed16(U8(out) + faxdb::kVersionOffset, static_cast<uint16_t>(version));
  EncodeFixed16(U8(out) + faxdb::kCountOffset, static_cast<uint16_t>(lines.size()));
  // The rest of the header is carried over by the conversion; mark it so that shows.
  PutText(&out, 8, 8, "SAMPLE", true);
  for (const auto& l : lines) out += l;
  return out;
}

std::string BuildIrd(int16_t version, const std::vector<IrdMember>& members,
                     const std::vector<IrdGroup>& groups) {
  std::string out(faxdb::kHeaderSize, '\0');
  EncodeFixed16(U8(out) + faxdb::kSignatureOffset, faxdb::kSignature);
  EncodeFixed16(U8(out) + faxdb::kVersionOffset, static_cast<uint16_t>(version));
  EncodeFixed16(U8(out) + faxdb::kCountOffset, static_cast<uint16_t>(members.size()));
  EncodeFixed16(U8(out) + faxdb::kGroupCountOffset, static_cast<uint16_t>(groups.size()));
  out[faxdb::kIrdKeptByteOffset] = 1;
  // Bytes 9 to 15 are cleared by the conversion; give them content so that shows.
  for (size_t i = 0; i < faxdb::kIrdClearedWidth; ++i) {
    out[faxdb::kIrdClearedOffset + i] = static_cast<char>(0x11 * (i + 1));
  }
  for (const auto& m : members) {
    if (m.name.size() > faxdb::kMemberMaxName || m.id.size() > faxdb::kMemberMaxId) {
      throw std::logic_error("sample fax.ird member too long");
    }
    out += static_cast<char>(faxdb::kMemberTag);
    out += static_cast<char>(m.name.size());
    out += static_cast<char>(m.id.size());
    out += m.name + m.id;
  }
  for (const auto& g : groups) {
    out += static_cast<char>(faxdb::kGroupTag);
    out += static_cast<char>(g.first.size());
    out += static_cast<char>(g.second.size());
    std::string n(2, '\0');
    EncodeFixed16(U8(n), static_cast<uint16_t>(g.members.size()));
    out += n + g.first + g.second;
    for (uint16_t m : g.members) {
      std::string w(2, '\0');
      EncodeFixed16(U8(w), m);
      out += w;
    }
  }
  return out;
}

std::string BuildDriverConfig(const std::vector<DriverRecord>& records) {
  std::string out;
  for (const auto& r : records) {
    std::string rec(drvcfg::kRecordSize, '\0');
    PutText(&rec, 0, drvcfg::kLookupFlagOffset, r.name);
    rec[drvcfg::kLookupFlagOffset] = r.lookup ? 1 : 0;
    PutText(&rec, drvcfg::kScriptKeyOffset, drvcfg::kScriptKeyWidth, r.scriptKey);
    out += rec;
  }
  return out;
}

}  // namespace zvmig::sample
