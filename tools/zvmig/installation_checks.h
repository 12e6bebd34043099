// What the host makes sure of before it lets the library run: a configuration that can carry a
// run, installation homes in the one form the library builds paths from, an old installation
// that is there, a new one that holds what the chosen kinds of files need, user names a DOS
// client can name, source files that exist and a report that can be written. Each check gives
// one line that names the option (or the line, or the configuration key) and what to do.
#ifndef ZVMIG_TOOLS_ZVMIG_INSTALLATION_CHECKS_H_
#define ZVMIG_TOOLS_ZVMIG_INSTALLATION_CHECKS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/workstation_config.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"

namespace zvmig::cli {

// The checks of a loaded configuration that every run needs, beyond what loading it checks:
// [workstation] windows_dir maps onto an existing folder and FAXINST.LOG can be written there;
// [workstation] default_server, when given, is one of [servers]; the folder of [cas] registry
// exists; [cas] event_file gives every event handle (8 to 32767) a plain file name of its own.
// False with "FILE: [section] key: what is wrong" in *error.
bool CheckRunConfiguration(const WorkstationConfig& cfg, std::string* error);

// A home written VOLUME:dir: a volume name of two or more letters or digits, a colon, and one or
// more DOS names separated by single '/'. Anything else (a trailing or doubled separator, a
// separator after the colon, a server, UNC or drive form, no directory) is refused with a line
// that names option and says which form is expected.
bool CheckHomeForm(const std::string& option, const std::string& home, std::string* error);

// A user folder name as the old or the new installation keeps it: a valid 8.3 DOS name.
bool CheckUserName(const std::string& name, std::string* why);

// Everything about the installations a migration of the given kinds needs (flag as the
// library takes it): the three homes in VOLUME:dir form, --server one of [servers] with the
// volumes of --old-home and --tmp, the old home and its USER folder present, and in the folder
// that --tmp names: CONTROL (and a sound FAX.SEQ with free handles when there is one) for the
// routing and list configurations (flag bit 1), the MISC store templates for the fax lists
// (bit 4). False with the one line in *error.
bool CheckMigrationSetup(Platform& platform, const MigrationOptions& o, uint16_t flag,
                         std::string* error);

// Every user of users names a folder under USER of the old installation, and both names are
// DOS names; "LINE: ..." (for a --users line) or "user ..." in *error otherwise.
bool CheckUsers(Platform& platform, const MigrationOptions& o, const std::vector<UserPair>& users,
                std::string* error);

// The report can be written: an existing regular file that opens for writing, or a new name in
// an existing folder that can be written. Nothing is created or changed.
bool CheckReportPath(const std::string& option, const std::string& path, std::string* error);

// A workstation path of a file the command reads (what names it: "SRC", "MAP_FILE"): it maps,
// in the form given or in the UNC form, onto an existing regular file.
bool CheckSourceFile(Platform& platform, const std::string& what, const std::string& path,
                     std::string* error);
// The same for a profile file, which (named without a folder) lies in the Windows directory.
bool CheckProfileFile(Platform& platform, const std::string& what, const std::string& path,
                      std::string* error);

// The platform of the configuration in ZVMIG_CONFIG; null with the reason in *error when it
// cannot be built.
std::unique_ptr<Platform> LoadPlatform(std::string* error);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_INSTALLATION_CHECKS_H_
