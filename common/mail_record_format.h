// The mail configuration record WSRM.CFG (and its template ASRM.CFG): one record of 624 bytes,
// the whole file. The conversion reads and writes these fields and carries the rest over.
//
//   offset   0    2 bytes  not used here
//   offset   2   81 bytes  mail directory: zero-terminated path, at most 80 characters
//   offset  83   13 bytes  companion file name: zero-terminated 8.3 name of a file beside the
//                          record's file; empty when there is none
//   offset  96  272 bytes  login name, zero-terminated
//   offset 368  256 bytes  configuration text (read by the directory conversion)
//
// Described in docs/formats/mail-configuration.md.
// common/mail_record_builder.h writes records for the tests, the fuzz seeds and the sample.
#ifndef ZVMIG_COMMON_MAIL_RECORD_FORMAT_H_
#define ZVMIG_COMMON_MAIL_RECORD_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "common/format_problem.h"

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

// The conversion overwrites the destination with the whole file from the record, so the record
// must hold the whole file: a longer file is not converted. A shorter one reads as zeros
// beyond its end.
constexpr bool RecordFileAccepted(uint64_t fileLength) {
  return fileLength <= kRecordSize;
}

// The mail directory a converted record names. One under oldHome (and not a drive path)
// becomes newHome/USER/newUser (replaced); a server path SRV/VOL:... loses its server; any
// other stays. A trailing backslash is added when missing (an empty directory names none, and
// a lone backslash would name the root); a template names kTemplateMailDir.
// The conversion refuses a result longer than kMailDirMaxLength.
struct ConvertedMailDir {
  std::string dir;
  bool replaced = false;
};
inline ConvertedMailDir ConvertMailDirectory(std::string_view dir, std::string_view oldHome,
                                             std::string_view newHome, std::string_view newUser,
                                             bool isTemplate) {
  ConvertedMailDir out{std::string(dir), false};
  if (!(dir.size() >= 2 && dir[1] == ':') && dir.find(oldHome) != std::string_view::npos) {
    out.replaced = true;
    out.dir = std::string(newHome) + "/USER/" + std::string(newUser);
  } else {
    size_t slash = dir.find('/');
    if (slash != std::string_view::npos && dir.find(':', slash + 1) != std::string_view::npos) {
      out.dir = std::string(dir.substr(slash + 1));  // the server name is dropped
    }
  }
  if (!out.dir.empty() && out.dir.back() != '\\') out.dir += '\\';
  if (isTemplate) out.dir = kTemplateMailDir;
  return out;
}

// Reports what the conversion makes of a record file of fileLength bytes.
inline void CheckRecordFile(uint64_t fileLength, const ProblemSink& problem) {
  if (!RecordFileAccepted(fileLength)) {
    problem(FormatProblem{"",
                          "longer than " + std::to_string(kRecordSize) + " bytes (" +
                              std::to_string(fileLength) + ")",
                          ProblemAction::kRefusesFile,
                          {}});
  } else if (fileLength < kRecordSize) {
    problem(FormatProblem{"",
                          std::to_string(fileLength) + " bytes, shorter than " +
                              std::to_string(kRecordSize) + ": the rest reads as zeros",
                          ProblemAction::kCarriesOver,
                          {}});
  }
}

// The record's texts, each read within its field and within the file.
struct MailFields {
  std::string mailDirectory, companionFile, loginName, configText;
  // Fields that lie whole in the file and hold no terminator.
  std::vector<std::string> unterminated;
};

inline MailFields ReadMailFields(const uint8_t* bytes, size_t size) {
  MailFields m;
  struct Field {
    const char* name;
    size_t offset;
    size_t width;
    std::string* text;
  };
  const Field fields[] = {
      {"mailDirectory", kMailDirOffset, kMailDirWidth, &m.mailDirectory},
      {"companionFile", kCompanionOffset, kCompanionWidth, &m.companionFile},
      {"loginName", kLoginNameOffset, kLoginNameWidth, &m.loginName},
      {"configText", kConfigTextOffset, kConfigTextWidth, &m.configText},
  };
  for (const Field& f : fields) {
    bool terminated;
    *f.text = DecodeFieldText(bytes, size, f.offset, f.width, &terminated);
    if (!terminated && f.offset + f.width <= size) m.unterminated.push_back(f.name);
  }
  return m;
}

static_assert(kMailDirOffset + kMailDirWidth == kCompanionOffset);
static_assert(kCompanionOffset + kCompanionWidth == kLoginNameOffset);

}  // namespace zvmig::mail_record

#endif  // ZVMIG_COMMON_MAIL_RECORD_FORMAT_H_
