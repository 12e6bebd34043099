#include "tools/zvmig/directory_server.h"

#include <cstdlib>
#include <iostream>

#include "platform/ldap_directory.h"
#include "platform/workstation_config.h"

namespace zvmig::cli {

int CheckDirectoryServer(const std::string& command, std::string* uri) {
  if (uri != nullptr) uri->clear();
  const char* path = std::getenv("ZVMIG_CONFIG");
  WorkstationConfig cfg;
  std::string error;
  // A configuration that does not load is reported by the command's own check.
  if (path == nullptr || !LoadWorkstationConfig(path, &cfg, &error) || !cfg.ldap.enabled()) {
    return 0;
  }
  LdapDirectory server(cfg.ldap);
  if (!server.Connect(&error)) {
    std::cerr << "zvmig: " << command << ": " << error << "\n";
    return 2;
  }
  if (uri != nullptr) *uri = cfg.ldap.uri;
  return 0;
}

}  // namespace zvmig::cli
