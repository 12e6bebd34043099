#include "platform/path_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace zvmig {
namespace {

namespace fs = std::filesystem;

// Server SRV with volume SYS (spelled "Sys" on the host), drive C, and a folder "outside" next
// to them that no path may reach.
class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-pathmap-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/servers/SRV/Sys/Fax/user/A");
    fs::create_directories(root_ + "/servers/SRV2/DATA");
    fs::create_directories(root_ + "/c/WINDOWS");
    fs::create_directories(root_ + "/outside");
    cfg_.loaded = true;
    cfg_.defaultServer = "SRV";
    cfg_.drives = {{'C', root_ + "/c"}};
    cfg_.servers = {{"SRV", root_ + "/servers/SRV"}, {"Srv2", root_ + "/servers/SRV2"}};
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Vol(const std::string& rel = "") const {
    return root_ + "/servers/SRV/Sys" + (rel.empty() ? "" : "/" + rel);
  }
  // The host path path maps onto, or "ENOENT".
  std::string Map(const std::string& path) const {
    PathMap map(cfg_);
    MappedPath out;
    int rc = map.Map(path, &out);
    if (rc == ENOENT) return "ENOENT";
    return rc == 0 ? out.host : "error " + std::to_string(rc);
  }

  std::string root_;
  WorkstationConfig cfg_;
};

TEST_F(PathMapTest, EveryFormAndSpellingReachesTheSameFolder) {
  const std::string want = Vol("Fax/user/A");
  for (const char* path :
       {"SRV/SYS:FAX/USER/A", "srv/sys:fax/user/a", "SRV\\SYS:FAX\\USER\\A", "SRV/SYS:/FAX/USER/A",
        "\\\\SRV\\SYS\\FAX\\USER\\A", "//srv/Sys/Fax/User/A/", "SYS:FAX/USER/A",
        "sys:\\fax/user\\a", "SRV/SYS:FAX/./USER/B/../A", "SRV/SYS:FAX//USER/A"}) {
    EXPECT_EQ(Map(path), want) << path;
  }
  EXPECT_EQ(Map("SRV/SYS:"), Vol());
  EXPECT_EQ(Map("C:\\WINDOWS\\FAXINST.LOG"), root_ + "/c/WINDOWS/FAXINST.LOG");
  EXPECT_EQ(Map("c:/windows/x"), root_ + "/c/WINDOWS/x");
  EXPECT_EQ(Map("\\\\SRV2\\DATA\\X"), root_ + "/servers/SRV2/DATA/X");
}

TEST_F(PathMapTest, MissingNamesKeepTheirSpellingAfterTheLastExistingFolder) {
  EXPECT_EQ(Map("SRV/SYS:FAX/USER/New.Dbf"), Vol("Fax/user/New.Dbf"));
  EXPECT_EQ(Map("SRV/SYS:FAX/NewDir/Sub/F.TXT"), Vol("Fax/NewDir/Sub/F.TXT"));
}

TEST_F(PathMapTest, OfNamesDifferingOnlyInCaseTheExactOneWinsElseTheCapitalOne) {
  std::ofstream(Vol("Fax/Data.txt")) << "x";
  std::ofstream(Vol("Fax/DATA.TXT")) << "y";
  std::ofstream(Vol("Fax/data.txt")) << "z";
  EXPECT_EQ(Map("SRV/SYS:FAX/data.txt"), Vol("Fax/data.txt"));
  EXPECT_EQ(Map("SRV/SYS:FAX/DaTa.TxT"), Vol("Fax/DATA.TXT"));
}

TEST_F(PathMapTest, RelativePathsStayInTheWorkingFolder) {
  std::string old = fs::current_path().string();
  fs::create_directories(root_ + "/work/Sub");
  fs::current_path(root_ + "/work");
  EXPECT_EQ(Map("SUB\\f.txt"), root_ + "/work/Sub/f.txt");
  EXPECT_EQ(Map("x/../y"), root_ + "/work/y");
  EXPECT_EQ(Map("../outside/f"), "ENOENT");
  fs::current_path(old);
}

