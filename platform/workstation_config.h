// The workstation configuration: an INI file named by ZVMIG_CONFIG, read with the library's own
// profile reader. Host paths in it are relative to the file's folder and are stored here
// resolved (absolute).
#ifndef ZVMIG_PLATFORM_WORKSTATION_CONFIG_H_
#define ZVMIG_PLATFORM_WORKSTATION_CONFIG_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ldap_settings.h"

namespace zvmig {

struct WorkstationConfig {
  bool loaded = false;     // false: nothing maps, every file operation fails as ENOENT
  std::string configPath;  // the file this came from (absolute)
  std::string configDir;   // its folder; relative host paths are taken against it

  // [workstation]
  std::string windowsDir = "C:\\WINDOWS";  // what GetWindowsDirectory answers
  bool acceptNetWareForm = true;           // path_forms holds "netware"
  bool acceptUncForm = true;               // path_forms holds "unc"
  std::string defaultServer;               // server of VOLUME:dir paths

  // [drives]: drive letter (upper case) -> host folder
  std::vector<std::pair<char, std::string>> drives;
  // [servers]: server name as written (compared without case) -> host folder; the connection
  // handle of a server is its 1-based position here.
  std::vector<std::pair<std::string, std::string>> servers;

  // [directory] file: bindery and directory-services data (absolute host path, or empty)
  std::string directoryFile;
  // [directory] ldap and its companions, [ldap.nds.*], [ldap.bindery.*]: with an ldap key the
  // directory server answers every lookup and the directory file is not read.
  LdapSettings ldap;

  // [cas]
  std::string casRegistry;  // where "set event handle" records registrations
  std::string casEventFileFormat = "%04X.EVT";
  std::optional<int> casFailOpen;       // open returns this code
  std::optional<int> casFailSetServer;  // set server returns this code
  std::optional<int> casFailSetEvent;   // set event handle returns this code
  bool casFailNameEvent = false;        // name the event file answers none
};

// Reads the configuration file at path. On success fills cfg (loaded = true) and returns true.
// On failure returns false and puts one line saying what is wrong (which section, which key)
// in error; cfg is left not loaded.
bool LoadWorkstationConfig(const std::string& path, WorkstationConfig* cfg, std::string* error);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_WORKSTATION_CONFIG_H_
