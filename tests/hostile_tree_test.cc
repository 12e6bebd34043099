// Hostile old trees end to end: a FIFO or a character device where the migration opens a file
// by name (a routing file's cover page, an event file, a group file, a descriptor a list names,
// a page or a DCX piece a descriptor names) or where the walk finds one. The migration never
// waits on it nor reads it without end: each is refused as a file that is not there, the run
// ends, and nothing in the new tree is an empty copy or a runaway one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::CliResult;
using testing::ReadHostFile;
using testing::RunShell;
using testing::RunZvmigLine;
using testing::ShellQuote;
using testing::TestInstallation;
using testing::ZvmigBinary;

// The lines of the log that say a file could not be opened, with the file's path after them
// (slashes made forward) and the detail line that follows.
std::vector<std::string> OpenFailures(const std::string& log) {
  std::vector<std::string> out;
  const std::string head = "Failed to open file ";
  for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    size_t eol = log.find('\n', at);
    size_t next = eol == std::string::npos ? eol : log.find('\n', eol + 1);
    std::string line = log.substr(at + head.size(), eol - at - head.size());
    std::replace(line.begin(), line.end(), '\\', '/');
    std::string detail = eol == std::string::npos ? "" : log.substr(eol + 1, next - eol - 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    while (!detail.empty() && detail.back() == '\r') detail.pop_back();
    out.push_back(line + " / " + detail);
  }
  return out;
}

TEST(HostileTree, FifosAndDevicesAreRefusedWhereverTheyAreNamed) {
  struct Place {
    const char* rel;  // below the old home (SYS:OLD)
    bool opened;      // reached by name (logged when refused); false: only found by the walk
  };
  const Place places[] = {
      {"COVER/COVER1.PCX", true},       // the routing file's cover page
      {"USER/JOE/0101.EVT", true},      // an event file a list entry names
      {"USER/JOE/SALES.GCF", true},     // the group file of a list file
      {"USER/JOE/TX0001.FXD", true},    // a descriptor the transmit list names
      {"USER/JOE/TX0002B.FXD", true},   // a descriptor a descriptor names
      {"USER/JOE/TX0001P1.PCX", true},  // a page a descriptor names
      {"USER/JOE/RX0001.DCX", true},    // a DCX piece a descriptor names
      {"USER/ANN/PHONE.PB", false},     // a file the walk would copy
  };
  const struct {
    const char* what;
    dev_t device;  // 0: a FIFO
  } kinds[] = {{"FIFO", 0}, {"/dev/zero", makedev(1, 5)}};

  for (const auto& kind : kinds) {
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(kind.what) + " at " + place.rel);
      TestInstallation scratch;
      const std::string dir = scratch.Host("sample");
      CliResult s = RunZvmigLine("sample " + ShellQuote(dir) + " --users 3");
      ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
      const std::string old = dir + "/servers/SRV/SYS/OLD/";
      const std::string hostile = old + place.rel;
      ASSERT_TRUE(std::filesystem::remove(hostile));
      if (kind.device == 0) {
        ASSERT_EQ(mkfifo(hostile.c_str(), 0666), 0);
      } else {
        ASSERT_EQ(mknod(hostile.c_str(), S_IFCHR | 0666, kind.device), 0);
      }

      // A hang is the fault itself: the shell's time limit turns it into exit status 124.
      CliResult r =
          RunShell("env -u ZVMIG_CONFIG timeout -s KILL 120 " + ShellQuote(ZvmigBinary()) +
                   " --config " + ShellQuote(dir + "/workstation.ini") +
                   " migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                   "--new-home SYS:FAX 2>&1");
      ASSERT_NE(r.exitCode, 124) << r.out;
      ASSERT_NE(r.exitCode, -1) << r.out;  // ended by a signal

      const std::string log = ReadHostFile(dir + "/c/WINDOWS/FAXINST.LOG");
      const std::string name = std::string("SRV/SYS:OLD/") + place.rel;
      std::vector<std::string> failures = OpenFailures(log);
      const auto refused =
          std::count(failures.begin(), failures.end(), name + " / file not found.");
      if (place.opened) {
        EXPECT_GE(refused, 1) << log;
      } else {
        EXPECT_EQ(refused, 0) << log;
      }
      // Only the hostile entry failed to open.
      for (const std::string& f : failures) EXPECT_EQ(f, name + " / file not found.");

      // The entry is as it was, and nothing of it reached the new tree: no copy of its name, no
      // file grown past what the sample holds.
      struct stat st;
      ASSERT_EQ(lstat(hostile.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, kind.device == 0 ? S_IFIFO : S_IFCHR);
      const std::string leaf = std::filesystem::path(place.rel).filename().string();
      std::error_code ec;
      for (auto it =
               std::filesystem::recursive_directory_iterator(dir + "/servers/SRV/SYS/NEW", ec);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        EXPECT_NE(it->path().filename().string(), leaf) << it->path();
        EXPECT_LT(it->file_size(ec), 1u << 20) << it->path();
      }
    }
  }
}

}  // namespace
}  // namespace zvmig
