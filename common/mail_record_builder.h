// The bytes of a mail configuration record (layout: common/mail_record_format.h), for the
// tests, the fuzz seeds and `zvmig sample`.
#ifndef ZVMIG_COMMON_MAIL_RECORD_BUILDER_H_
#define ZVMIG_COMMON_MAIL_RECORD_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/coding.h"
#include "common/mail_record_format.h"

namespace zvmig::mail_record {

struct RecordFields {
  std::optional<uint16_t> firstWord;  // the word at 0, which the library does not read
  // Fields left unset keep the fill.
  std::optional<std::string> mailDir;
  std::optional<std::string> companion;
  std::optional<std::string> loginName;
  std::optional<std::string> configText;
};

// A whole record: the fields, each followed by its terminator when it is shorter than its
// field (a longer text runs on into what follows, for tests of overlong values), and every
// other byte fill(offset), zero without a fill.
inline std::string BuildRecord(const RecordFields& f, char (*fill)(size_t) = nullptr) {
  std::string r(kRecordSize, '\0');
  if (fill != nullptr) {
    for (size_t i = 0; i < r.size(); ++i) r[i] = fill(i);
  }
  if (f.firstWord) EncodeFixed16(r.data(), *f.firstWord);
  auto put = [&r](size_t offset, size_t width, const std::optional<std::string>& text) {
    if (!text) return;
    std::string t = *text;
    if (t.size() < width) t.push_back('\0');
    r.replace(offset, t.size(), t);
  };
  put(kMailDirOffset, kMailDirWidth, f.mailDir);
  put(kCompanionOffset, kCompanionWidth, f.companion);
  put(kLoginNameOffset, kLoginNameWidth, f.loginName);
  put(kConfigTextOffset, kConfigTextWidth, f.configText);
  return r;
}

}  // namespace zvmig::mail_record

#endif  // ZVMIG_COMMON_MAIL_RECORD_BUILDER_H_
