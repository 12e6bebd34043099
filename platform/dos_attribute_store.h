// A host file's DOS attributes, kept in user.DOSATTRIB as Samba keeps them (the value's forms
// are platform/dos_attributes.h's) and in the permission bits: see host_file_system.h for the
// rules.
#ifndef ZVMIG_PLATFORM_DOS_ATTRIBUTE_STORE_H_
#define ZVMIG_PLATFORM_DOS_ATTRIBUTE_STORE_H_

#include <sys/stat.h>

#include <string>

namespace zvmig {

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";
// The last-error code of a user.DOSATTRIB value that is neither form (EIO).
constexpr int kEIO = 5;

// The DOS attributes of the host path (following nothing: the path is resolved already):
// 0 and *attrib, or a DOS error code.
int ReadDosAttributes(const std::string& hostPath, unsigned* attrib);
// The same for a caller that has the path's stat already (of the file itself, not a link).
int ReadDosAttributes(const std::string& hostPath, const struct stat& st, unsigned* attrib);
// Sets them (the rules are host_file_system.h's): read-only, hidden, system and archive in
// user.DOSATTRIB, read-only also through the permission bits (files only). 0, or a DOS error code
// (ENOTSUP when the host file system keeps no user extended attributes, kEIO when the value there
// is unreadable).
int WriteDosAttributes(const std::string& hostPath, unsigned attrib);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DOS_ATTRIBUTE_STORE_H_
