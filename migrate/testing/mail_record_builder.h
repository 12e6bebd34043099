// A 624-byte mail configuration record for tests and fuzz seeds: the given fields, each ended
// by its terminator when it is shorter than its field, and a pattern in every other byte that
// a conversion must carry over.
#ifndef ZVMIG_MIGRATE_TESTING_MAIL_RECORD_BUILDER_H_
#define ZVMIG_MIGRATE_TESTING_MAIL_RECORD_BUILDER_H_

#include <string>

#include "common/mail_record_format.h"

namespace zvmig::testing {

inline std::string MailRecord(const std::string& mailDir, const std::string& companion,
                              const std::string& login = "joe") {
  std::string r(mail_record::kRecordSize, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>('A' + i % 23);
  auto put = [&](size_t offset, size_t width, const std::string& text) {
    std::string f = text;
    if (f.size() < width) f.push_back('\0');
    r.replace(offset, f.size(), f);
  };
  put(mail_record::kMailDirOffset, mail_record::kMailDirWidth, mailDir);
  put(mail_record::kCompanionOffset, mail_record::kCompanionWidth, companion);
  put(mail_record::kLoginNameOffset, mail_record::kLoginNameWidth, login);
  put(mail_record::kConfigTextOffset, mail_record::kConfigTextWidth, "config text");
  return r;
}

}  // namespace zvmig::testing

#endif  // ZVMIG_MIGRATE_TESTING_MAIL_RECORD_BUILDER_H_
