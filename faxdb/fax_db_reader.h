// The one reading of the fax directory databases (layout: faxdb/fax_db_format.h, described in
// docs/formats/directory-databases.md). The conversion reads every header and entry through
// the functions here, and `zvmig show` walks whole files with ReadIrd and ReadEma, which apply
// the conversion's rules and report each problem with what the conversion does about it.
//
// Header only, so that the tool links it without the library.
#ifndef ZVMIG_FAXDB_FAX_DB_READER_H_
#define ZVMIG_FAXDB_FAX_DB_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "common/format_problem.h"
#include "faxdb/fax_db_format.h"

namespace zvmig::faxdb {

// "E4 E3": the signature's bytes as they stand in the file.
inline std::string HexBytes(const uint8_t* p, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 0xF];
  }
  return s;
}
inline std::string SignatureBytesText() {
  uint8_t b[2];
  EncodeFixed16(b, kSignature);
  return HexBytes(b, sizeof b);
}

// ---- the header

enum class HeaderFault {
  kNone,
  kNoSignature,  // fewer than 2 bytes, or not the signature
  kCutShort,     // the signature, but fewer than kHeaderSize bytes
};

struct DbHeader {
  int16_t version = 0;
  int16_t count = 0;       // .EMA entries, fax.ird members
  int16_t groupCount = 0;  // fax.ird only
};

inline HeaderFault ReadDbHeader(const uint8_t* data, size_t length, DbHeader* out) {
  *out = DbHeader{};
  if (length < 2 || DecodeFixed16(data + kSignatureOffset) != kSignature) {
    return HeaderFault::kNoSignature;
  }
  if (length < kHeaderSize) return HeaderFault::kCutShort;
  out->version = static_cast<int16_t>(DecodeFixed16(data + kVersionOffset));
  out->count = static_cast<int16_t>(DecodeFixed16(data + kCountOffset));
  out->groupCount = static_cast<int16_t>(DecodeFixed16(data + kGroupCountOffset));
  return HeaderFault::kNone;
}

// ---- fax.ird entries

enum class EntryFault {
  kNone,
  kTag,             // no byte left, or not the entry's tag
  kCutShort,        // fewer bytes than the fixed part
  kNameTooLong,     // member: name over kMemberMaxName
  kIdTooLong,       // member: identifier over kMemberMaxId
  kFirstTooLong,    // group: first text over kGroupMaxFirst
  kPastEnd,         // the lengths reach past the bytes left
  kNumberTooLarge,  // group: a member number not below the members read
};

struct IrdMemberEntry {
  size_t nameLength = 0;  // as stored (also when the entry is damaged, if it has them)
  size_t idLength = 0;
  size_t length = 0;  // the whole entry
  const uint8_t* name = nullptr;
  const uint8_t* id = nullptr;
};

inline EntryFault ReadIrdMember(const uint8_t* entry, size_t available, IrdMemberEntry* out) {
  *out = IrdMemberEntry{};
  if (available < 1 || entry[kMemberTagOffset] != kMemberTag) return EntryFault::kTag;
  if (available < kMemberFixedSize) return EntryFault::kCutShort;
  out->nameLength = entry[kMemberNameLengthOffset];
  out->idLength = entry[kMemberIdLengthOffset];
  out->length = kMemberFixedSize + out->nameLength + out->idLength;
  if (out->nameLength > kMemberMaxName) return EntryFault::kNameTooLong;
  if (out->idLength > kMemberMaxId) return EntryFault::kIdTooLong;
  if (out->length > available) return EntryFault::kPastEnd;
  out->name = entry + kMemberFixedSize;
  out->id = out->name + out->nameLength;
  return EntryFault::kNone;
}

struct IrdGroupEntry {
  size_t firstLength = 0;
  size_t secondLength = 0;
  size_t count = 0;   // member numbers
  size_t length = 0;  // the whole entry
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  const uint8_t* numbers = nullptr;  // count 16-bit numbers
  uint16_t badNumber = 0;            // with kNumberTooLarge
  uint16_t Number(size_t k) const { return DecodeFixed16(numbers + k * kGroupNumberSize); }
};

