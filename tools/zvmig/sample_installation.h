// The sample old installation that `zvmig sample DIR` writes: a workstation configuration, a
// drive C with its Windows folder, and server SRV whose volume SYS holds the old installation
// (SYS:OLD) and the new one being built (SYS:NEW), with directory-services data and CAS
// settings beside the configuration. Three users between them hold every file kind the
// library handles; more users (for benchmarks) repeat their file mix under other names.
#ifndef ZVMIG_TOOLS_ZVMIG_SAMPLE_INSTALLATION_H_
#define ZVMIG_TOOLS_ZVMIG_SAMPLE_INSTALLATION_H_

#include <string>
#include <vector>

namespace zvmig::sample {

// Names the sample uses; the commands to migrate it are built from them.
inline constexpr const char* kServer = "SRV";
inline constexpr const char* kOldHome = "SYS:OLD";
inline constexpr const char* kTmp = "SYS:NEW";
inline constexpr const char* kNewHome = "SYS:FAX";
inline constexpr const char* kConfigFile = "workstation.ini";
inline constexpr const char* kUsersFile = "users.txt";
// The old installation's users in the sample, and the new names the users file gives them.
inline constexpr const char* kAdminUser = "1";
inline constexpr const char* kListUser = "JOE";
inline constexpr const char* kListUserNewName = "JDOE";
inline constexpr const char* kFilesUser = "ANN";
// Directory services: the connection of SRV, the two trees and the fax server's account.
inline constexpr const char* kCid = "1";
inline constexpr const char* kOldNds = "0x00000011";
inline constexpr const char* kNewNds = "0x00000022";
inline constexpr const char* kFaxId = "0x00C00001";
inline constexpr const char* kFaxName = "ZENTRIVO.ACME";
inline constexpr const char* kSupUser = "ADMIN.ACME";

struct SampleOptions {
  int users = 3;  // at least 3; users past the third are named U0004, U0005, ...
};

struct SampleResult {
  std::vector<std::string> users;               // old user directory names
  std::vector<std::string> notes;               // what could not be done as wished (no xattrs)
  std::vector<std::string> faxDbPairs;          // SRC DST pairs for convert-faxdb
  std::string driverSrc, driverDst, driverMap;  // for update-drvcfg
};

// Writes the sample below dir (created when missing; must be empty or absent). False, with the
// reason in *error, when it cannot be written.
bool WriteSample(const std::string& dir, const SampleOptions& options, SampleResult* result,
                 std::string* error);

// The commands that migrate the sample at dir (absolute), one a line, for `zvmig` found as
// program; every word that a shell would split or expand is quoted.
// word as one shell word: as it stands when it holds only characters no shell treats
// specially, else in single quotes (a quote inside as '\'').
std::string ShellQuote(const std::string& word);

std::vector<std::string> SampleCommands(const std::string& program, const std::string& dir,
                                        const SampleResult& result);

}  // namespace zvmig::sample

#endif  // ZVMIG_TOOLS_ZVMIG_SAMPLE_INSTALLATION_H_
