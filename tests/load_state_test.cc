// The library keeps what it remembers between calls in load states, which start-up resets
// together. This reads the shared library's symbol table: a writable object of the library's
// own (a function-local static, a namespace-scope variable, a thread-local) that is not a load
// state is one a fresh load would not reset, unless it belongs to the process rather than to a
// load and is named below with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"

namespace {

using zvmig::testing::RunShell;
using zvmig::testing::ShellQuote;

const std::string kLibrary = std::string(ZVMIG_BINARY_DIR) + "/lib/libzvmig.so";

// Writable objects that are not the values of a load, by a part of their demangled name.
const char* const kProcessWide[] = {
    // The load states' own list and its lock.
    "zvmig::(anonymous namespace)::gLoadStates",
    "zvmig::(anonymous namespace)::gLoadStatesLock",
    // The platform: start-up replaces it whole before the load states are reset.
    "zvmig::(anonymous namespace)::Current()::current",
    // Facts about the process and the kernel, true whatever was loaded: forks seen, the fork
    // hook installed once, a kernel without openat2, the sharing retries' random sequence.
    "zvmig::(anonymous namespace)::gForks",
    "zvmig::(anonymous namespace)::gForkHandler",
    "::ExistsWithoutLinks(",
    "::SharingPause(int)::seed",
};

struct Object {
  std::string section;
  std::string name;
};

// The objects in the writable sections, from objdump's symbol table.
std::vector<Object> WritableObjects(const std::string& file) {
  std::istringstream lines(RunShell("objdump -t -C " + ShellQuote(file)).out);
  std::vector<Object> objects;
  std::string line;
  const std::set<std::string> writable = {".data", ".bss", ".tdata", ".tbss"};
  while (std::getline(lines, line)) {
    // "address flags section<TAB>size name": the flags hold O for an object.
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 26) continue;
    size_t sectionStart = line.rfind(' ', tab);
    if (sectionStart == std::string::npos) continue;
    const std::string section = line.substr(sectionStart + 1, tab - sectionStart - 1);
    const std::string flags = line.substr(17, sectionStart - 17);
    if (flags.find('O') == std::string::npos || writable.count(section) == 0) continue;
    std::istringstream rest(line.substr(tab + 1));
    std::string size;
    rest >> size;
    std::string name;
    std::getline(rest >> std::ws, name);
    objects.push_back({section, name});
  }
  return objects;
}

bool IsLoadState(const std::string& name) {
  return name.rfind("zvmig::LoadState<", 0) == 0 && name.find(">()::slot") != std::string::npos;
}

// Reserved names: the compiler's and the runtime's own objects, and guard variables of
// function-local statics (the statics themselves are checked).
bool IsToolchains(const std::string& name) {
  return name.empty() || name[0] == '_' || name.rfind("DW.ref.", 0) == 0 ||
         name.rfind("completed.", 0) == 0 || name.rfind("guard variable for ", 0) == 0;
}

// The objects of the C++ runtime when the library carries it (linked from its static archives,
// the standard library's and the unwinder's): every name the archives define, by objdump's
// symbol table of their members. Empty when the library uses the shared runtime.
std::set<std::string> RuntimeObjects() {
  std::set<std::string> names;
  for (const std::string archive :
       {ZVMIG_STATIC_CXX_RUNTIME_ARCHIVE, ZVMIG_STATIC_UNWIND_ARCHIVE}) {
    if (archive.empty()) continue;
    std::istringstream lines(RunShell("objdump -t -C " + ShellQuote(archive)).out);
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos || line.find("*UND*") != std::string::npos) continue;
      std::istringstream rest(line.substr(tab + 1));
      std::string size, name;
      rest >> size;
      std::getline(rest >> std::ws, name);
      if (!name.empty()) names.insert(name);
    }
  }
  return names;
}

TEST(LoadStateTest, TheLibraryKeepsNoWritableObjectOutsideItsLoadStates) {
  const std::vector<Object> objects = WritableObjects(kLibrary);
  const std::set<std::string> runtime = RuntimeObjects();
  if (!std::string(ZVMIG_STATIC_CXX_RUNTIME_ARCHIVE).empty()) {
    ASSERT_GT(runtime.count("(anonymous namespace)::emergency_pool"), 0u)
        << "the runtime archive's symbols were not read";
  }
  if (!std::string(ZVMIG_STATIC_UNWIND_ARCHIVE).empty()) {
    ASSERT_GT(runtime.count("unseen_objects"), 0u)
        << "the unwinder archive's symbols were not read";
  }
  std::vector<std::string> loadStates, stray;
  for (const Object& o : objects) {
    if (IsToolchains(o.name) || runtime.count(o.name) > 0) continue;
    if (IsLoadState(o.name)) {
      loadStates.push_back(o.name);
      continue;
    }
    bool allowed = false;
    for (const char* p : kProcessWide) allowed = allowed || o.name.find(p) != std::string::npos;
    if (!allowed) stray.push_back(o.section + " " + o.name);
  }
  // The symbol table is there and read: the library's own values are found as load states.
  ASSERT_FALSE(objects.empty()) << "no symbols in " << kLibrary;
  EXPECT_NE(std::find(loadStates.begin(), loadStates.end(),
                      "zvmig::LoadState<zvmig::LibraryState>()::slot"),
            loadStates.end());
  EXPECT_GE(loadStates.size(), 7u);
  std::string list;
  for (const std::string& s : stray) list += "\n  " + s;
  EXPECT_TRUE(stray.empty()) << "writable objects a fresh load would not reset (make each a "
                                "LoadState of its module, see common/load_state.h):"
                             << list;
}

}  // namespace
