/*
 * Turns a folder's listing into DOS find results in three steps that feed each other.
 * SplitFindPattern separates folder and name pattern, ChooseFound filters and orders the entries,
 * and FindTable::First keeps that list and fills the record with its first entry. FindTable::Next
 * then works from the record alone: the id and position Fill wrote there select the search and the
 * entry.
 */
#include "platform/dos_find.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/coding.h"
#include "platform/host_file_system.h"

namespace zvmig {

namespace {

// The reserved bytes of a find record as the table fills them: a tag, the search's id in the
// table and the position of the entry find next reports.
constexpr size_t kFindTagOffset = 0;
constexpr size_t kFindIdOffset = 4;
constexpr size_t kFindNextOffset = 8;
constexpr uint32_t kFindTag = 0x5346565A;  // "ZVFS" read little-endian

}  // namespace

// namePattern is a view into text, so text must outlive it; folder is a copy.
bool SplitFindPattern(std::string_view text, std::string* folder, std::string_view* namePattern) {
  size_t cut = text.find_last_of("/\\");
  size_t colon = text.find(':');
  // "SYS:A/B.*" has its colon before the last separator, so it splits at the separator into
  // "SYS:A" and "B.*".
  if (colon != std::string_view::npos && (cut == std::string_view::npos || colon > cut)) {
    *folder = std::string(text.substr(0, colon + 1));
    *namePattern = text.substr(colon + 1);
  } else if (cut == std::string_view::npos) {
    folder->assign(1, '.');  // not = ".", which GCC 12 takes for an overlapping copy
    *namePattern = text;
  } else {
    *folder = std::string(text.substr(0, cut == 0 ? 1 : cut));
    *namePattern = text.substr(cut + 1);
  }
  return !namePattern->empty();
}

std::vector<FoundEntry> ChooseFound(const std::vector<FolderEntry>& entries,
                                    std::string_view namePattern, unsigned attrib,
                                    const SkippedEntryCall& skipped) {
  // By upper-case name, then the name as kept: of names that differ only in case the first
  // one is the spelling path lookups pick for the upper-case name, and the only one reported.
  std::vector<std::pair<std::string, size_t>> byName;
  byName.reserve(entries.size());
  // The index travels with the name so that skipped gets a position in entries, not in the sorted
  // order.
  for (size_t i = 0; i < entries.size(); ++i)
    byName.emplace_back(AsciiUpperCopy(entries[i].name), i);
  std::sort(byName.begin(), byName.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].name < entries[b.second].name;
  });
  // LooseMatch compares bytes as they are, so both its sides must be upper case; MatchDosPattern
  // folds case itself.
  std::string upperPattern = AsciiUpperCopy(namePattern);
  std::vector<FoundEntry> found;
  for (size_t i = 0; i < byName.size(); ++i) {
    const std::string& upper = byName[i].first;
    const size_t index = byName[i].second;
    const FolderEntry& e = entries[index];
    if (!e.present) {
      if (e.notRegular && skipped && LooseMatch(upperPattern, upper)) {
        skipped(index, FindSkip::kNotRegular);
      }
      continue;
    }
    unsigned attr = e.attrib;
    if ((attr & kAttrHidden) && skipped && LooseMatch(upperPattern, upper)) {
      skipped(index, FindSkip::kHidden);
    }
    if ((attr & kAttrHidden) || ((attr & kAttrSystem) && !(attrib & kAttrSystem)) ||
        ((attr & kAttrDirectory) && !(attrib & kAttrDirectory))) {
      continue;
    }
    // Sorting puts equal names side by side, so one look back is enough. The neighbour counts even
    // when it was passed over itself: a hidden "A.TXT" also keeps "a.txt" out.
    bool duplicate = i > 0 && byName[i - 1].first == upper;
    if (!IsDosName(e.name) || duplicate) {
      if (skipped && LooseMatch(upperPattern, upper)) skipped(index, FindSkip::kNotDosName);
      continue;
    }
    if (!MatchDosPattern(namePattern, upper)) continue;
    FoundEntry entry;
    entry.attrib = static_cast<uint8_t>(attr);
    entry.time = e.time;
    entry.date = e.date;
    // A plain cast would report a file of 0x100000000 bytes as empty.
    entry.size = e.size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(e.size);
    entry.name = upper;
    found.push_back(std::move(entry));
  }
  return found;
}

void FindTable::Fill(FindRecord* rec, uint32_t id, uint32_t next, const FoundEntry& e) {
  // Also supplies the name's terminator, as at most 12 of its 13 bytes are copied below.
  std::memset(rec->bytes, 0, sizeof rec->bytes);
  EncodeFixed32(rec->bytes + kFindTagOffset, kFindTag);
  EncodeFixed32(rec->bytes + kFindIdOffset, id);
  EncodeFixed32(rec->bytes + kFindNextOffset, next);
  rec->bytes[find_record::kAttribOffset] = e.attrib;
  EncodeFixed16(rec->bytes + find_record::kTimeOffset, e.time);
  EncodeFixed16(rec->bytes + find_record::kDateOffset, e.date);
  EncodeFixed32(rec->bytes + find_record::kSizeOffset, e.size);
  std::memcpy(rec->bytes + find_record::kNameOffset, e.name.data(),
              std::min(e.name.size(), find_record::kNameSize - 1));
}

int FindTable::First(std::vector<FoundEntry> entries, FindRecord* rec) {
  if (entries.empty()) return ENOENT;
  // Dropping a search makes Next answer EBADF for its records.
  if (searches_.size() >= kMaxSearches) {
    auto oldest = std::min_element(searches_.begin(), searches_.end(), [](auto& a, auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    searches_.erase(oldest);
  }
  uint32_t id = nextId_++;
  // After 0xFFFFFFFF the counter wraps to 0 and is put back to 1, so id 0 is not given out.
  if (nextId_ == 0) nextId_ = 1;
  Search search;
  search.entries = std::move(entries);
  search.lastUse = ++clock_;
  Fill(rec, id, 1, search.entries[0]);
  searches_[id] = std::move(search);
  return 0;
}

int FindTable::Next(FindRecord* rec) {
  // A default FindRecord is all zero and fails the tag test.
  if (rec == nullptr || DecodeFixed32(rec->bytes + kFindTagOffset) != kFindTag) return EBADF;
  uint32_t id = DecodeFixed32(rec->bytes + kFindIdOffset);
  uint32_t next = DecodeFixed32(rec->bytes + kFindNextOffset);
  auto it = searches_.find(id);
  if (it == searches_.end()) return EBADF;
  // With three entries, First stores position 1 and two calls of Next store 2 and 3; the third
  // call ends here. The search is then gone, so a further call gives EBADF.
  if (next >= it->second.entries.size()) {
    searches_.erase(it);
    return ENOENT;
  }
  it->second.lastUse = ++clock_;
  Fill(rec, id, next + 1, it->second.entries[next]);
  return 0;
}

}  // namespace zvmig
