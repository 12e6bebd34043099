// The zvmig command: global options, the subcommands of the registry, and the check of the
// workstation configuration before a subcommand that needs one loads the library.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/workstation_config.h"
#include "tools/zvmig/command.h"

#ifndef ZVMIG_VERSION
#define ZVMIG_VERSION "unknown"
#endif

namespace {

constexpr int kUsageError = 2;

// The library reads ZVMIG_CONFIG when it is loaded; the check here only makes sure that what
// it will read is there and well formed, so the user gets one clear line instead of a run in
// which nothing maps.
bool CheckConfiguration(std::string* error) {
  const char* path = std::getenv("ZVMIG_CONFIG");
  if (path == nullptr || *path == '\0') {
    *error = "no workstation configuration: give --config FILE or set ZVMIG_CONFIG";
    return false;
  }
  zvmig::WorkstationConfig cfg;
  std::string why;
  if (!zvmig::LoadWorkstationConfig(path, &cfg, &why)) {
    *error = std::string("configuration ") + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using zvmig::cli::CommandRegistry;

  CLI::App app{
      "zvmig: carries a fax server installation's user data, client files, directory "
      "databases and driver configuration into a new installation.",
      "zvmig"};
  app.set_version_flag("--version", std::string("zvmig ") + ZVMIG_VERSION);
  app.require_subcommand(1);

  zvmig::cli::GlobalOptions global;
  app.add_option("--config", global.configPath,
                 "workstation configuration (sets ZVMIG_CONFIG for the library)")
      ->type_name("FILE");

  struct Chosen {
    CLI::App* sub;
    std::function<int()> action;
    const zvmig::cli::CommandInfo* info;
  };
  std::vector<Chosen> commands;
  for (const auto& info : CommandRegistry()) {
    CLI::App* sub = app.add_subcommand(info.name, info.description);
    commands.push_back({sub, info.setup(*sub, global), &info});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : kUsageError;
  }

  if (!global.configPath.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(global.configPath, ec);
    global.configPath = ec ? global.configPath : abs.string();
    setenv("ZVMIG_CONFIG", global.configPath.c_str(), 1);
  }

  for (const Chosen& c : commands) {
    if (!c.sub->parsed()) continue;
    if (c.info->needsConfig) {
      std::string error;
      if (!CheckConfiguration(&error)) {
        std::cerr << "zvmig: " << c.info->name << ": " << error << "\n";
        return kUsageError;
      }
    }
    if (!c.action) return 0;
    try {
      return c.action();
    } catch (const std::exception& e) {
      std::cerr << "zvmig: " << c.info->name << ": " << e.what() << "\n";
      return 1;
    }
  }
  return kUsageError;
}
