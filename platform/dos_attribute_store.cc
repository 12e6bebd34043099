// A host file's DOS attributes, kept in user.DOSATTRIB as Samba keeps them (the value's forms
// are platform/dos_attributes.h's) and in the permission bits.
#include "platform/dos_attribute_store.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/dos_attributes.h"
#include "platform/dos_errors.h"
#include "platform/find_record.h"
#include "platform/platform.h"

namespace zvmig {

namespace {

// The value of user.DOSATTRIB, whatever its length: 1 with *value, 0 when the file has none
// (or its file system keeps no user attributes), -1 with errno on failure.
int GetDosAttribValue(const std::string& hostPath, std::string* value) {
  // Samba's values are short: one call reads them; a longer one is measured first.
  value->resize(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = getxattr(hostPath.c_str(), kDosAttribXattr, value->data(), value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return 1;
    }
    if (errno == ENODATA || errno == ENOTSUP) return 0;
    if (errno != ERANGE) return -1;
    ssize_t size = getxattr(hostPath.c_str(), kDosAttribXattr, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
    value->resize(static_cast<size_t>(size) + 1);  // it may grow between the two calls
  }
  errno = EIO;
  return -1;
}

}  // namespace

int ReadDosAttributes(const std::string& hostPath, unsigned* attrib) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return DosErrno(errno);
  return ReadDosAttributes(hostPath, st, attrib);
}

int ReadDosAttributes(const std::string& hostPath, const struct stat& st, unsigned* attrib) {
  const bool dir = S_ISDIR(st.st_mode);
  unsigned attr = dir ? kAttrDirectory : 0;
  if (!dir && (st.st_mode & 0222) == 0) attr |= kAttrReadOnly;
  std::string value;
  int got = GetDosAttribValue(hostPath, &value);
  if (got < 0) return DosErrno(errno);
  if (got > 0) {
    DosAttribValue parsed;
    if (!ParseDosAttrib(value, &parsed)) return kEIO;  // neither form: not "no attributes"
    attr |= parsed.attrib & kStoredDosBits;
  }
  *attrib = attr;
  return 0;
}

int WriteDosAttributes(const std::string& hostPath, unsigned attrib) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return DosErrno(errno);
  const bool dir = S_ISDIR(st.st_mode);
  const unsigned bits = attrib & kStoredDosBits;
  std::string value;
  int got = GetDosAttribValue(hostPath, &value);
  if (got < 0) return DosErrno(errno);
  DosAttribValue parsed;
  if (got > 0 && !ParseDosAttrib(value, &parsed)) return kEIO;  // not ours to overwrite

  const mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  if (!dir) {
    wanted = (bits & kAttrReadOnly) ? (mode & ~0222) : ((mode & 0222) ? mode : (mode | S_IWUSR));
  }

  std::string next;
  bool remove = false;
  if (got > 0 && parsed.version != 0) {
    // Samba's record: only the attribute field changes; its create time and the rest stay.
    ReplaceDosAttrib(value, bits, &next);
  } else if (bits == 0) {
    remove = got > 0;
  } else {
    // The whole attribute byte is stored, as other readers of the attribute expect it.
    next = DosAttribText(bits | (dir ? kAttrDirectory : 0));
  }
  auto store = [&]() {
    if (remove) {
      return removexattr(hostPath.c_str(), kDosAttribXattr) == 0 || errno == ENODATA ||
             errno == ENOTSUP;
    }
    return next.empty() || next == value ||
           setxattr(hostPath.c_str(), kDosAttribXattr, next.data(), next.size(), 0) == 0;
  };
  bool stored = store();
  if (!stored && (errno == EACCES || errno == EPERM) && wanted != mode && !(bits & kAttrReadOnly)) {
    // A file that stops being read-only: changing a user attribute needs write permission
    // (except for a privileged process), so the permission comes first.
    if (chmod(hostPath.c_str(), wanted) != 0) return DosErrno(errno);
    stored = store();
  }
  if (!stored) return errno == ENOTSUP ? ENOTSUP : DosErrno(errno);
  if (wanted != mode && chmod(hostPath.c_str(), wanted) != 0) {
    return DosErrno(errno);
  }
  return 0;
}

}  // namespace zvmig
