// The migration library as the host sees it: loaded with dlopen after the arguments are read
// and ZVMIG_CONFIG is set (start-up reads the configuration at load), entry points found by
// name, and the meaning of a status for messages.
#ifndef ZVMIG_TOOLS_ZVMIG_LIBRARY_H_
#define ZVMIG_TOOLS_ZVMIG_LIBRARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zvmig/options.h"

#include "zvmig/zvmig.h"

namespace zvmig::cli {

struct Library {
  void* handle = nullptr;
  decltype(&::WEP) wep = nullptr;
  decltype(&::ZVUPDATECLIENTFILE) updateClientFile = nullptr;
  decltype(&::ZVMIGRATEUSERSTUFF) migrateUserStuff = nullptr;
  decltype(&::ZVUPDATEFAXDRVCFG) zvUpdateFaxDrvCfg = nullptr;
  decltype(&::UPDATEFAXDRVCFG) updateFaxDrvCfg = nullptr;
  decltype(&::ZVCONVERTFAXDB) convertFaxDb = nullptr;

  ~Library();
};

// Loads the library: $ZVMIG_LIBRARY when set, else libzvmig.so.1 in the installed library
// folder relative to the executable's folder (../lib/<multiarch> for a /usr install), else in
// ../lib beside the executable (the build tree), else through the loader's search path. False, with
// the reason in *error, when it cannot be loaded or lacks an entry point.
[[nodiscard]] bool LoadLibrary(Library* lib, std::string* error);

// The file LoadLibrary loads (the same search, without loading it), and the load of that file.
// A command that loads the library many times (once per migrated user) looks for it once.
std::string LibraryPath();
[[nodiscard]] bool LoadLibrary(Library* lib, const std::string& path, std::string* error);

// "no free space", "file not found", ...: the meaning of an entry point's status.
std::string StatusMeaning(int16_t status);

// Prints "zvmig: COMMAND: status N (meaning)" on standard error.
void ReportStatus(const std::string& command, int16_t status);

// Shared helpers of the subcommands.

// A number written in decimal or as 0x hexadecimal (the whole text, no sign, no blanks). False
// when the text is not such a number or the value is above max.
[[nodiscard]] bool ParseNumber(std::string_view text, uint64_t max, uint64_t* value);

// Adds an option --NAME that takes a ParseNumber number up to max into *target (which keeps its
// default when the option is not given). A malformed or too large value is a usage error
// (exit 2) that names the option.
template <class T>
Option* AddNumberOption(Command& app, const std::string& name, T* target,
                        const std::string& description, uint64_t max = static_cast<T>(-1)) {
  return app
      .add_option_function(
          name,
          [target, max](const std::string& text) -> std::string {
            uint64_t v = 0;
            if (!ParseNumber(text, max, &v)) {
              return "'" + text + "' is not a number (decimal or 0x hex) up to " +
                     std::to_string(max);
            }
            *target = static_cast<T>(v);
            return "";
          },
          description)
      ->type_name("NUMBER");
}

// The MigrationContext record: ZVMIG_CTX_SIZE zero bytes with host, oldHome, tmp and newHome
// placed at their offsets. False, with the reason in *error, when a string (with its
// terminator) would run into the next member: host at most 111 characters, oldHome 719, tmp
// 802, newHome 128 bytes up to the end of the record, so 127.
[[nodiscard]] bool BuildMigrationContext(const std::string& host, const std::string& oldHome,
                                         const std::string& tmp, const std::string& newHome,
                                         std::vector<uint8_t>* record, std::string* error);

// The conversion record of ZVCONVERTFAXDB: ZVMIG_REC_SIZE zero bytes with the fax server's new
// object id, the new directory-services id, its old account name, the supervisor's name and
// the supervisor rule at their offsets (numbers little-endian). False, with the reason in
// *error, when faxName or supUser (511 characters each at most) would not fit.
[[nodiscard]] bool BuildConversionRecord(uint32_t faxId, uint32_t nNdsId,
                                         const std::string& faxName, const std::string& supUser,
                                         uint16_t repFlag, std::vector<uint8_t>* record,
                                         std::string* error);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_LIBRARY_H_
