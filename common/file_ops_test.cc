/*
 * Checks the path operations in two layers: the building of the UNC form as plain text, then the
 * retry that uses it. The second layer runs a table of closures, one for each operation, against a
 * test installation while a spy file system records each attempt as operation name and path. The
 * expectations therefore cover which forms were tried, in what order and how often, besides the
 * result. Faults armed on one form only show which attempt's error code survives. The last test
 * reads the log instead, to see which passed-over names are reported.
 */
#include "common/file_ops.h"

#include <cstring>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/install_log.h"
#include "common/testing/spy_file_system.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using ::testing::ElementsAre;
using testing::SpyFileSystem;
using testing::TestInstallation;

TEST(AltPathFormTest, GivesTheUncFormOfServerPathsOnly) {
  struct Case {
    const char* path;
    const char* alt;  // null: none
  } cases[] = {
      {"SRV/SYS:FAX/USER/A", "\\\\SRV\\SYS\\FAX\\USER\\A"},
      {"SRV/SYS:/FAX", "\\\\SRV\\SYS\\FAX"},  // separator after the colon dropped
      {"SRV\\SYS:\\FAX\\A", "\\\\SRV\\SYS\\FAX\\A"},
      {"SYS:FAX/A", "\\\\SYS\\FAX\\A"},           // volume without server
      {"SRV/SYS:A:B/C", "\\\\SRV\\SYS\\A:B\\C"},  // only the first colon counts
      {"SRV/SYS:", "\\\\SRV\\SYS\\"},
      {"SRV/SYS://A", "\\\\SRV\\SYS\\\\A"},  // one separator dropped, no more
      {":/x", "\\\\\\x"},                    // an empty server and volume part
      {"C:\\WINDOWS/FAXINST.LOG", nullptr},  // drive letter
      {"C:", nullptr},
      {"FAX/USER/A", nullptr},  // relative, no colon
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The string overload leaves its output alone when there is no form, so the marker text has to
    // survive; the fixed-buffer overload clears its output first, so there the old text has to be
    // gone.
    std::string alt = "untouched";
    bool has = AltPathForm(c.path, &alt);
    EXPECT_EQ(has, c.alt != nullptr);
    EXPECT_EQ(alt, c.alt != nullptr ? c.alt : "untouched");
    // The fixed buffer gives the same form, or nothing.
    AltPathBuffer fixed("left over");
    EXPECT_EQ(AltPathForm(c.path, &fixed), c.alt != nullptr);
    EXPECT_EQ(fixed.view(), c.alt != nullptr ? c.alt : "");
  }
}

