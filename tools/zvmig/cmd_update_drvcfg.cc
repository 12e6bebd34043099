// `zvmig update-drvcfg [--with-header] SRC DST MAP_FILE`: copies the fax driver configuration
// SRC to DST with its script keys renamed through section SCRIPT_CONVERT of MAP_FILE. With
// --with-header the library first logs its arguments (ZVUPDATEFAXDRVCFG), as the installation
// program asked for it; without, it does the work alone (UPDATEFAXDRVCFG).
#include <iostream>
#include <memory>
#include <string>

#include "tools/zvmig/command.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/problem_channel.h"

namespace zvmig::cli {

namespace {

constexpr char kName[] = "update-drvcfg";

struct UpdateDrvCfgOptions {
  bool withHeader = false;
  std::string src;
  std::string dst;
  std::string mapFile;
};

std::function<int()> SetupUpdateDrvCfg(Command& sub, const GlobalOptions&) {
  auto opts = std::make_shared<UpdateDrvCfgOptions>();
  sub.add_flag("--with-header", opts->withHeader,
               "log the arguments first (ZVUPDATEFAXDRVCFG) instead of UPDATEFAXDRVCFG");
  sub.add_option("SRC", opts->src, "the old driver configuration (workstation path)")->required();
  sub.add_option("DST", opts->dst, "the new driver configuration to write")->required();
  sub.add_option("MAP_FILE", opts->mapFile, "profile file with section SCRIPT_CONVERT (old=new)")
      ->required();
  return [opts]() -> int {
    std::string error;
    std::unique_ptr<Platform> platform = LoadPlatform(&error);
    if (platform == nullptr || !CheckSourceFile(*platform, "SRC", opts->src, &error) ||
        !CheckProfileFile(*platform, "MAP_FILE", opts->mapFile, &error)) {
      std::cerr << "zvmig: " << kName << ": " << error << "\n";
      return 2;
    }
    platform.reset();  // the library builds its own from the same configuration
    Library lib;
    InProcessChannel channel;
    if (!channel.Open(&error) || !LoadLibrary(&lib, &error)) {
      std::cerr << "zvmig: " << kName << ": " << error << "\n";
      return 1;
    }
    channel.Drain();
    const char* src = opts->src.c_str();
    const char* dst = opts->dst.c_str();
    const char* map = opts->mapFile.c_str();
    int16_t status = opts->withHeader ? lib.zvUpdateFaxDrvCfg(src, dst, map)
                                      : lib.updateFaxDrvCfg(src, dst, map);
    ProblemTally tally = channel.Drain();
    for (const auto& f : tally.failures) {
      std::cerr << "zvmig: " << kName << ": " << FirstLine(f) << "\n";
    }
    if (status != 0) {
      ReportStatus(kName, status);
      return 1;
    }
    if (!tally.failures.empty()) {
      std::cerr << "zvmig: " << kName << ": " << tally.failures.size() << " problem"
                << (tally.failures.size() == 1 ? "" : "s") << ", see FAXINST.LOG\n";
      return 1;
    }
    return 0;
  };
}

}  // namespace

ZVMIG_COMMAND({kName, "copy the fax driver configuration with its script keys renamed",
               SetupUpdateDrvCfg, true});

}  // namespace zvmig::cli
