// `zvmig update-client-file SRC DST OLD_PREFIX NEW_PREFIX`: creates DST from the client file
// SRC with every stored path that begins with OLD_PREFIX made to begin with NEW_PREFIX
// (ZVUPDATECLIENTFILE). An INI file when SRC contains ".INI" or ".ini", a dBASE table
// otherwise.
#include <iostream>
#include <memory>
#include <string>

#include "tools/zvmig/command.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"

namespace zvmig::cli {

namespace {

constexpr char kName[] = "update-client-file";

struct UpdateClientFileOptions {
  std::string src;
  std::string dst;
  std::string oldPrefix;
  std::string newPrefix;
};

std::function<int()> SetupUpdateClientFile(Command& sub, const GlobalOptions&) {
  auto o = std::make_shared<UpdateClientFileOptions>();
  sub.add_option("SRC", o->src, "the client file (workstation path)")->required();
  sub.add_option("DST", o->dst, "the file to write")->required();
  sub.add_option("OLD_PREFIX", o->oldPrefix, "path prefix to replace (case matters)")->required();
  sub.add_option("NEW_PREFIX", o->newPrefix, "path prefix to put in its place")->required();
  sub.footer(
      "SRC is an INI file when its name contains .INI or .ini, otherwise a dBASE III table. "
      "Exit 0 when the library returned 0, 1 otherwise, 2 on a usage error or a SRC that does not "
      "exist.");
  return [o]() -> int {
    std::string error;
    std::unique_ptr<Platform> platform = LoadPlatform(&error);
    if (platform == nullptr || !CheckSourceFile(*platform, "SRC", o->src, &error)) {
      std::cerr << "zvmig: " << kName << ": " << error << "\n";
      return 2;
    }
    platform.reset();  // the library builds its own from the same configuration
    Library lib;
    if (!LoadLibrary(&lib, &error)) {
      std::cerr << "zvmig: " << kName << ": " << error << "\n";
      return 1;
    }
    int16_t status = lib.updateClientFile(o->src.c_str(), o->dst.c_str(), o->oldPrefix.c_str(),
                                          o->newPrefix.c_str());
    if (status != 0) {
      ReportStatus(kName, status);
      return 1;
    }
    std::cout << o->src << " -> " << o->dst << ": status 0\n";
    return 0;
  };
}

}  // namespace

ZVMIG_COMMAND({kName, "rewrite the paths in one client file, INI or dBASE (ZVUPDATECLIENTFILE)",
               SetupUpdateClientFile, true});

}  // namespace zvmig::cli
