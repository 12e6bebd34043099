// The zvmig command: global options, the subcommands of the registry, and the check of the
// workstation configuration before a subcommand that needs one loads the library.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workstation_config.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/options.h"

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
  if (!zvmig::cli::CheckRunConfiguration(cfg, &why)) {
    *error = std::string("configuration ") + why;
    return false;
  }
  return true;
}

// Edit distance of a and b where a swap of two neighbours counts as one edit, as typing slips
// ("mirgate") usually are.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The subcommand word of the command line (the first word that is not a global option or its
// value), "" when there is none.
std::string CommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--config") {
      ++i;
    } else if (arg == "--") {
      return i + 1 < argc ? argv[i + 1] : "";
    } else if (arg.empty() || arg[0] != '-') {
      return arg;
    }
  }
  return "";
}

// How much of the command line is to be built before the parse. The options of every
// subcommand cost more than all the rest of the start-up, and the parser can only choose the
// subcommand CommandWord names (none when it names none) when everything before that word is a
// global option the root knows: --config with its value, the help, the version. Then only that
// subcommand needs its options, and when nothing but --config comes before it, it is the only
// one that needs to be there at all (the list of subcommands is shown by the root's help alone,
// which a chosen subcommand takes over). Any other command line is built whole, so that
// whatever the parser makes of it is what it always made of it.
enum class Build { kEverything, kEveryNameTheWordsOptions, kTheWordAlone };

Build WhatToBuild(int argc, char** argv) {
  bool onlyConfig = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config") {
      if (i + 1 < argc && argv[i + 1][0] == '-') return Build::kEverything;
      ++i;
    } else if (arg.empty() || arg[0] != '-') {
      return onlyConfig ? Build::kTheWordAlone : Build::kEveryNameTheWordsOptions;
    } else if (arg == "--help" || arg == "-h" || arg == "--version") {
      onlyConfig = false;
    } else if (arg.substr(0, 9) != "--config=") {
      return Build::kEverything;
    }
  }
  return Build::kEveryNameTheWordsOptions;  // no word: no subcommand needs its options
}

// The subcommand nearest to word: the only one it begins, else the one fewest edits away (the
// first in the registry's order on a tie).
std::string Nearest(const std::string& word) {
  std::string lower = word;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> prefixed;
  for (const auto& info : zvmig::cli::CommandRegistry()) {
    if (info.name.compare(0, lower.size(), lower) == 0) prefixed.push_back(info.name);
  }
  if (prefixed.size() == 1) return prefixed[0];
  std::string best;
  size_t bestDistance = 0;
  for (const auto& info : zvmig::cli::CommandRegistry()) {
    size_t d = Distance(lower, info.name);
    if (best.empty() || d < bestDistance) {
      best = info.name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using zvmig::cli::CommandRegistry;

  zvmig::cli::CommandLine line{
      "zvmig: carries a fax server installation's user data, client files, directory "
      "databases and driver configuration into a new installation.",
      "zvmig"};
  zvmig::cli::Command& app = line.root();
  line.set_version_flag("--version", std::string("zvmig ") + ZVMIG_VERSION);
  app.require_subcommand(1);

  zvmig::cli::GlobalOptions global;
  app.add_option("--config", global.configPath,
                 "workstation configuration (sets ZVMIG_CONFIG for the library)")
      ->type_name("FILE");

  struct Chosen {
    zvmig::cli::Command* sub;
    std::function<int()> action;
    const zvmig::cli::CommandInfo* info;
    bool setUp;
  };
  const std::string word = CommandWord(argc, argv);
  const Build build = WhatToBuild(argc, argv);
  std::vector<Chosen> commands;
  for (const auto& info : CommandRegistry()) {
    if (build == Build::kTheWordAlone && info.name != word) continue;
    zvmig::cli::Command* sub = app.add_subcommand(info.name, info.description);
    const bool setUp = build == Build::kEverything || info.name == word;
    commands.push_back({sub, setUp ? info.setup(*sub, global) : nullptr, &info, setUp});
  }

  if (!word.empty()) {
    bool known = false;
    for (const auto& info : CommandRegistry()) known = known || info.name == word;
    if (!known) {
      std::cerr << "zvmig: '" << word << "' is not a zvmig command; did you mean '" << Nearest(word)
                << "'? (zvmig --help lists them)\n";
      return kUsageError;
    }
  }

  if (int rc = 0; !line.parse(argc, argv, &rc)) return rc == 0 ? 0 : kUsageError;

  if (!global.configPath.empty()) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(global.configPath, ec);
    global.configPath = ec ? global.configPath : abs.string();
    setenv("ZVMIG_CONFIG", global.configPath.c_str(), 1);
  }

  for (const Chosen& c : commands) {
    if (!c.sub->parsed()) continue;
    if (!c.setUp) {
      // Cannot happen while WhatToBuild holds; never run a command half built.
      std::cerr << "zvmig: " << c.info->name << ": the command line was not understood\n";
      return kUsageError;
    }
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
