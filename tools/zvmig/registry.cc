#include "tools/zvmig/command.h"
#include "tools/zvmig/show_decoder.h"

namespace zvmig::cli {

// Function-local so that the registrars of every file, whatever their order of static
// initialisation, find the list ready.
std::vector<CommandInfo>& CommandRegistry() {
  static std::vector<CommandInfo> registry;
  return registry;
}

std::vector<ShowDecoder>& ShowRegistry() {
  static std::vector<ShowDecoder> registry;
  return registry;
}

}  // namespace zvmig::cli
