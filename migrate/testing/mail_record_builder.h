// A 624-byte mail configuration record for tests and fuzz seeds: the given fields, each ended
// by its terminator when it is shorter than its field, and a pattern in every other byte that
// a conversion must carry over.
#ifndef ZVMIG_MIGRATE_TESTING_MAIL_RECORD_BUILDER_H_
#define ZVMIG_MIGRATE_TESTING_MAIL_RECORD_BUILDER_H_

#include <string>

#include "common/mail_record_builder.h"

namespace zvmig::testing {

inline std::string MailRecord(const std::string& mailDir, const std::string& companion,
                              const std::string& login = "joe") {
  mail_record::RecordFields f;
  f.mailDir = mailDir;
  f.companion = companion;
  f.loginName = login;
  f.configText = "config text";
  return mail_record::BuildRecord(f, [](size_t i) { return static_cast<char>('A' + i % 23); });
}

// A record of zeros but for its configuration text, the one field the directory conversion
// reads.
inline std::string MailRecordWithText(const std::string& configText) {
  mail_record::RecordFields f;
  f.configText = configText;
  return mail_record::BuildRecord(f);
}

}  // namespace zvmig::testing

#endif  // ZVMIG_MIGRATE_TESTING_MAIL_RECORD_BUILDER_H_
