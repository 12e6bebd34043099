// The shared library as a host sees it: exactly six exported names, and entry points that work
// when it is loaded with dlopen.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/cli_runner.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace {

using ::testing::StartsWith;
using zvmig::testing::RunShell;
using zvmig::testing::ShellQuote;
using zvmig::testing::TestInstallation;

// Checks the built shared library from outside, first by its dynamic symbol table and then by
// loading it and calling it. The names nm lists are compared as a set, so a missing export fails
// as surely as an extra one. The second test points the library at a temporary installation, calls
// through pointers from dlsym, and judges the result by the log left behind.
const std::string kLibrary = std::string(ZVMIG_BINARY_DIR) + "/lib/libzvmig.so";

TEST(SharedLibraryTest, ExportsExactlyTheSixEntryPoints) {
  std::istringstream lines(RunShell("nm -D --defined-only " + ShellQuote(kLibrary)).out);
  std::set<std::string> names;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line with fewer than three fields adds nothing, so empty nm output leaves an empty set and
    // the comparison fails.
    if (fields >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"WEP", "ZVUPDATECLIENTFILE", "ZVMIGRATEUSERSTUFF",
                                   "ZVUPDATEFAXDRVCFG", "UPDATEFAXDRVCFG", "ZVCONVERTFAXDB"}));
}

TEST(SharedLibraryTest, LoadedWithDlopenItStartsUpAndAnswersThroughThePublicHeader) {
  TestInstallation inst;
  inst.Write("c/WINDOWS/MORLCOMM.INI", "[DEBUG]\nINSTDEB=1\n");
  inst.MakeDirs("servers/SRV/SYS/TMP/USER/JDOE");
  // Set before dlopen, so the configuration is in place whether it is read at load or at the first
  // call.
  setenv("ZVMIG_CONFIG", inst.configPath().c_str(), 1);
  // RTLD_NOW makes an unresolved function fail here rather than at a later call.
  void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

  // decltype only takes the type from the header, so the test needs no link-time reference to WEP.
  auto wep = reinterpret_cast<decltype(&WEP)>(dlsym(lib, "WEP"));
  auto migrate = reinterpret_cast<decltype(&ZVMIGRATEUSERSTUFF)>(dlsym(lib, "ZVMIGRATEUSERSTUFF"));
  auto drvcfg = reinterpret_cast<decltype(&ZVUPDATEFAXDRVCFG)>(dlsym(lib, "ZVUPDATEFAXDRVCFG"));
  ASSERT_NE(wep, nullptr);
  ASSERT_NE(migrate, nullptr);
  ASSERT_NE(drvcfg, nullptr);
  // Nothing internal is reachable by name.
  EXPECT_EQ(dlsym(lib, "_ZN5zvmig12StartLibraryEm"), nullptr);

  std::vector<uint8_t> ctx = zvmig::testing::HostContext("SRV", "SYS:OLD", "SYS:TMP", "SYS:NEW");
  // Called before drvcfg because the log is expected to open with this call's header.
  migrate(0, ctx.data(), "JOHN", "JDOE", ZVMIG_MIGRATE_FILES);
  drvcfg("SRV/SYS:A.CFG", "SRV/SYS:B.CFG", "SRV/SYS:MAP.INI");
  EXPECT_EQ(wep(0), 1);
  dlclose(lib);

  const std::string log = zvmig::testing::LogLines(inst.Log());
  EXPECT_THAT(log, StartsWith("\n=== host: SRV [1]; newHome: SYS:NEW; tmp: SYS:TMP; flag: 8\n"
                              "src: JOHN\ndst: JDOE\n"));
  EXPECT_NE(log.find("\n=== UpdateFaxDrvCfg ===\nsrc   : SRV/SYS:A.CFG\n"), std::string::npos);
  // The first and last match must coincide: a second row of 70, or even a run of 71 (matches at
  // offsets 0 and 1), fails.
  EXPECT_EQ(inst.Log().rfind(std::string(70, '#')), inst.Log().find(std::string(70, '#')));
}

}  // namespace