// The fixed buffer holds the form of the longest path a path buffer holds, and refuses (empty)
// a form longer than itself rather than cut it.
TEST(AltPathFormTest, TheFixedBufferTakesEveryPathBuffersFormWhole) {
  // PathBuffer holds 127 characters and AltPathBuffer 129. The first path has 8 + 119 = 127
  // characters and its form 129, an exact fit. The second also has 127, but loses its separator
  // and gives 128. The last has 4 + 124 = 128, so its form needs 130 and is refused.
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {"SRV/SYS:" + std::string(PathBuffer::kMaxLength - 8, 'a'), true},   // colon kept as '\'
      {"SRV/SYS:/" + std::string(PathBuffer::kMaxLength - 9, 'b'), true},  // one separator less
      {"SYS:" + std::string(AltPathBuffer::kMaxLength - 2 - 4, 'c'), true},
      {"SYS:" + std::string(AltPathBuffer::kMaxLength - 2 - 4 + 1, 'd'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    std::string alt;
    // The string overload has no length limit, so it succeeds even for the case the fixed buffer
    // refuses and supplies the expected text for the others.
    ASSERT_TRUE(AltPathForm(c.path.c_str(), &alt));
    AltPathBuffer fixed("left over");
    EXPECT_EQ(AltPathForm(c.path.c_str(), &fixed), c.fits);
    EXPECT_EQ(fixed.view(), c.fits ? alt : "");
    if (c.fits) {
      // Two leading backslashes are added and the colon turns into a backslash one for one; a
      // slash right after the colon is dropped, which takes one off again.
      EXPECT_EQ(alt.size(), c.path.size() + 2 - (c.path[c.path.find(':') + 1] == '/'));
    }
  }
}

// One operation of the seven, run on a path; true when it succeeded.
struct Operation {
  const char* name;
  // Not always the name of the wrapper: OpenShared and OpenPath both arrive at the file system as
  // Open.
  const char* spyOp;  // as SpyFileSystem records it
  std::function<bool(const char* path)> run;
};

// The closures hide the differing success conventions, a handle of zero or more for the opens and
// zero for the rest, and close what they open so that no handle outlives a case.
std::vector<Operation> SevenOperations() {
  return {
      {"OpenShared", "Open",
       [](const char* p) {
         int fd = OpenShared(p, kOpenReadOnly, kSH_DENYNO, 0);
         if (fd >= 0) FileClose(fd);
         return fd >= 0;
       }},
      {"OpenPath", "Open",
       [](const char* p) {
         int fd = OpenPath(p, kOpenReadWrite, 0);
         if (fd >= 0) FileClose(fd);
         return fd >= 0;
       }},
      {"FindFirst", "FindFirst",
       [](const char* p) {
         FindRecord rec;
         return FindFirst(p, 0, &rec) == 0;
       }},
      {"CheckAccess", "Access", [](const char* p) { return CheckAccess(p, 0) == 0; }},
      {"MakeDir", "MakeDir", [](const char* p) { return MakeDir(p) == 0; }},
      {"RemoveFile", "Remove", [](const char* p) { return RemoveFile(p) == 0; }},
      {"SetAttributes", "SetAttributes",
       [](const char* p) { return SetAttributes(p, kAttrArchive) == 0; }},
  };
}

class FileOpsTest : public ::testing::Test {
 protected:
  // Must be called first in each test, since inst_ and spy_ are null until then. The spy goes in
  // after Load.
  void Use(testing::InstallationOptions options) {
    inst_ = std::make_unique<TestInstallation>(options);
    inst_->Load();
    spy_ = SpyFileSystem::Install();
  }
  std::unique_ptr<TestInstallation> inst_;
  SpyFileSystem* spy_ = nullptr;
};

TEST_F(FileOpsTest, WorkstationAcceptingOnlyUncReachesEveryOperationThroughTheRetry) {
  testing::InstallationOptions options;
  options.pathForms = "unc";
  Use(options);
  for (const Operation& op : SevenOperations()) {
    SCOPED_TRACE(op.name);
    // Written anew on each pass because RemoveFile deletes it and SetAttributes, later in the
    // table, needs it again.
    inst_->Write("servers/SRV/SYS/FAX/A.DBF", "data");
    std::string path =
        std::string(op.name) == "MakeDir" ? "SRV/SYS:FAX/NEWDIR" : "SRV/SYS:FAX/A.DBF";
    spy_->attempts.clear();
    EXPECT_TRUE(op.run(path.c_str()));
    const std::string unc = std::string(op.spyOp) + " \\\\SRV\\SYS\\FAX\\" +
                            (std::string(op.name) == "MakeDir" ? "NEWDIR" : "A.DBF");
    // Exactly two attempts in this order: the path as given, which this workstation rejects, then
    // the UNC form.
    EXPECT_THAT(spy_->attempts, ElementsAre(std::string(op.spyOp) + " " + path, unc));
    if (std::string(op.name) == "RemoveFile") {
      EXPECT_FALSE(inst_->Exists("servers/SRV/SYS/FAX/A.DBF"));
    }
  }
  EXPECT_TRUE(inst_->Exists("servers/SRV/SYS/FAX/NEWDIR"));
}

TEST_F(FileOpsTest, FailuresAreRetriedOnceAndOnlyForServerPaths) {
  Use({});
  struct Case {
    const char* path;
    // Two attempts when a colon stands anywhere but second in the path, one for a drive letter or
    // a path without a colon, as these have no other form to try.
    int attempts;
  } cases[] = {
      {"SRV/SYS:FAX/MISSING.DBF", 2},
      {"SYS:FAX/MISSING.DBF", 2},
      {"C:\\WINDOWS/MISSING.LOG", 1},
      {"FAX/MISSING.DBF", 1},
  };
  for (const Operation& op : SevenOperations()) {
    if (std::string(op.name) == "MakeDir") continue;  // needs a missing parent instead
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + " " + c.path);
      spy_->attempts.clear();
      EXPECT_FALSE(op.run(c.path));
      EXPECT_EQ(spy_->attempts.size(), static_cast<size_t>(c.attempts));
    }
  }
  spy_->attempts.clear();
  EXPECT_NE(MakeDir("SRV/SYS:NO/PARENT"), 0);
  EXPECT_EQ(spy_->attempts.size(), 2u);
}

