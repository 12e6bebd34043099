// The bytes of fax directory database files (layout: faxdb/fax_db_format.h), for the tests, the
// fuzz seeds and `zvmig sample`. The builders write what they are given, also lengths beyond the
// format's limits, so that tests can build the damaged files the reader must refuse.
#ifndef ZVMIG_FAXDB_FAX_DB_BUILDER_H_
#define ZVMIG_FAXDB_FAX_DB_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "faxdb/fax_db_format.h"

namespace zvmig::faxdb {

inline std::string WordBytes(uint16_t v) {
  std::string s(2, '\0');
  EncodeFixed16(s.data(), v);
  return s;
}

// The 16-byte header: signature, version, count (.EMA entries, fax.ird members), the word at 6
// (the fax.ird group count) and bytes 8 to 15 (tail, cut or padded with zeros to 8 bytes).
inline std::string DbHeaderBytes(int16_t version, uint16_t count, uint16_t groups,
                                 std::string_view tail) {
  std::string h = WordBytes(kSignature) + WordBytes(static_cast<uint16_t>(version)) +
                  WordBytes(count) + WordBytes(groups);
  std::string rest(tail.substr(0, kHeaderSize - kIrdKeptByteOffset));
  rest.resize(kHeaderSize - kIrdKeptByteOffset, '\0');
  return h + rest;
}

// A member entry; name and id lengths are stored as their low bytes.
inline std::string IrdMemberBytes(std::string_view name, std::string_view id) {
  std::string s(kMemberFixedSize, '\0');
  s[kMemberTagOffset] = static_cast<char>(kMemberTag);
  s[kMemberNameLengthOffset] = static_cast<char>(name.size());
  s[kMemberIdLengthOffset] = static_cast<char>(id.size());
  return s.append(name).append(id);
}

// A group entry naming members by their positions.
inline std::string IrdGroupBytes(std::string_view first, std::string_view second,
                                 const std::vector<uint16_t>& numbers) {
  std::string s(kGroupFixedSize, '\0');
  s[kGroupTagOffset] = static_cast<char>(kGroupTag);
  s[kGroupFirstLengthOffset] = static_cast<char>(first.size());
  s[kGroupSecondLengthOffset] = static_cast<char>(second.size());
  EncodeFixed16(s.data() + kGroupCountFieldOffset, static_cast<uint16_t>(numbers.size()));
  s.append(first).append(second);
  for (uint16_t n : numbers) s += WordBytes(n);
  return s;
}

}  // namespace zvmig::faxdb

#endif  // ZVMIG_FAXDB_FAX_DB_BUILDER_H_
