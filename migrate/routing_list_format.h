// The routing (.RCF) and list (.LCF) configuration files, as far as the conversion reads and
// writes them; every other byte is carried over as it is. Little-endian (common/coding.h).
//
// Routing file:
//   offset 10   2 bytes  unsigned offset, from the start of the file, of the record that holds
//                        the referenced path
//   record + 28          zero-terminated path of the referenced file on the file server,
//                        volume first, without the server (SYS:FAX/COVER/A.PCX); no width is
//                        given, so a rewritten path may use the bytes up to the end of the file
//
// List file:
//   offset 25  13 bytes  zero-terminated 8.3 name of the group file (.GCF) the list uses; a
//                        list without a group file has no ".GCF" in this field
//
// Described in docs/formats/routing-and-lists.md.
#ifndef ZVMIG_MIGRATE_ROUTING_LIST_FORMAT_H_
#define ZVMIG_MIGRATE_ROUTING_LIST_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/coding.h"

namespace zvmig::routing_list {

// Routing file.
constexpr size_t kRecordOffsetOffset = 10;  // unsigned 16-bit
constexpr size_t kRecordOffsetWidth = 2;
constexpr size_t kPathInRecord = 28;  // zero-terminated path
// A routing file must at least hold the record offset.
constexpr size_t kMinRoutingFileSize = kRecordOffsetOffset + kRecordOffsetWidth;

// List file.
constexpr size_t kGroupNameOffset = 25;
constexpr size_t kGroupNameWidth = 13;      // the name and its terminator
constexpr size_t kGroupNameMaxLength = 12;  // 8.3
constexpr size_t kMinListFileSize = kGroupNameOffset + kGroupNameWidth;  // 38
constexpr const char* kGroupExtension = ".GCF";

static_assert(kMinListFileSize == 38);

// Where a routing file's referenced path lies in its loaded contents (length bytes, a zero
// after them), as the conversion reads it.
enum class ReferenceState : uint8_t {
  kFound,         // at, capacity: the zero-terminated path and its room to the end of the file
  kTooShort,      // shorter than the record offset
  kPastEnd,       // the record offset puts the path at or past the end (at tells where)
  kUnterminated,  // the path runs to the end of the file without its terminator
};
struct ReferenceField {
  ReferenceState state = ReferenceState::kTooShort;
  size_t at = 0;
  size_t capacity = 0;
};

inline ReferenceField FindReference(const uint8_t* contents, size_t length) {
  ReferenceField f;
  if (length < kMinRoutingFileSize) return f;
  f.at = DecodeFixed16(contents + kRecordOffsetOffset) + kPathInRecord;
  if (f.at >= length) {
    f.state = ReferenceState::kPastEnd;
    return f;
  }
  f.capacity = length - f.at;
  const char* field = reinterpret_cast<const char*>(contents + f.at);
  f.state = strnlen(field, f.capacity) == f.capacity ? ReferenceState::kUnterminated
                                                     : ReferenceState::kFound;
  return f;
}

// A referenced path must name its volume first (SYS:...): without one the path would be taken
// relative to the workstation's working folder.
inline bool NamesVolumeFirst(std::string_view field) {
  size_t volumeEnd = field.find(':');
  return volumeEnd != 0 && volumeEnd != std::string_view::npos &&
         field.substr(0, volumeEnd).find_first_of("/\\") == std::string_view::npos;
}

// A list file uses a group file when the text at the group name's offset (up to its
// terminator, which the loaded contents always have) holds ".GCF".
inline bool UsesGroupFile(const char* nameField) {
  return std::strstr(nameField, kGroupExtension) != nullptr;
}

// What a routing file says, as the conversion reads it (FindReference).
struct RoutingContents {
  bool holdsRecordOffset = false;  // the file reaches past the record offset
  size_t recordOffset = 0;
  size_t pathOffset = 0;        // where the referenced path begins
  bool pathInside = false;      // it begins inside the file
  bool pathTerminated = false;  // a zero ends it inside the file
  std::string path;             // the referenced path
};

inline RoutingContents ReadRoutingFile(const uint8_t* bytes, size_t size) {
  RoutingContents c;
  const ReferenceField f = FindReference(bytes, size);
  if (f.state == ReferenceState::kTooShort) return c;
  c.holdsRecordOffset = true;
  c.recordOffset = DecodeFixed16(bytes + kRecordOffsetOffset);
  c.pathOffset = f.at;
  c.pathInside = f.state != ReferenceState::kPastEnd;
  c.pathTerminated = f.state == ReferenceState::kFound;
  if (c.pathInside) {
    bool terminated;
    c.path = DecodeFieldText(bytes, size, f.at, f.capacity, &terminated);
  }
  return c;
}

// What a list file says: its group file field and the group file the conversion copies
// (UsesGroupFile).
struct ListContents {
  bool wholeField = false;  // the file holds the whole group name field
  bool fieldTerminated = false;
  std::string groupField;
  std::optional<std::string> groupFile;  // the name cut to 12 characters, when it has one
};

inline ListContents ReadListFile(const uint8_t* bytes, size_t size) {
  ListContents c;
  c.wholeField = size >= kMinListFileSize;
  c.groupField =
      DecodeFieldText(bytes, size, kGroupNameOffset, kGroupNameWidth, &c.fieldTerminated);
  if (UsesGroupFile(c.groupField.c_str())) {
    c.groupFile = c.groupField.substr(0, kGroupNameMaxLength);
  }
  return c;
}

}  // namespace zvmig::routing_list

#endif  // ZVMIG_MIGRATE_ROUTING_LIST_FORMAT_H_
