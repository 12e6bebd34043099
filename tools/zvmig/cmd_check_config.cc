// `zvmig check-config`: checks the workstation configuration (the check every subcommand that
// needs one makes first) and says what it maps, so an administrator can try a configuration
// before migrating anything.
#include <iostream>

#include "platform/workstation_config.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/directory_server.h"

namespace zvmig::cli {

namespace {

std::function<int()> SetupCheckConfig(Command&, const GlobalOptions&) {
  return [] {
    // main has already loaded the file once; it is read again here for the summary.
    const char* path = std::getenv("ZVMIG_CONFIG");
    WorkstationConfig cfg;
    std::string error;
    if (path == nullptr || !LoadWorkstationConfig(path, &cfg, &error)) {
      std::cerr << "zvmig: check-config: " << error << "\n";
      return 2;
    }
    std::cout << "configuration " << cfg.configPath << ": ok\n"
              << "windows_dir: " << cfg.windowsDir << "\n";
    for (const auto& [letter, dir] : cfg.drives)
      std::cout << "drive " << letter << ": " << dir << "\n";
    for (const auto& [name, dir] : cfg.servers)
      std::cout << "server " << name << ": " << dir << "\n";
    std::string uri;
    if (int rc = CheckDirectoryServer("check-config", &uri); rc != 0) return rc;
    if (!uri.empty()) std::cout << "directory server " << uri << ": bound\n";
    return 0;
  };
}

}  // namespace

ZVMIG_COMMAND({"check-config", "check the workstation configuration and show what it maps",
               SetupCheckConfig, true});

}  // namespace zvmig::cli