TEST_F(FileOpsTest, LastErrorIsThatOfTheRetry) {
  Use({});
  // The first form fails as if locked; the retry meets the real missing file.
  testing::FaultyFileSystem* faults = testing::InstallFaultyFileSystem();
  // Only paths that do not begin with two backslashes are hit, so the first attempt gets kEACCES
  // while the UNC retry reaches the file system and finds nothing there.
  faults->Arm(testing::FsFault(testing::Fault::kEACCES, 1, std::nullopt, true)
                  .On(testing::PathNot(testing::PathStartsWith("\\\\"))));
  EXPECT_EQ(OpenShared("SRV/SYS:NOPE", kOpenReadOnly, kSH_DENYNO, 0), -1);
  EXPECT_EQ(LastError(), kENOENT);
  // And the other way round: the retry's own code, not the first attempt's.
  faults->Arm(testing::FsFault(testing::Fault::kEMFILE, 1, std::nullopt, true)
                  .On(testing::PathStartsWith("\\\\")));
  EXPECT_EQ(OpenPath("SRV/SYS:NOPE", kOpenReadOnly, 0), -1);
  EXPECT_EQ(LastError(), kEMFILE);
  FindRecord rec;
  // FindFirst hands back the error code itself, not -1, so the retry's code shows in the result.
  EXPECT_EQ(FindFirst("SRV/SYS:NOPE/*.*", 0, &rec), kEMFILE);
}

TEST_F(FileOpsTest, CallersPathIsNeverChanged) {
  testing::InstallationOptions options;
  options.pathForms = "unc";
  Use(options);
  inst_->Write("servers/SRV/SYS/FAX/A.DBF", "data");
  const char* paths[] = {"SRV\\SYS:/FAX/A.DBF", "SRV/SYS:FAX/MISSING", "C:\\WINDOWS/X", "FAX/A"};
  for (const Operation& op : SevenOperations()) {
    for (const char* original : paths) {
      SCOPED_TRACE(std::string(op.name) + " " + original);
      std::string path = original;
      // The result is ignored on purpose: the path must stay intact whether the operation
      // succeeds, fails or is retried.
      op.run(path.data());
      EXPECT_EQ(path, original);
    }
  }
}

TEST_F(FileOpsTest, PathLongerThan127IsNotTried) {
  Use({});
  // 8 + 120 = 128 characters, one more than a PathBuffer takes, so the refusal comes before the
  // file system is asked.
  const std::string longPath = "SRV/SYS:" + std::string(120, 'A');
  EXPECT_EQ(OpenShared(longPath.c_str(), kOpenReadOnly, kSH_DENYNO, 0), -1);
  EXPECT_EQ(LastError(), kENAMETOOLONG);
  FindRecord rec;
  EXPECT_EQ(FindFirst(longPath.c_str(), 0, &rec), kENAMETOOLONG);
  EXPECT_TRUE(spy_->attempts.empty());
  // 127 characters are a path like any other.
  const std::string fits = "SRV/SYS:" + std::string(119, 'A');
  EXPECT_EQ(CheckAccess(fits.c_str(), 0), -1);
  // At 8 + 119 = 127 characters the retry happens too, as the 129-character form still fits its
  // buffer.
  EXPECT_EQ(spy_->attempts.size(), 2u);
}

TEST_F(FileOpsTest, FindFirstWithoutMatchAnswersNonzeroAndFindNextContinues) {
  Use({});
  inst_->Write("servers/SRV/SYS/FAX/A.TXT", "a");
  inst_->Write("servers/SRV/SYS/FAX/B.TXT", "b");
  FindRecord rec;
  EXPECT_NE(FindFirst("SRV/SYS:FAX/*.DBF", 0, &rec), 0);
  ASSERT_EQ(FindFirst("SRV/SYS:FAX/*.TXT", 0, &rec), 0);
  EXPECT_STREQ(rec.name(), "A.TXT");
  ASSERT_EQ(FindNext(&rec), 0);
  EXPECT_STREQ(rec.name(), "B.TXT");
  EXPECT_NE(FindNext(&rec), 0);
}

TEST(SkippedNamesTest, NamesFindPassesOverAreLoggedOnlyWithInstDeb) {
  for (const char* instDeb : {"1", ""}) {
    SCOPED_TRACE(instDeb);
    TestInstallation inst;
    // The setting has to be in place before Load, as nothing later in the test sets it.
    inst.Write("c/WINDOWS/MORLCOMM.INI", std::string("[DEBUG]\nINSTDEB=") + instDeb + "\n");
    inst.Write("servers/SRV/SYS/DIR/A.TXT", "a");
    inst.Write("servers/SRV/SYS/DIR/Long file name.txt", "b");
    inst.Load();
    FindRecord rec;
    ASSERT_EQ(FindFirst("SRV/SYS:DIR/*.*", 0, &rec), 0);
    EXPECT_STREQ(rec.name(), "A.TXT");
    // Running the search to its end makes sure the long name has been met, wherever it falls in
    // the listing.
    EXPECT_NE(FindNext(&rec), 0);
    const std::string log = testing::LogLines(inst.Log());
    if (*instDeb != '\0') {
      EXPECT_THAT(log,
                  ::testing::MatchesRegex(
                      "------ not a DOS name, passed over: \\[.*/DIR/Long file name.txt\\]\n"));
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace
}  // namespace zvmig
