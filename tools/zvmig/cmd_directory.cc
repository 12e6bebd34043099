// `zvmig directory export FILE`: writes what the directory server configured in [directory]
// answers (every bindery user of the [ldap.bindery.*] servers, every user and mail directory
// below the bases of the [ldap.nds.*] trees) as a directory file, so a conversion can run
// without the server and an administrator can review what it will use. FILE "-" is standard
// output. Exit 0: written whole; 1: written, with the entries left out listed on standard
// error; 2: no ldap key, the server cannot be reached or refuses the bind, or the file cannot
// be written.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ldap_directory.h"
#include "platform/workstation_config.h"
#include "tools/zvmig/command.h"

namespace zvmig::cli {

namespace {

constexpr char kName[] = "directory export";

int RunExport(const std::string& file) {
  const char* path = std::getenv("ZVMIG_CONFIG");
  WorkstationConfig cfg;
  std::string error;
  if (path == nullptr || !LoadWorkstationConfig(path, &cfg, &error)) {
    std::cerr << "zvmig: " << kName << ": " << error << "\n";
    return 2;
  }
  if (!cfg.ldap.enabled()) {
    std::cerr << "zvmig: " << kName << ": " << cfg.configPath
              << ": [directory] has no ldap key: there is no directory server to export\n";
    return 2;
  }
  LdapDirectory server(cfg.ldap);
  std::string ini;
  std::vector<std::string> problems;
  if (!server.Export(&ini, &problems, &error)) {
    std::cerr << "zvmig: " << kName << ": " << error << "\n";
    return 2;
  }
  if (file == "-") {
    std::cout << ini;
  } else {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << ini;
    out.close();
    if (!out) {
      std::cerr << "zvmig: " << kName << ": cannot write " << file << "\n";
      return 2;
    }
  }
  for (const auto& p : problems) std::cerr << "zvmig: " << kName << ": " << p << "\n";
  return problems.empty() ? 0 : 1;
}

std::function<int()> SetupDirectory(Command& sub, const GlobalOptions&) {
  sub.require_subcommand(1);
  auto file = std::make_shared<std::string>();
  Command* exp = sub.add_subcommand(
      "export", "write the directory server's users and mail directories as a directory.ini");
  exp->add_option("FILE", *file, "the directory file to write (- for standard output)")->required();
  return [file] { return RunExport(*file); };
}

}  // namespace

ZVMIG_COMMAND({"directory", "work with the directory server of the configuration", SetupDirectory,
               true});

}  // namespace zvmig::cli
