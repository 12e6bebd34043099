// The zvmig command's subcommands. Each subcommand lives in a file of its own and registers
// itself with a static ZVMIG_COMMAND; main builds the CLI from the registry, parses, sets
// ZVMIG_CONFIG, and runs the chosen subcommand's action.
#ifndef ZVMIG_TOOLS_ZVMIG_COMMAND_H_
#define ZVMIG_TOOLS_ZVMIG_COMMAND_H_

#include <functional>
#include <string>
#include <vector>

#include "tools/zvmig/options.h"

namespace zvmig::cli {

// Options every subcommand sees.
struct GlobalOptions {
  std::string configPath;  // --config FILE ("" when not given)
};

// Adds the subcommand's options to sub and returns the action to run when it was chosen. The
// action returns the process exit code: 0 all entry points returned 0, 1 a failure (one line
// "zvmig: COMMAND: status N (meaning)" per failure on standard error), 2 a usage error.
using Setup = std::function<std::function<int()>(Command& sub, const GlobalOptions& global)>;

struct CommandInfo {
  std::string name;
  std::string description;
  Setup setup;
  bool needsConfig = true;  // false for commands that do not touch the workstation (show, sample)
};

std::vector<CommandInfo>& CommandRegistry();

struct CommandRegistrar {
  explicit CommandRegistrar(CommandInfo info) { CommandRegistry().push_back(std::move(info)); }
};

#define ZVMIG_COMMAND_CONCAT2(a, b) a##b
#define ZVMIG_COMMAND_CONCAT(a, b) ZVMIG_COMMAND_CONCAT2(a, b)
// ZVMIG_COMMAND({"name", "description", setup, needsConfig});
#define ZVMIG_COMMAND(...)                                    \
  static ::zvmig::cli::CommandRegistrar ZVMIG_COMMAND_CONCAT( \
      zvmigCommand_, __LINE__)(::zvmig::cli::CommandInfo __VA_ARGS__)

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_COMMAND_H_