// memberTotal: how many member entries precede the groups; every number must be below it.
inline EntryFault ReadIrdGroup(const uint8_t* entry, size_t available, size_t memberTotal,
                               IrdGroupEntry* out) {
  *out = IrdGroupEntry{};
  if (available < 1 || entry[kGroupTagOffset] != kGroupTag) return EntryFault::kTag;
  if (available < kGroupFixedSize) return EntryFault::kCutShort;
  out->firstLength = entry[kGroupFirstLengthOffset];
  out->secondLength = entry[kGroupSecondLengthOffset];
  out->count = DecodeFixed16(entry + kGroupCountFieldOffset);
  out->length =
      kGroupFixedSize + out->firstLength + out->secondLength + out->count * kGroupNumberSize;
  if (out->firstLength > kGroupMaxFirst) return EntryFault::kFirstTooLong;
  if (out->length > available) return EntryFault::kPastEnd;
  out->first = entry + kGroupFixedSize;
  out->second = out->first + out->firstLength;
  out->numbers = out->second + out->secondLength;
  for (size_t k = 0; k < out->count; ++k) {
    if (out->Number(k) >= memberTotal) {
      out->badNumber = out->Number(k);
      return EntryFault::kNumberTooLarge;
    }
  }
  return EntryFault::kNone;
}

// ---- whole files, for readers that report rather than convert

struct IrdContents {
  bool headerRead = false;
  DbHeader header;
  std::vector<IrdMemberEntry> members;
  std::vector<IrdGroupEntry> groups;
  size_t groupsEnd = 0;   // offset behind the last group read
  bool complete = false;  // every member and group the header counts was read
};

namespace internal {

inline std::string TooLong(const char* what, size_t n, size_t most) {
  return std::string(what) + " of " + std::to_string(n) + " bytes, over " + std::to_string(most);
}

inline std::string EntryFaultText(EntryFault fault, const uint8_t* entry, size_t available,
                                  uint8_t tag, const IrdMemberEntry* m, const IrdGroupEntry* g) {
  switch (fault) {
    case EntryFault::kNone:
      break;
    case EntryFault::kTag:
      return available < 1 ? "no byte left for it"
                           : "tag " + HexBytes(entry, 1) + ", not " + HexBytes(&tag, 1);
    case EntryFault::kCutShort:
      return "cut short: " + std::to_string(available) + " bytes left, " +
             std::to_string(m != nullptr ? kMemberFixedSize : kGroupFixedSize) + " needed";
    case EntryFault::kNameTooLong:
      return TooLong("name", m->nameLength, kMemberMaxName);
    case EntryFault::kIdTooLong:
      return TooLong("identifier", m->idLength, kMemberMaxId);
    case EntryFault::kFirstTooLong:
      return TooLong("first text", g->firstLength, kGroupMaxFirst);
    case EntryFault::kPastEnd:
      return "its lengths reach past the end of the file";
    case EntryFault::kNumberTooLarge:
      return "member number " + std::to_string(g->badNumber) + " beyond the member list";
  }
  return "";
}

// The header part both kinds share: reports a file over what the library loads, a wrong
// signature and a cut header (all refusals). Reads the header fields on when the signature is
// wrong but the bytes are there, to show what the file holds. False when no header was read.
inline bool ReadHeaderReporting(const uint8_t* data, size_t length, DbHeader* header,
                                const ProblemSink& problem) {
  auto refuse = [&problem](std::string where, std::string what) {
    problem(FormatProblem{std::move(where), std::move(what), ProblemAction::kRefusesFile, {}});
  };
  if (length > kMaxSourceLength) {
    refuse("", std::to_string(length) + " bytes, over the " + std::to_string(kMaxSourceLength) +
                   " the library loads");
  }
  if (ReadDbHeader(data, length, header) == HeaderFault::kNoSignature) {
    refuse("header", "signature is not " + SignatureBytesText());
    if (length >= kHeaderSize) {
      header->version = static_cast<int16_t>(DecodeFixed16(data + kVersionOffset));
      header->count = static_cast<int16_t>(DecodeFixed16(data + kCountOffset));
      header->groupCount = static_cast<int16_t>(DecodeFixed16(data + kGroupCountOffset));
    }
  }
  if (length < kHeaderSize) {
    refuse("header", "cut short: " + std::to_string(length) + " of " + std::to_string(kHeaderSize) +
                         " bytes");
    return false;
  }
  return true;
}

}  // namespace internal

