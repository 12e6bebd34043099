#include "faxdb/ird_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "faxdb/db_output.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/identity_map.h"

namespace zvmig {

namespace {

using namespace faxdb;

constexpr const char* kMemberCorrupted = "fax.ird member entry is corrupted";
constexpr const char* kGroupCorrupted = "fax.ird group entry is corrupted";

using MemberIdText = FixedString<kMemberMaxId + 1>;

}  // namespace

size_t RemoveGroupMembers(uint8_t* numbers, size_t n, const RemovedMembers& removed) {
  const uint16_t* first = removed.positions;
  const uint16_t* last = removed.positions + removed.count;
  size_t kept = 0;
  for (size_t k = 0; k < n; ++k) {
    uint16_t number = DecodeFixed16(numbers + k * kGroupNumberSize);
    const uint16_t* below = std::lower_bound(first, last, number);
    if (below != last && *below == number) continue;  // a member that was left out
    number = static_cast<uint16_t>(number - (below - first));
    EncodeFixed16(numbers + kept * kGroupNumberSize, number);
    ++kept;
  }
  return n - kept;
}

int ConvertIrdMember(const uint8_t* entry, size_t available, uint16_t cid, uint32_t oNdsID,
                     uint32_t nNdsID, int fd, int16_t version, const char* dst) {
  if (available < 1 || entry[kMemberTagOffset] != kMemberTag) {
    LogFailure(kMemberCorrupted);
    return 0;
  }
  const size_t nameLength = available >= kMemberFixedSize ? entry[kMemberNameLengthOffset] : 0;
  const size_t idLength = available >= kMemberFixedSize ? entry[kMemberIdLengthOffset] : 0;
  const size_t entryLength = kMemberFixedSize + nameLength + idLength;
  if (available < kMemberFixedSize || nameLength > kMemberMaxName || idLength > kMemberMaxId ||
      entryLength > available) {
    LogFailure(kMemberCorrupted);
    LogPrint("name %d bytes, identifier %d bytes, %d bytes left", nameLength, idLength, available);
    return 0;
  }
  const uint8_t* name = entry + kMemberFixedSize;
  const char* idBytes = reinterpret_cast<const char*>(name + nameLength);
  const MemberIdText who(std::string_view(idBytes, strnlen(idBytes, idLength)));

  IdentifierText id;
  if (MapUserIdentifier(cid, oNdsID, nNdsID, who.c_str(), &id, version) == 0) {
    return -static_cast<int>(entryLength);
  }
  uint8_t out[kMemberFixedSize + kMemberMaxName + IdentifierText::kMaxLength];
  out[kMemberTagOffset] = kMemberTag;
  out[kMemberNameLengthOffset] = static_cast<uint8_t>(nameLength);
  out[kMemberIdLengthOffset] = static_cast<uint8_t>(id.size());
  std::memcpy(out + kMemberFixedSize, name, nameLength);
  std::memcpy(out + kMemberFixedSize + nameLength, id.data(), id.size());
  if (!WriteAll(fd, out, kMemberFixedSize + nameLength + id.size())) {
    ReportFileError('w', dst);
    return 0;
  }
  return static_cast<int>(entryLength);
}

int16_t ConvertIrdGroup(uint8_t* entry, size_t available, const RemovedMembers& removed,
                        const char* dst, int fd, size_t* entryLength) {
  if (available < 1 || entry[kGroupTagOffset] != kGroupTag) {
    LogFailure(kGroupCorrupted);
    return -7;
  }
  if (available < kGroupFixedSize) {
    LogFailure(kGroupCorrupted);
    LogPrint("%d bytes left for a group entry", available);
    return -7;
  }
  const size_t firstLength = entry[kGroupFirstLengthOffset];
  const size_t secondLength = entry[kGroupSecondLengthOffset];
  const size_t count = DecodeFixed16(entry + kGroupCountFieldOffset);
  const size_t length = kGroupFixedSize + firstLength + secondLength + count * kGroupNumberSize;
  if (firstLength > kGroupMaxFirst || length > available) {
    LogFailure(kGroupCorrupted);
    LogPrint("texts %d and %d bytes, %d members, %d bytes left", firstLength, secondLength, count,
             available);
    return -7;
  }
  uint8_t* numbers = entry + kGroupFixedSize + firstLength + secondLength;
  for (size_t k = 0; k < count; ++k) {
    const uint16_t number = DecodeFixed16(numbers + k * kGroupNumberSize);
    if (number >= removed.memberTotal) {
      // Renumbering cannot say which member such a number was meant to name.
      LogFailure(kGroupCorrupted);
      LogPrint("member number %d beyond the %d members", number, removed.memberTotal);
      return -7;
    }
  }
  *entryLength = length;
  const size_t newCount = count - RemoveGroupMembers(numbers, count, removed);
  EncodeFixed16(entry + kGroupCountFieldOffset, static_cast<uint16_t>(newCount));
  if (!WriteAll(fd, entry,
                kGroupFixedSize + firstLength + secondLength + newCount * kGroupNumberSize)) {
    return ReportFileError('w', dst);
  }
  return 0;
}

int16_t ConvertIrdFile(uint16_t cid, uint32_t oNdsID, uint32_t nNdsID, uint8_t* data,
                       uint16_t length, const char* dst) {
  if (length < 2 || DecodeFixed16(data + kSignatureOffset) != kSignature) return -7;
  if (length < kHeaderSize) {
    LogFailure("fax.ird header truncated: %d bytes", length);
    return -1;
  }
  const int16_t version = static_cast<int16_t>(DecodeFixed16(data + kVersionOffset));
  LogPrint("version %d", version);
  const int16_t memberCount = static_cast<int16_t>(DecodeFixed16(data + kCountOffset));
  const int16_t groupCount = static_cast<int16_t>(DecodeFixed16(data + kGroupCountOffset));
  if (memberCount < 0 || groupCount < 0) {
    LogFailure("fax.ird header is corrupted: %d members, %d groups", memberCount, groupCount);
    return -1;
  }
  EncodeFixed16(data + kVersionOffset, static_cast<uint16_t>(kConvertedVersion));
  std::memset(data + kIrdClearedOffset, 0, kIrdClearedWidth);

  // Every member entry takes at least its three fixed bytes.
  std::vector<uint16_t> removed;
  removed.reserve(std::min<size_t>(static_cast<size_t>(memberCount),
                                   (length - kHeaderSize) / kMemberFixedSize + 1));

  int fd = CreateDestination(dst);
  if (fd < 0) return ReportFileError('o', dst);
  if (!WriteAll(fd, data, kHeaderSize)) {
    return FinishDestination(fd, dst, ReportFileError('w', dst));
  }

  int16_t status = 0;
  size_t pos = kHeaderSize;
  size_t remaining = length - kHeaderSize;
  int i = 0;
  for (; i < memberCount && remaining != 0; ++i) {
    int result = ConvertIrdMember(data + pos, remaining, cid, oNdsID, nNdsID, fd, version, dst);
    if (result == 0) {
      status = -1;
      break;
    }
    if (result < 0) {
      removed.push_back(static_cast<uint16_t>(i));
      result = -result;
    }
    pos += static_cast<size_t>(result);
    remaining -= static_cast<size_t>(result);
  }
  if (status == 0 && i < memberCount) {
    LogFailure(kMemberCorrupted);
    LogPrint("member count %d, but the data ends after %d members", memberCount, i);
    status = -1;
  }

  if (status == 0 && removed.empty()) {
    // Nothing moved: the groups, and whatever follows them, stay as they are.
    if (!WriteAll(fd, data + pos, remaining)) status = ReportFileError('w', dst);
  } else if (status == 0) {
    const RemovedMembers gone{removed.data(), removed.size(), static_cast<size_t>(i)};
    int j = 0;
    for (; j < groupCount && remaining != 0; ++j) {
      size_t entryLength = 0;
      int16_t result = ConvertIrdGroup(data + pos, remaining, gone, dst, fd, &entryLength);
      if (result != 0) {
        status = result;
        break;
      }
      pos += entryLength;
      remaining -= entryLength;
    }
    if (status == 0 && j < groupCount) {
      LogFailure(kGroupCorrupted);
      LogPrint("group count %d, but the data ends after %d groups", groupCount, j);
      status = -7;
    }
    if (status == 0) {
      EncodeFixed16(data + kCountOffset, static_cast<uint16_t>(memberCount - removed.size()));
      if (FileSeek(fd, 0, kSEEK_SET) != 0 || !WriteAll(fd, data, kHeaderSize)) {
        status = ReportFileError('w', dst);
      }
    }
  }
  if (status == 0) {
    NoteEntryCounts(static_cast<long>(i) - static_cast<long>(removed.size()),
                    static_cast<long>(removed.size()));
  }
  return FinishDestination(fd, dst, status);
}

}  // namespace zvmig
