#include "platform/path_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

  // As Map, through one map kept for the whole test, so that what it learnt of a folder by an
  // earlier lookup is what a later one relies on.
  std::string Kept(const std::string& path) {
    if (!kept_) kept_ = std::make_unique<PathMap>(cfg_);
    MappedPath out;
    int rc = kept_->Map(path, &out);
    if (rc == ENOENT) return "ENOENT";
    return rc == 0 ? out.host : "error " + std::to_string(rc);
  }

  std::string root_;
  WorkstationConfig cfg_;
  std::unique_ptr<PathMap> kept_;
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

// The forms as parsed, before any folder is looked at: where each begins and its parts, cut
// at either slash, runs of them and slashes at either end included.
TEST_F(PathMapTest, FormsAreCutIntoTheirPartsAtEitherSlash) {
  using Base = PathForm::Base;
  struct Case {
    const char* path;
    int rc;
    Base base;
    size_t index;
    const char* volume;
    const char* parts;  // joined by '|'
  };
  const Case cases[] = {
      {"SRV/SYS:FAX/A", 0, Base::kVolume, 0, "SYS", "FAX|A"},
      {"srv2\\Data:\\\\x//y\\", 0, Base::kVolume, 1, "Data", "x|y"},
      {"SYS:", 0, Base::kVolume, 0, "SYS", ""},
      {"SYS:/", 0, Base::kVolume, 0, "SYS", ""},
      {"SYS:a", 0, Base::kVolume, 0, "SYS", "a"},
      {"SRV/:x", ENOENT, Base::kVolume, 0, "", ""},
      {"/SYS:x", ENOENT, Base::kVolume, 0, "", ""},
      {"SRV/SY/S:x", ENOENT, Base::kVolume, 0, "", ""},
      {"SRV\\SY\\S:x", ENOENT, Base::kVolume, 0, "", ""},
      {"SRV/..:x", ENOENT, Base::kVolume, 0, "", ""},
      {"\\\\SRV\\SYS\\FAX/A", 0, Base::kVolume, 0, "SYS", "FAX|A"},
      {"//\\SRV//SYS", 0, Base::kVolume, 0, "SYS", ""},
      {"\\\\Srv2/DATA/\\b", 0, Base::kVolume, 1, "DATA", "b"},
      {"\\\\SRV", ENOENT, Base::kVolume, 0, "", ""},
      {"\\\\SRV\\", ENOENT, Base::kVolume, 0, "", ""},
      {"\\\\", ENOENT, Base::kVolume, 0, "", ""},
      {"C:\\WINDOWS\\\\X/", 0, Base::kDrive, 0, "", "WINDOWS|X"},
      {"c:", 0, Base::kDrive, 0, "", ""},
      {"a/./b\\..\\c", 0, Base::kWorkingFolder, 0, "", "a|.|b|..|c"},
      {"x", 0, Base::kWorkingFolder, 0, "", "x"},
      {"/x", ENOENT, Base::kWorkingFolder, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathForm form;
    form.parts = {"left over"};
    ASSERT_EQ(ParseWorkstationPath(cfg_, c.path, true, true, &form), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(form.base, c.base);
    EXPECT_EQ(form.index, c.index);
    EXPECT_EQ(form.volume, c.volume);
    std::string parts;
    for (std::string_view part : form.parts)
      parts += (parts.empty() ? "" : "|") + std::string(part);
    EXPECT_EQ(parts, c.parts);
  }
  // A volume path on a server known by its position: its volume has no slash in it.
  const struct {
    const char* path;
    int rc;
    const char* parts;
  } volumes[] = {
      {"SYS:FAX\\A//", 0, "FAX|A"}, {"SYS:", 0, ""},    {"S/YS:x", ENOENT, ""},
      {"S\\YS:x", ENOENT, ""},      {":x", ENOENT, ""}, {"SYS", ENOENT, ""},
  };
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.path);
    PathForm form;
    ASSERT_EQ(ParseVolumePath(cfg_, 1, v.path, &form), v.rc);
    if (v.rc != 0) continue;
    EXPECT_EQ(form.index, 1u);
    std::string parts;
    for (std::string_view part : form.parts)
      parts += (parts.empty() ? "" : "|") + std::string(part);
    EXPECT_EQ(parts, v.parts);
  }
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

// Listings are held only for folders read again and again: read SYS and FAX often enough.
void WarmUpMap(const std::function<std::string(const char*)>& kept) {
  for (int i = 0; i < 70; ++i) kept("SRV/SYS:FAX/WARM.TXT");
}

// A map that has matched names in a folder without case must still see every later change to
// that folder, whoever makes it. Each step changes the host folder behind the map's back, then
// looks a name up in a spelling the host does not have, which only a case-blind match finds.
TEST_F(PathMapTest, MatchingWithoutCaseSeesEveryLaterChangeToTheFolder) {
  const std::string fax = Vol("Fax");
  auto put = [&](const std::string& name) { std::ofstream(fax + "/" + name) << "x"; };
  WarmUpMap([&](const char* p) { return Kept(p); });
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* lookup;
    std::string want;
  };
  const Step steps[] = {
      {"nothing there yet", [] {}, "SRV/SYS:FAX/REPORT.TXT", Vol("Fax/REPORT.TXT")},
      {"made by another hand", [&] { put("Report.txt"); }, "SRV/SYS:FAX/REPORT.TXT",
       Vol("Fax/Report.txt")},
      {"a capital spelling appears", [&] { put("REPORT.Txt"); }, "SRV/SYS:FAX/report.TXT",
       Vol("Fax/REPORT.Txt")},
      {"it goes again", [&] { fs::remove(fax + "/REPORT.Txt"); }, "SRV/SYS:FAX/report.TXT",
       Vol("Fax/Report.txt")},
      {"renamed", [&] { fs::rename(fax + "/Report.txt", fax + "/Summary.txt"); },
       "SRV/SYS:FAX/REPORT.TXT", Vol("Fax/REPORT.TXT")},
      {"found under its new name", [] {}, "SRV/SYS:FAX/SUMMARY.TXT", Vol("Fax/Summary.txt")},
      {"a folder made", [&] { fs::create_directory(fax + "/Out"); }, "SRV/SYS:FAX/OUT/F",
       Vol("Fax/Out/F")},
      {"the folder removed", [&] { fs::remove(fax + "/Out"); }, "SRV/SYS:FAX/OUT/F",
       Vol("Fax/OUT/F")},
      {"a hard link", [&] { fs::create_hard_link(fax + "/Summary.txt", fax + "/Copy.txt"); },
       "SRV/SYS:FAX/COPY.TXT", Vol("Fax/Copy.txt")},
      {"two names exchanged",
       [&] {
         put("Alpha.txt");
         ASSERT_EQ(renameat2(AT_FDCWD, (fax + "/Alpha.txt").c_str(), AT_FDCWD,
                             (fax + "/Copy.txt").c_str(), RENAME_EXCHANGE),
                   0);
       },
       "SRV/SYS:FAX/COPY.TXT", Vol("Fax/Copy.txt")},
      {"and the other one", [] {}, "SRV/SYS:FAX/ALPHA.TXT", Vol("Fax/Alpha.txt")},
      {"the folder replaced by another of the same name",
       [&] {
         fs::rename(fax, Vol("Old"));
         fs::create_directories(fax);
         put("Fresh.txt");
       },
       "SRV/SYS:FAX/SUMMARY.TXT", Vol("Fax/SUMMARY.TXT")},
      {"whose own names are found", [] {}, "SRV/SYS:FAX/FRESH.TXT", Vol("Fax/Fresh.txt")},
      {"a link out appears",
       [&] { fs::create_directory_symlink(root_ + "/outside", fax + "/Way"); },
       "SRV/SYS:FAX/WAY/secret", "ENOENT"},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(Kept(step.lookup), step.want) << step.what;
    EXPECT_EQ(Map(step.lookup), step.want) << step.what << " (fresh map)";
  }
}

// A child process inherits the map's knowledge of a folder. Whatever the child looks up, the
// parent still learns of changes made after the fork, and the child of changes of its own.
TEST_F(PathMapTest, MatchingWithoutCaseStaysTrueAcrossFork) {
  const std::string fax = Vol("Fax");
  WarmUpMap([&](const char* p) { return Kept(p); });
  ASSERT_EQ(Kept("SRV/SYS:FAX/NEW.TXT"), Vol("Fax/NEW.TXT"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ofstream(fax + "/New.Txt") << "c";
    bool ok = Kept("SRV/SYS:FAX/NEW.TXT") == Vol("Fax/New.Txt");
    std::ofstream(fax + "/Child.Txt") << "c";
    ok = ok && Kept("SRV/SYS:FAX/CHILD.TXT") == Vol("Fax/Child.Txt");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Kept("SRV/SYS:FAX/NEW.TXT"), Vol("Fax/New.Txt"));
  EXPECT_EQ(Kept("SRV/SYS:FAX/CHILD.TXT"), Vol("Fax/Child.Txt"));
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