// Reads a fax.ird file as the conversion does and reports, through problem, every rule it
// breaks with what the conversion does about it. The groups are renumbered (and so read) only
// when a member is left out; a damaged group refuses the file in that case alone.
inline IrdContents ReadIrd(const uint8_t* data, size_t length, const ProblemSink& problem) {
  IrdContents c;
  auto report = [&](std::string where, std::string what, ProblemAction action,
                    std::string onlyWhen = {}) {
    problem(FormatProblem{std::move(where), std::move(what), action, std::move(onlyWhen)});
  };
  if (!internal::ReadHeaderReporting(data, length, &c.header, problem)) return c;
  c.headerRead = true;
  if (c.header.count < 0 || c.header.groupCount < 0) {
    report("header",
           "counts " + std::to_string(c.header.count) + " members and " +
               std::to_string(c.header.groupCount) + " groups, a count below 0",
           ProblemAction::kRefusesFile);
    return c;
  }
  size_t pos = kHeaderSize;
  int i = 0;
  for (; i < c.header.count && pos < length; ++i) {
    IrdMemberEntry m;
    const EntryFault fault = ReadIrdMember(data + pos, length - pos, &m);
    if (fault != EntryFault::kNone) {
      report("member " + std::to_string(i),
             internal::EntryFaultText(fault, data + pos, length - pos, kMemberTag, &m, nullptr),
             ProblemAction::kRefusesFile);
      return c;
    }
    c.members.push_back(m);
    pos += m.length;
  }
  if (i < c.header.count) {
    report("header",
           "says " + std::to_string(c.header.count) + " members, the file ends after " +
               std::to_string(i),
           ProblemAction::kRefusesFile);
    return c;
  }
  const std::string renumbered = "when any member is left out";
  int g = 0;
  for (; g < c.header.groupCount && pos < length; ++g) {
    IrdGroupEntry e;
    const EntryFault fault = ReadIrdGroup(data + pos, length - pos, c.members.size(), &e);
    if (fault != EntryFault::kNone && fault != EntryFault::kNumberTooLarge) {
      report("group " + std::to_string(g),
             internal::EntryFaultText(fault, data + pos, length - pos, kGroupTag, nullptr, &e),
             ProblemAction::kRefusesFile, renumbered);
      c.groupsEnd = pos;
      return c;
    }
    if (fault == EntryFault::kNumberTooLarge) {
      // The entry is whole; every number beyond the list is worth naming.
      for (size_t k = 0; k < e.count; ++k) {
        if (e.Number(k) < c.members.size()) continue;
        e.badNumber = e.Number(k);
        report("group " + std::to_string(g),
               internal::EntryFaultText(fault, nullptr, 0, kGroupTag, nullptr, &e),
               ProblemAction::kRefusesFile, renumbered);
      }
    }
    c.groups.push_back(e);
    pos += e.length;
  }
  c.groupsEnd = pos;
  if (g < c.header.groupCount) {
    report("header",
           "says " + std::to_string(c.header.groupCount) + " groups, the file ends after " +
               std::to_string(g),
           ProblemAction::kRefusesFile, renumbered);
    return c;
  }
  c.complete = true;
  return c;
}

// ---- .EMA lines

enum class EmaLineKind {
  kDead,          // marked dead: left out
  kBlank,         // nothing on it (or a lone carriage return): no entry
  kTooFewFields,  // fewer than two field separators after the marker: left out
  kWhoTooLong,    // field 1 over kEmaMaxWho: left out
  kEntry,         // a live entry
};

// One line of the entries: from line up to its line feed or the end of the entries.
struct EmaLineView {
  const char* line = nullptr;
  size_t length = 0;           // without the line feed
  const char* next = nullptr;  // behind the line feed; null when the line has none
  const char* comma1 = nullptr;
  const char* comma2 = nullptr;
  EmaLineKind kind = EmaLineKind::kEntry;
  std::string_view who() const {
    return comma1 != nullptr ? std::string_view(line + 1, static_cast<size_t>(comma1 - line - 1))
                             : std::string_view();
  }
};

// Where the entries of an .EMA file end: at the first zero byte behind the header (the loader
// puts one behind the data), else at the end.
inline size_t EmaEntriesEnd(const uint8_t* data, size_t length) {
  if (length <= kHeaderSize) return length;
  const void* zero = std::memchr(data + kHeaderSize, 0, length - kHeaderSize);
  return zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : length;
}