TEST_F(PathMapTest, PathsThatLeaveTheirRootOrNameNothingKnownMapOntoNothing) {
  for (const char* path : {
           "SRV/SYS:..",                     // above the volume
           "SRV/SYS:FAX/../../SYS/FAX",      // above it and back
           "\\\\SRV\\SYS\\..\\..\\outside",  //
           "C:\\..\\outside",                // above the drive
           "C:\\WINDOWS\\..\\..",            //
           "NOSUCH/SYS:FAX",                 // unknown server
           "SRV/NOVOL:FAX",                  // unknown volume
           "\\\\SRV",                        // no volume
           "SRV/..:X",                       // the server folder is no volume
           "D:\\X",                          // unknown drive
           "/etc/passwd",                    // no drive
           "\\X",                            //
           "A/B/SYS:X",                      // not a server path
           ":X",                             //
           "",                               //
       }) {
    EXPECT_EQ(Map(path), "ENOENT") << path;
  }
}

TEST_F(PathMapTest, SymbolicLinksAreFollowedOnlyWithinTheRoot) {
  fs::create_directories(Vol("Real/Deep"));
  std::ofstream(root_ + "/outside/secret") << "s";
  fs::create_directory_symlink(Vol("Real"), Vol("AbsIn"));
  fs::create_directory_symlink("Real/Deep", Vol("RelIn"));
  fs::create_directory_symlink(root_ + "/outside", Vol("AbsOut"));
  fs::create_directory_symlink("../../../outside", Vol("RelOut"));
  fs::create_symlink(root_ + "/outside/new-file", Vol("DangleOut"));
  fs::create_symlink("Real/NEW", Vol("DangleIn"));
  fs::create_directory_symlink("..", Vol("Real/Up"));
  fs::create_directory_symlink("../..", Vol("Real/Up2"));
  fs::create_directory_symlink("Loop2", Vol("Loop1"));
  fs::create_directory_symlink("Loop1", Vol("Loop2"));

  EXPECT_EQ(Map("SRV/SYS:ABSIN/DEEP/F"), Vol("Real/Deep/F"));
  EXPECT_EQ(Map("SRV/SYS:RELIN/F"), Vol("Real/Deep/F"));
  EXPECT_EQ(Map("SRV/SYS:REAL/UP/FAX"), Vol("Fax"));
  EXPECT_EQ(Map("SRV/SYS:DANGLEIN"), Vol("Real/NEW"));
  EXPECT_EQ(Map("SRV/SYS:ABSOUT/secret"), "ENOENT");
  EXPECT_EQ(Map("SRV/SYS:RELOUT/secret"), "ENOENT");
  EXPECT_EQ(Map("SRV/SYS:DANGLEOUT"), "ENOENT");  // creating through it would land outside
  EXPECT_EQ(Map("SRV/SYS:REAL/UP2/x"), "ENOENT");
  EXPECT_EQ(Map("SRV/SYS:LOOP1/x"), "ENOENT");
}

TEST_F(PathMapTest, PathFormsDecideWhichServerFormsTheClientTakes) {
  cfg_.acceptNetWareForm = false;  // path_forms = unc
  EXPECT_EQ(Map("SRV/SYS:FAX"), "ENOENT");
  EXPECT_EQ(Map("SYS:FAX"), "ENOENT");
  EXPECT_EQ(Map("\\\\SRV\\SYS\\FAX"), Vol("Fax"));
  EXPECT_EQ(Map("C:\\WINDOWS"), root_ + "/c/WINDOWS");
  MappedPath out;
  EXPECT_EQ(PathMap(cfg_).MapAnyForm("SRV/SYS:FAX", &out), 0);
  EXPECT_EQ(out.host, Vol("Fax"));

  cfg_.acceptNetWareForm = true;  // path_forms = netware
  cfg_.acceptUncForm = false;
  EXPECT_EQ(Map("\\\\SRV\\SYS\\FAX"), "ENOENT");
  EXPECT_EQ(Map("SRV/SYS:FAX"), Vol("Fax"));
}

TEST_F(PathMapTest, ServerOfAConnectionAndAnUnloadedConfiguration) {
  PathMap map(cfg_);
  MappedPath out;
  ASSERT_EQ(map.MapOnServer(1, "data:/X", &out), 0);
  EXPECT_EQ(out.host, root_ + "/servers/SRV2/DATA/X");
  EXPECT_EQ(map.MapOnServer(2, "DATA:X", &out), ENOENT);
  EXPECT_EQ(map.MapOnServer(0, "SRV/SYS:X", &out), ENOENT);

  cfg_.loaded = false;
  EXPECT_EQ(Map("SRV/SYS:FAX"), "ENOENT");
  EXPECT_EQ(Map("relative"), "ENOENT");
}

}  // namespace
}  // namespace zvmig
