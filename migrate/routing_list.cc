#include "migrate/routing_list.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/fixed_string.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "common/whole_file.h"
#include "migrate/cas_registration.h"
#include "migrate/plain_file_name.h"
#include "migrate/routing_list_format.h"
#include "migrate/routing_list_steps.h"

namespace zvmig {

int16_t CopyReferencedFile(const char* src, const char* dst, char* field, size_t fieldCapacity) {
  const LibraryState& st = State();
  std::string_view oldField(field, strnlen(field, fieldCapacity));

  // 1. The referenced file on the server. The field names it volume first; without a volume
  // the joined path would be taken relative to the workstation's working folder, so a crafted
  // routing file could have a file from outside the installation copied into it.
  PathBuffer oldPath;
  std::string full = WinFormatText("%s/%s", st.host, std::string(oldField).c_str());
  if (!routing_list::NamesVolumeFirst(oldField)) {
    return LogMessage(kMsgBadFaxPath, full.c_str(), src);
  }
  if (!oldPath.Assign(full)) return LogMessage(kMsgBadFaxPath, full.c_str(), src);
  ToForwardSlashes(oldPath.data());

  // 2-4. Its new place: beside the converted routing file, under its own name.
  PathBuffer newPath;
  if (!newPath.Assign(dst) || std::strchr(newPath.c_str(), '/') == nullptr) {
    return LogMessage(kMsgBadFaxPath, dst, dst);
  }
  std::string_view name(std::strrchr(oldPath.c_str(), '/') + 1);
  if (!IsPlainFileName(name) || !ReplaceFileName(&newPath, name)) {
    return LogMessage(kMsgBadFaxPath, oldPath.c_str(), src);
  }

  // 6 (computed first). The field names the new place as the new installation sees it. A
  // longer path may use the bytes up to the end of the loaded contents, never more; one that
  // does not fit fails the file before anything is copied or written.
  PathBuffer moved;
  if (!DestPath(&moved, newPath.c_str(), st.newHome)) return -1;
  const char* volume = VolumePart(moved.c_str());
  size_t volumeLength = std::strlen(volume);
  if (volumeLength + 1 > fieldCapacity) {
    LogFailure("Fax path [%s] does not fit in file [%s]; not converted.", volume, src);
    return -1;
  }

  // 5. Copy, and rewrite the field whatever the copy's outcome.
  int16_t status = CopyServerFile(oldPath.c_str(), newPath.c_str());
  std::memcpy(field, volume, volumeLength + 1);
  return status;
}

int16_t CopyGroupFile(char* name, const char* src, const char* dst) {
  // At most 12 characters; the converted list file carries this terminator too.
  name[routing_list::kGroupNameMaxLength] = '\0';
  std::string_view groupName(name);
  if (!IsPlainFileName(groupName)) {
    LogFailure("Bad group file name [%s] in file [%s]; not copied.", name, src);
    return -1;
  }

  PathBuffer first;
  PathBuffer second;
  if (!first.Assign(src) || !second.Assign(dst)) return -1;
  ToForwardSlashes(first.data());
  if (std::strchr(first.c_str(), '/') == nullptr || std::strchr(second.c_str(), '/') == nullptr) {
    return -1;
  }
  if (!ReplaceFileName(&first, groupName) || !ReplaceFileName(&second, groupName)) {
    LogFailure("Group file path too long for [%s] in file [%s]; not copied.", name, src);
    return -1;
  }
  return CopyServerFile(first.c_str(), second.c_str());
}

int16_t GetOldEventNumber(const char* src) {
  const char* slash = std::strchr(src, '/');
  if (slash == nullptr) {
    LogFailure("No server path [%s]; no old event number.", src);
    return 0;
  }
  int16_t iterHandle = -1;
  uint8_t info[kFileInfoSize] = {};
  uint16_t code =
      Sys().netware->ScanFileInformation(State().hostConn, 0, slash + 1, 1, &iterHandle, info);
  if (code != 0) {
    LogFailure("failed NWScanFileInformation %s [%X]", src, code);
    return 0;
  }
  return static_cast<int16_t>(DecodeFixed16(info + kFileInfoCreationDateOffset));
}

int16_t ConvertRoutingListFile(const char* src, const char* dst, int kind) {
  int16_t status = 0;
  uint32_t length = 0;
  uint8_t* contents = LoadWholeFile(src, &status, &length);
  if (status != 0) {
    FreeWholeFile(contents);
    return status;
  }

  if (kind == 1) {
    const routing_list::ReferenceField ref = routing_list::FindReference(contents, length);
    char* field = reinterpret_cast<char*>(contents + (ref.at < length ? ref.at : 0));
    switch (ref.state) {
      case routing_list::ReferenceState::kTooShort:
        LogFailure("Bad routing file [%s]: %lu bytes.", src, length);
        status = -1;
        break;
      case routing_list::ReferenceState::kPastEnd:
        LogFailure("Bad fax path offset [%lu] in file [%s].", static_cast<uint32_t>(ref.at), src);
        status = -1;
        break;
      case routing_list::ReferenceState::kUnterminated:
        // The path runs to the end of the file without its terminator.
        status = LogMessage(kMsgBadFaxPath, std::string(field, ref.capacity).c_str(), src);
        break;
      case routing_list::ReferenceState::kFound:
        status = CopyReferencedFile(src, dst, field, ref.capacity);
        break;
    }
  } else {
    if (length < routing_list::kMinListFileSize) {
      LogFailure("Bad list file [%s]: %lu bytes.", src, length);
      status = -1;
    } else {
      char* name = reinterpret_cast<char*>(contents + routing_list::kGroupNameOffset);
      // The name is the text at offset 25 up to its terminator, which a name of 13 or more
      // characters has only past the field; CopyGroupFile then cuts it to 12, in the copy
      // request and in the converted file alike. The loaded contents end with a zero, so the
      // search stays within them.
      if (routing_list::UsesGroupFile(name)) {
        // The group file's copy does not decide the list file's fate.
        CopyGroupFile(name, src, dst);
      }
    }
  }

  if (status == 0) status = CopyServerFileWith(src, dst, contents, length);
  FreeWholeFile(contents);

  uint16_t handle = 0;
  if (status == 0) status = RegisterEventHandle(dst, &handle);

  LibraryState& st = State();
  if (status == 0 && kind == 0 && st.lcfCount < kLcfMapCapacity) {
    int16_t old = GetOldEventNumber(src);
    if (old != 0) {
      st.lcfMap[st.lcfCount] = LcfPair{old, static_cast<int16_t>(handle)};
      ++st.lcfCount;
    }
  }
  return status;
}

}  // namespace zvmig
