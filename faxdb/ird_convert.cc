/*
 * Walks a loaded fax.ird image from front to back and writes its converted copy: header first,
 * then member entries, then groups. ConvertIrdFile owns the position, the remaining length and the
 * status, while ConvertIrdMember and ConvertIrdGroup handle one entry each and give back the
 * source length to step over. Members that cannot be mapped are collected by position, and the
 * groups can be corrected only once that list is complete. If the list stays empty, the rest of
 * the image is copied in one write. Otherwise the groups are renumbered in the image itself and
 * the header is written a second time with the new member count.
 */
#include "faxdb/ird_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "faxdb/db_output.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/fax_db_reader.h"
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
    // Finds the first removed position not below number, so its distance from first is the count
    // of removed positions below number. The search needs positions in ascending order. With {2}
    // removed, 1 stays 1, 2 is dropped and 4 finds no such position, so it is lowered by one to 3.
    const uint16_t* below = std::lower_bound(first, last, number);
    if (below != last && *below == number) continue;  // a member that was left out
    number = static_cast<uint16_t>(number - (below - first));
    // kept never runs ahead of k, so compacting in place cannot overwrite a number that is still
    // to be read.
    EncodeFixed16(numbers + kept * kGroupNumberSize, number);
    ++kept;
  }
  return n - kept;
}

int ConvertIrdMember(const uint8_t* entry, size_t available, uint16_t cid, uint32_t oNdsID,
                     uint32_t nNdsID, int fd, int16_t version, const char* dst) {
  IrdMemberEntry member;
  const EntryFault fault = ReadIrdMember(entry, available, &member);
  if (fault == EntryFault::kTag) {
    LogFailure(kMemberCorrupted);
    return 0;
  }
  const size_t nameLength = member.nameLength;
  const size_t idLength = member.idLength;
  const size_t entryLength = member.length;
  if (fault != EntryFault::kNone) {
    LogFailure(kMemberCorrupted);
    LogPrint("name %d bytes, identifier %d bytes, %d bytes left", nameLength, idLength, available);
    return 0;
  }
  const uint8_t* name = member.name;
  const char* idBytes = reinterpret_cast<const char*>(member.id);
  // The identifier ends at its first zero byte or at idLength, whichever comes first, because the
  // entry need not hold a terminator.
  const MemberIdText who(std::string_view(idBytes, strnlen(idBytes, idLength)));

  IdentifierText id;
  if (MapUserIdentifier(cid, oNdsID, nNdsID, who.c_str(), &id, version) == 0) {
    // An entry has at least its three fixed bytes, so the negated length is below zero and cannot
    // be confused with the 0 that reports a failure.
    return -static_cast<int>(entryLength);
  }
  // Room for the fixed part, the longest accepted name and the longest new identifier, so that the
  // entry goes out in a single write.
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
  // The source length, not the written one, moves the caller on. "Joe Miller" with "JOE" takes 3 +
  // 10 + 3 = 16 bytes; with "c0002" 18 bytes are written, yet 16 is returned.
  return static_cast<int>(entryLength);
}

int16_t ConvertIrdGroup(uint8_t* entry, size_t available, const RemovedMembers& removed,
                        const char* dst, int fd, size_t* entryLength) {
  IrdGroupEntry group;
  // The reader gets memberTotal so that a number beyond the list is refused before anything in the
  // entry is changed.
  switch (ReadIrdGroup(entry, available, removed.memberTotal, &group)) {
    case EntryFault::kNone:
      break;
    case EntryFault::kTag:
      LogFailure(kGroupCorrupted);
      return -7;
    case EntryFault::kCutShort:
      LogFailure(kGroupCorrupted);
      LogPrint("%d bytes left for a group entry", available);
      return -7;
    case EntryFault::kNumberTooLarge:
      // Renumbering cannot say which member such a number was meant to name.
      LogFailure(kGroupCorrupted);
      LogPrint("member number %d beyond the %d members", group.badNumber, removed.memberTotal);
      return -7;
    default:
      LogFailure(kGroupCorrupted);
      LogPrint("texts %d and %d bytes, %d members, %d bytes left", group.firstLength,
               group.secondLength, group.count, available);
      return -7;
  }
  const size_t firstLength = group.firstLength;
  const size_t secondLength = group.secondLength;
  const size_t count = group.count;
  // The same address as group.numbers, but derived from the writable entry so that the list can be
  // edited in place.
  uint8_t* numbers = entry + (group.numbers - entry);
  *entryLength = group.length;
  // The list comes last in the entry, so a shorter one only means writing fewer bytes; what is
  // left of the old list behind it is not written.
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
  DbHeader header;
  const HeaderFault headerFault = ReadDbHeader(data, length, &header);
  if (headerFault == HeaderFault::kNoSignature) return -7;
  if (headerFault == HeaderFault::kCutShort) {
    LogFailure("fax.ird header truncated: %d bytes", length);
    return -1;
  }
  // Taken from the source header, since mapping depends on the source version while the image is
  // about to receive the converted one.
  const int16_t version = header.version;
  LogPrint("version %d", version);
  const int16_t memberCount = header.count;
  const int16_t groupCount = header.groupCount;
  if (memberCount < 0 || groupCount < 0) {
    LogFailure("fax.ird header is corrupted: %d members, %d groups", memberCount, groupCount);
    return -1;
  }
  EncodeFixed16(data + kVersionOffset, static_cast<uint16_t>(kConvertedVersion));
  std::memset(data + kIrdClearedOffset, 0, kIrdClearedWidth);

  // Every member entry takes at least its three fixed bytes.
  std::vector<uint16_t> removed;
  // Bounded by the data as well as by the count, so a large count in a short file reserves little:
  // 40 bytes allow at most (40 - 16) / 3 + 1 = 9 positions.
  removed.reserve(std::min<size_t>(static_cast<size_t>(memberCount),
                                   (length - kHeaderSize) / kMemberFixedSize + 1));

  // The header checks come before this point, so a source refused by them leaves an existing
  // destination untouched.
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
      // i only grows, which gives the ascending order that RemoveGroupMembers searches by.
      removed.push_back(static_cast<uint16_t>(i));
      result = -result;
    }
    pos += static_cast<size_t>(result);
    remaining -= static_cast<size_t>(result);
  }
  // The loop also ends when the data runs out, so a count that promises more entries than were
  // found is caught here.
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
    // Only the counted groups are written on this path; bytes behind the last one are not carried
    // over.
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
      // The header went out with the source's member count, before it was known how many members
      // would be left out, so it is overwritten at the start of the file.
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
