// The profile (INI) reader over a host file, with the semantics of the Windows profile-string
// reading: section and key names compared without case, blanks around names and values trimmed,
// a value in matching double quotes unquoted, lines ended by CR LF, CR alone or LF alone. The
// workstation configuration, directory.ini and GetPrivateProfileString all read through it.
#ifndef ZVMIG_PLATFORM_PROFILE_H_
#define ZVMIG_PLATFORM_PROFILE_H_

#include <string>
#include <utility>
#include <vector>

namespace zvmig {

// The value of key in section of the host file at hostPath; false when the file, the section
// or the key is missing (value untouched).
bool ReadProfileValue(const std::string& hostPath, const std::string& section,
                      const std::string& key, std::string* value);

// Every key = value pair of section, in file order (keys as written, values trimmed and
// unquoted); false when the file or the section is missing.
bool ReadProfileSection(const std::string& hostPath, const std::string& section,
                        std::vector<std::pair<std::string, std::string>>* entries);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_PROFILE_H_