// Reads the line at line (line < end, end the end of the entries).
inline EmaLineView ReadEmaLine(const char* line, const char* end) {
  auto find = [](const char* from, const char* to, char ch) -> const char* {
    if (from >= to) return nullptr;
    return static_cast<const char*>(std::memchr(from, ch, static_cast<size_t>(to - from)));
  };
  EmaLineView v;
  v.line = line;
  const char* lf = find(line, end, kEmaLineEnd);
  const char* stop = lf != nullptr ? lf : end;
  v.length = static_cast<size_t>(stop - line);
  v.next = lf != nullptr ? lf + 1 : nullptr;
  if (*line == kEmaDeadMarker) {
    v.kind = EmaLineKind::kDead;
    return v;
  }
  // The marker is not part of the fields, and the fields never reach past the line.
  v.comma1 = find(line + 1, stop, kEmaFieldSeparator);
  v.comma2 = v.comma1 != nullptr ? find(v.comma1 + 1, stop, kEmaFieldSeparator) : nullptr;
  if (v.comma2 == nullptr) {
    v.kind = v.length == 0 || (v.length == 1 && *line == '\r') ? EmaLineKind::kBlank
                                                               : EmaLineKind::kTooFewFields;
    return v;
  }
  v.kind = v.who().size() > kEmaMaxWho ? EmaLineKind::kWhoTooLong : EmaLineKind::kEntry;
  return v;
}

struct EmaContents {
  bool headerRead = false;
  DbHeader header;
  std::vector<EmaLineView> lines;
  size_t entriesEnd = 0;   // offset of the zero byte that ends the entries, or the length
  int live = 0, dead = 0;  // lines not marked dead, and marked dead
  size_t linesEnd = 0;     // offset behind the last line read
};

// Reads an .EMA file as the conversion does and reports every rule it breaks with what the
// conversion does about it.
inline EmaContents ReadEma(const uint8_t* data, size_t length, const ProblemSink& problem) {
  EmaContents c;
  auto report = [&](std::string where, std::string what, ProblemAction action,
                    std::string onlyWhen = {}) {
    problem(FormatProblem{std::move(where), std::move(what), action, std::move(onlyWhen)});
  };
  if (!internal::ReadHeaderReporting(data, length, &c.header, problem)) return c;
  c.headerRead = true;
  c.entriesEnd = EmaEntriesEnd(data, length);
  c.linesEnd = kHeaderSize;
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + c.entriesEnd;
  const char* line = text + kHeaderSize;
  int lineNo = 0;
  while (line < end) {
    const EmaLineView v = ReadEmaLine(line, end);
    ++lineNo;
    const std::string where = "line " + std::to_string(lineNo);
    c.lines.push_back(v);
    if (v.kind == EmaLineKind::kDead) {
      ++c.dead;
    } else {
      ++c.live;
    }
    switch (v.kind) {
      case EmaLineKind::kTooFewFields:
        if (v.next != nullptr) {
          report(where, "fewer than two field separators", ProblemAction::kLeavesOutEntry);
        }
        break;
      case EmaLineKind::kWhoTooLong:
        report(where,
               "user identifier of " + std::to_string(v.who().size()) + " characters, over " +
                   std::to_string(kEmaMaxWho),
               ProblemAction::kLeavesOutEntry);
        break;
      case EmaLineKind::kEntry:
        if (v.length + 1 > kEmaMaxLine) {
          report(where, "longer than " + std::to_string(kEmaMaxLine) + " characters",
                 ProblemAction::kLeavesOutEntry, "when it is still that long once converted");
        }
        break;
      case EmaLineKind::kDead:
      case EmaLineKind::kBlank:
        break;
    }
    c.linesEnd = static_cast<size_t>((v.next != nullptr ? v.next : v.line + v.length) - text);
    if (v.next == nullptr) {
      if (v.kind != EmaLineKind::kDead) {
        report(where,
               c.entriesEnd < length ? "a zero byte before its line feed ends the entries"
                                     : "no line feed",
               ProblemAction::kLeavesOutEntry);
      }
      break;
    }
    line = v.next;
  }
  if (c.entriesEnd < length && c.entriesEnd + 1 < length) {
    report("",
           std::to_string(length - c.entriesEnd) + " bytes from the zero byte at " +
               std::to_string(c.entriesEnd) + " on",
           ProblemAction::kPassesOver);
  }
  if (c.header.count != c.live + c.dead) {
    report("header",
           "says " + std::to_string(c.header.count) + " entries, the file holds " +
               std::to_string(c.live + c.dead),
           ProblemAction::kCarriesOver);
  }
  return c;
}

}  // namespace zvmig::faxdb

#endif  // ZVMIG_FAXDB_FAX_DB_READER_H_
