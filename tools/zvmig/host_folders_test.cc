// A user's destination made from the host folder the planning mapped it onto: the same folder,
// the same levels made and the same refusal as when every level is mapped again.
#include "tools/zvmig/host_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/installation.h"

namespace zvmig::cli {
namespace {

bool IsHostFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DestinationCase {
  const char* name;
  // Made on the host before the call (relative to the volume): folders, then files.
  std::vector<std::string> folders;
  std::vector<std::string> files;
  const char* dest;   // below SRV/SYS:
  bool mapped;        // the host folder is given (else "")
  bool made;          // the call succeeds
  const char* found;  // the folder that then exists (relative to the volume), when made
};

TEST(HostFoldersTest, AMappedDestinationIsMadeAsEveryLevelWouldBe) {
  const std::vector<DestinationCase> cases = {
      {"levels above are there", {"NEW/USER"}, {}, "NEW/USER/JDOE", true, true, "NEW/USER/JDOE"},
      {"levels above missing", {}, {}, "NEW/USER/JDOE", true, true, "NEW/USER/JDOE"},
      {"folder there already", {"NEW/USER/JDOE"}, {}, "NEW/USER/JDOE", true, true, "NEW/USER/JDOE"},
      {"folder there in other case",
       {"new/user/jdoe"},
       {},
       "NEW/USER/JDOE",
       true,
       true,
       "new/user/jdoe"},
      {"not mapped", {"NEW/USER"}, {}, "NEW/USER/JDOE", false, true, "NEW/USER/JDOE"},
      {"a file in its place", {"NEW/USER"}, {"NEW/USER/JDOE"}, "NEW/USER/JDOE", true, false, ""},
      {"a file above it", {"NEW"}, {"NEW/USER"}, "NEW/USER/JDOE", true, false, ""},
  };
  for (const DestinationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each way on an installation of its own, set up alike.
    std::string errors[2];
    bool results[2] = {};
    for (int way = 0; way < 2; ++way) {
      zvmig::testing::TestInstallation inst;
      for (const std::string& f : c.folders) inst.MakeDirs("servers/SRV/SYS/" + f);
      for (const std::string& f : c.files) inst.Write("servers/SRV/SYS/" + f, "x");
      setenv("ZVMIG_CONFIG", inst.configPath().c_str(), 1);
      std::string error;
      std::unique_ptr<Platform> platform = MakePlatformFromEnvironment(&error);
      ASSERT_TRUE(platform) << error;
      FileSystem* fs = platform->fs.get();
      const std::string dest = std::string("SRV/SYS:") + c.dest;
      std::string host;
      // As the planning does: a destination that maps onto nothing gives "".
      if (way == 1 && c.mapped && !fs->HostPath(dest.c_str(), &host)) host.clear();
      results[way] = way == 0 ? MakeDestination(fs, dest, &errors[way])
                              : MakeDestination(fs, dest, host, &errors[way]);
      unsetenv("ZVMIG_CONFIG");
      EXPECT_EQ(results[way], c.made) << "way " << way << ": " << errors[way];
      if (c.made) {
        EXPECT_TRUE(IsHostFolder(inst.Sys(c.found))) << "way " << way;
        // No second folder of another case beside the one found.
        const std::string found = c.found;
        EXPECT_EQ(inst.List("servers/SRV/SYS/" + found.substr(0, found.rfind('/'))).size(), 1u)
            << "way " << way;
      } else {
        EXPECT_FALSE(errors[way].empty()) << "way " << way;
      }
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(errors[0], errors[1]);
  }
}

}  // namespace
}  // namespace zvmig::cli
