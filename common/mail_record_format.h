// The mail configuration record WSRM.CFG (and its template ASRM.CFG): one record of 624 bytes,
// the whole file. The conversion reads and writes these fields and carries the rest over.
//
//   offset   0    2 bytes  not used here
//   offset   2   81 bytes  mail directory: zero-terminated path, at most 80 characters
//   offset  83   13 bytes  companion file name: zero-terminated 8.3 name of a file beside the
//                          record's file; empty when there is none
//   offset  96  272 bytes  login name, zero-terminated
//   offset 368  256 bytes  configuration text (read by the directory conversion)
#ifndef ZVMIG_COMMON_MAIL_RECORD_FORMAT_H_
#define ZVMIG_COMMON_MAIL_RECORD_FORMAT_H_

#include <cstddef>

namespace zvmig::mail_record {

constexpr size_t kRecordSize = 624;
constexpr size_t kMailDirOffset = 2;
constexpr size_t kMailDirWidth = 81;
constexpr size_t kMailDirMaxLength = kMailDirWidth - 1;  // 80
constexpr size_t kCompanionOffset = 83;
constexpr size_t kCompanionWidth = 13;
constexpr size_t kCompanionMaxLength = kCompanionWidth - 1;  // 12, 8.3
constexpr size_t kLoginNameOffset = 96;
constexpr size_t kConfigTextOffset = 368;
constexpr size_t kLoginNameWidth = kConfigTextOffset - kLoginNameOffset;  // 272
constexpr size_t kConfigTextWidth = kRecordSize - kConfigTextOffset;      // 256

// The texts a template record carries in place of a user's values.
constexpr const char* kTemplateMailDir = "User's Mail Directory";
constexpr const char* kTemplateLoginName = "User Login Name";

static_assert(kMailDirOffset + kMailDirWidth == kCompanionOffset);
static_assert(kCompanionOffset + kCompanionWidth == kLoginNameOffset);

}  // namespace zvmig::mail_record

#endif  // ZVMIG_COMMON_MAIL_RECORD_FORMAT_H_
