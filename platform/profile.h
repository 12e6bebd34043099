// The profile (INI) reader over a host file, with the semantics of the Windows profile-string
// reading: section and key names compared without case, blanks around names and values trimmed,
// a value in matching double quotes unquoted, lines ended by CR LF, CR alone or LF alone. The
// workstation configuration, directory.ini and GetPrivateProfileString all read through it.
//
// Lines whose first non-blank character is ';' are comments. A line that is neither a section
// header nor holds '=' is passed over, and so are keys before the first section. A section
// header ends at its first ']'; what follows on that line is ignored. When a key appears twice
// in a section the first one counts, as on Windows.
#ifndef ZVMIG_PLATFORM_PROFILE_H_
#define ZVMIG_PLATFORM_PROFILE_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvmig {

// How the platform services read the host files they consult (profiles, the directory file):
// the whole text of a regular file into *text, false when it cannot be read. An empty reader
// stands for ReadHostFile; a platform that keeps its files elsewhere gives its own.
using HostFileReader = std::function<bool(const std::string& hostPath, std::string* text)>;
bool ReadHostFile(const std::string& hostPath, std::string* text);

// The value of key in section of the host file at hostPath; false when the file, the section
// or the key is missing (value untouched).
bool ReadProfileValue(const std::string& hostPath, const std::string& section,
                      const std::string& key, std::string* value);

// Every key = value pair of section, in file order (keys as written, values trimmed and
// unquoted); false when the file or the section is missing.
bool ReadProfileSection(const std::string& hostPath, const std::string& section,
                        std::vector<std::pair<std::string, std::string>>* entries);

// How a value's text ends. Windows keeps everything after '=' (kWholeLineComments); our own
// configuration files (the workstation configuration, directory.ini) also allow a comment
// after a value: a ';' at the start of the value or after a blank, outside double quotes, ends
// it (kInlineComments). The comment is cut before the value is trimmed and unquoted.
enum class ProfileComments { kWholeLineComments, kInlineComments };

// As above, with the choice of comment style (the four-argument forms take whole-line
// comments only). In both, a section that appears more than once in a file is read as one: its
// keys are looked for in every part, in file order, the first one counting, so text appended to
// a configuration can add keys to a section it already has.
bool ReadProfileValue(const std::string& hostPath, const std::string& section,
                      const std::string& key, std::string* value, ProfileComments comments);
bool ReadProfileSection(const std::string& hostPath, const std::string& section,
                        std::vector<std::pair<std::string, std::string>>* entries,
                        ProfileComments comments, const HostFileReader& read = {});

// A parsed profile: its sections in file order, a repeated section kept as separate parts.
struct ProfileEntry {
  std::string key;    // trimmed, as written
  std::string value;  // trimmed and unquoted
};
struct ProfileSection {
  std::string name;  // trimmed, as written
  std::vector<ProfileEntry> entries;
};
struct Profile {
  std::vector<ProfileSection> sections;

  // The first section named name (without case), or null. Windows reads only this part of a
  // repeated section.
  const ProfileSection* FirstSection(std::string_view name) const;
  // The value of key in the first section named section, or null (Windows semantics).
  const std::string* FirstSectionValue(std::string_view section, std::string_view key) const;
};

// Parses profile text. Names given to the lookups are trimmed as the file's names are.
Profile ParseProfile(std::string_view text,
                     ProfileComments comments = ProfileComments::kWholeLineComments);
// Reads and parses the host file at hostPath; false when it cannot be read (or is a folder).
bool LoadProfile(const std::string& hostPath, Profile* profile,
                 ProfileComments comments = ProfileComments::kWholeLineComments,
                 const HostFileReader& read = {});

// Names compared as profile names are: blanks around them ignored, letters without case.
bool ProfileNamesEqual(std::string_view a, std::string_view b);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_PROFILE_H_
