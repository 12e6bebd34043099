#include "migrate/mail_config.h"

#include <cstring>
#include <string>
#include <string_view>

#include "common/file_ops.h"
#include "common/fixed_string.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/mail_record.h"
#include "common/mail_record_format.h"
#include "common/paths.h"
#include "migrate/mail_config_steps.h"
#include "migrate/plain_file_name.h"

namespace zvmig {

namespace {

// Makes the first letter of the file name an "A" (WSRM.CFG -> ASRM.CFG); false when the path
// has no file name after a "/".
bool ToTemplateName(PathBuffer* path) {
  char* slash = std::strrchr(path->data(), '/');
  if (slash == nullptr || slash[1] == '\0') return false;
  slash[1] = 'A';
  return true;
}

}  // namespace

int16_t CopyCompanionFile(const char* src, const char* dst, const char* field) {
  size_t length = strnlen(field, mail_record::kCompanionWidth);
  if (length == 0) return -1;
  std::string_view name(field, length);
  if (length > mail_record::kCompanionMaxLength || !IsPlainFileName(name)) {
    LogFailure("Bad companion file name [%s] in file [%s]; not copied.", std::string(name).c_str(),
               src);
    return -1;
  }
  PathBuffer first;
  PathBuffer second;
  if (!first.Assign(src) || !second.Assign(dst)) return -1;
  ToForwardSlashes(first.data());
  ToForwardSlashes(second.data());
  if (!ReplaceFileName(&first, name) || !ReplaceFileName(&second, name)) {
    LogFailure("No path for companion file [%s] of file [%s]; not copied.",
               std::string(name).c_str(), src);
    return -1;
  }
  return CopyServerFile(first.c_str(), second.c_str());
}

int16_t ConvertMailRecord(const char* src, const char* dst, int isTemplate) {
  uint8_t record[mail_record::kRecordSize];
  uint32_t count;
  int64_t fileLength;
  int16_t status = ReadMailRecordFile(src, record, &count, &fileLength);
  if (status != 0) return status;
  // The server copy overwrites the destination with as many bytes as the source holds, so the
  // record must hold the whole file.
  if (!mail_record::RecordFileAccepted(static_cast<uint64_t>(fileLength))) {
    LogFailure("Mail record [%s] is longer than %d bytes; not converted.", src,
               static_cast<int>(mail_record::kRecordSize));
    return -1;
  }

  const LibraryState& st = State();
  char* dirField = reinterpret_cast<char*>(record + mail_record::kMailDirOffset);
  // Read within the field only: a directory that fills all 81 bytes has no terminator.
  std::string_view dir(dirField, strnlen(dirField, mail_record::kMailDirWidth));
  const char* user = st.newUserDir.c_str();
  if (*user == '/') ++user;
  const mail_record::ConvertedMailDir converted =
      mail_record::ConvertMailDirectory(dir, st.oldHome, st.newHome, user, isTemplate == 1);
  const std::string& newDir = converted.dir;
  const bool replaced = converted.replaced;

  // The new directory must end within its field, before the companion file name.
  if (newDir.size() > mail_record::kMailDirMaxLength) {
    LogFailure("Mail directory [%s] is longer than %d characters in file [%s]; not converted.",
               newDir.c_str(), static_cast<int>(mail_record::kMailDirMaxLength), src);
    return -1;
  }
  std::memcpy(dirField, newDir.c_str(), newDir.size() + 1);
  if (isTemplate == 1) {
    std::string_view login(mail_record::kTemplateLoginName);
    std::memcpy(record + mail_record::kLoginNameOffset, login.data(), login.size());
    record[mail_record::kLoginNameOffset + login.size()] = 0;
  }

  int16_t copyStatus = CopyServerFileWith(src, dst, record, kMailRecordSize);
  if (copyStatus != 0 && replaced) return 1;

  CopyCompanionFile(src, dst,
                    reinterpret_cast<const char*>(record + mail_record::kCompanionOffset));
  // A record that could not be written is a failure, whether or not its directory changed.
  return copyStatus;
}

int16_t ConvertMailConfig(PathBuffer* src, PathBuffer* dst) {
  int16_t status = ConvertMailRecord(src->c_str(), dst->c_str(), 0);
  if (status != 0) return status;
  LogMessageText(kMsgCopy, 0, src->c_str(), dst->c_str());

  // The template beside the record: the same name with "A" as its first letter.
  PathBuffer templateSrc = *src;
  PathBuffer templateDst = *dst;
  if (!ToTemplateName(&templateSrc) || !ToTemplateName(&templateDst)) return 0;
  *src = templateSrc;
  *dst = templateDst;

  // A plain existence test, without the second path form.
  if (Sys().fs->Access(src->c_str(), 0) != 0) return 0;
  return ConvertMailRecord(src->c_str(), dst->c_str(), 1);
}

}  // namespace zvmig
