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

}  // namespace zvmig::routing_list

#endif  // ZVMIG_MIGRATE_ROUTING_LIST_FORMAT_H_
