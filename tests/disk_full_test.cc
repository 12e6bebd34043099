// A real full disk: a small tmpfs mounted as the volume the new installation is built on, and
// users migrated onto it until it fills. The run must stop with -9, the log must say "no free
// space.", and no half-written file may stay where a failed copy or a failed document removes
// its destination. Mounting needs root (and a kernel that lets this process mount); where that
// is not allowed the tests say so and skip.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/coding.h"
#include "docstore/dcx_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

const std::string kZvmigBin = ZvmigBinary();

// The command line run with its standard error joined to its output.
CliResult Shell(const std::string& command) {
  return RunShell(command + " 2>&1");
}

// A tmpfs of the given size mounted at a new folder; unmounted whatever happens.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, const std::string& size) : at_(at) {
    if (geteuid() != 0) {
      why_ = "not running as root, so no tmpfs can be mounted for a real full disk";
      return;
    }
    fsys::create_directories(at);
    const std::string options = "size=" + size + ",mode=0755";
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = "mounting a tmpfs is not allowed here (" + std::string(strerror(errno)) + ")";
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      files[fsys::relative(it->path(), root).string()] = ReadHostFile(it->path().string());
    }
  }
  return files;
}

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// A DCX document is whole when its page table lies inside the file, ends with a zero entry
// and its offsets rise: what a document cut short by a full disk and then kept would break.
bool WholeDcx(const std::string& bytes, std::string* why) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 8 || DecodeFixed32(b) != dcx::kIdentifier) {
    *why = "no DCX identifier";
    return false;
  }
  uint32_t last = 0;
  for (size_t at = 4;; at += 4) {
    if (at + 4 > bytes.size()) {
      *why = "page table runs past the end";
      return false;
    }
    uint32_t offset = DecodeFixed32(b + at);
    if (offset == 0) return at > 4 || (*why = "no page", false);
    if (offset <= last || offset >= bytes.size()) {
      *why = "page offset " + std::to_string(offset) + " out of place";
      return false;
    }
    last = offset;
  }
}

// The generated sample with a bigger phone book per user, its new installation on volume
// NEWVOL of the server, which is a small tmpfs.
class FullDiskRun {
 public:
  FullDiskRun(const std::string& size, int jobs) : dir_(scratch_.Host("sample")) {
    CliResult s = Shell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' sample '" + dir_ + "' --users 16");
    EXPECT_EQ(s.exitCode, 0) << s.out;
    disk_ = std::make_unique<SmallDisk>(dir_ + "/servers/SRV/NEWVOL", size);
    if (!disk_->mounted()) return;
    fsys::copy(dir_ + "/servers/SRV/SYS/NEW", New(), fsys::copy_options::recursive);
    int n = 0;
    for (const auto& e : fsys::directory_iterator(Old("USER"))) {
      std::string book(150000 + 7919 * n++, '\0');
      for (size_t i = 0; i < book.size(); ++i) book[i] = static_cast<char>(i * 31 + n);
      WriteHostFile(e.path().string() + "/BIG.PB", book);
    }
    oldBefore_ = Tree(Old(""));
    result_ = Shell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' --config '" + dir_ +
                    "/workstation.ini' migrate --server SRV --old-home SYS:OLD --tmp NEWVOL:NEW "
                    "--new-home SYS:FAX --cas 0 --flag all --users '" +
                    dir_ + "/users.txt' --jobs " + std::to_string(jobs) + " --report '" + dir_ +
                    "/report.json'");
  }

  const SmallDisk& disk() const { return *disk_; }
  const CliResult& result() const { return result_; }
  std::string Old(const std::string& rel) const { return dir_ + "/servers/SRV/SYS/OLD/" + rel; }
  std::string New(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/NEWVOL/NEW" + (rel.empty() ? "" : "/" + rel);
  }
  std::string Log() const { return LogLines(ReadHostFile(dir_ + "/c/WINDOWS/FAXINST.LOG")); }
  nlohmann::json Report() const {
    return nlohmann::json::parse(ReadHostFile(dir_ + "/report.json"), nullptr, false);
  }
  const std::map<std::string, std::string>& oldBefore() const { return oldBefore_; }
  // Host path of a workstation path on the new volume, or "" for one elsewhere.
  std::string HostOf(const std::string& path) const {
    const std::string prefix = "SRV/NEWVOL:NEW/";
    if (path.compare(0, prefix.size(), prefix) != 0) return "";
    return New(path.substr(prefix.size()));
  }

 private:
  TestInstallation scratch_;
  std::string dir_;
  std::unique_ptr<SmallDisk> disk_;  // mounted once the sample is written
  std::map<std::string, std::string> oldBefore_;
  CliResult result_;
};

// Checks what a run that met the full disk left behind.
void CheckStoppedCleanly(const FullDiskRun& run, int jobs) {
  EXPECT_EQ(run.result().exitCode, 1) << run.result().out;
  EXPECT_THAT(run.result().out,
              ContainsRegex("zvmig: migrate: [A-Z0-9]+( -> [A-Z0-9]+)?: status -9 \\("));
  nlohmann::json report = run.Report();
  ASSERT_TRUE(report.is_object()) << run.result().out;
  ASSERT_FALSE(report["stopped"].is_null());
  std::map<std::string, std::string> newName;
  int stopped = 0;
  for (const auto& u : report["users"]) {
    newName[u["old"]] = u["new"];
    if (u["status"] == ZVMIG_STATUS_STOPPED) ++stopped;
    if (jobs == 1 && u != report["users"].back()) {
      EXPECT_EQ(u["status"], 0) << u.dump();
    }
  }
  EXPECT_GE(stopped, 1);
  for (const auto& u : report["notStarted"]) {
    EXPECT_FALSE(fsys::exists(run.New("USER/" + u["new"].get<std::string>()))) << u.dump();
  }

  const std::string log = run.Log();
  EXPECT_THAT(log, HasSubstr("no free space."));

  // Where the log says a copy met the full disk, nothing of that destination is left.
  static const std::regex failed(R"(Failed to (write|open) file ([^\n]+)\nno free space\.)");
  static const std::regex document(R"(Failed to create \[([^\]]+)\])");
  int copiesRemoved = 0;
  std::string filled;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), failed); it != std::sregex_iterator();
       ++it) {
    std::string host = run.HostOf((*it)[2]);
    filled += " " + (*it)[2].str();
    std::string ext = Extension(host);
    // Rewritten client files (INI files, tables) and counter files keep what was written
    // before the disk filled, as their rewriting leaves a partly written destination in place.
    if (host.empty() || ext == "DBF" || ext == "COD" || ext == "INI") continue;
    EXPECT_FALSE(fsys::exists(host)) << (*it)[2] << " was left after the copy failed";
    ++copiesRemoved;
  }
  for (auto it = std::sregex_iterator(log.begin(), log.end(), document);
       it != std::sregex_iterator(); ++it) {
    // A failed document does not use up its number: a later document of the same list may
    // take it (after other users' failed copies gave space back) and is then whole.
    const size_t after = static_cast<size_t>(it->position());
    if (log.find("  ---> create [" + (*it)[1].str() + "]", after) != std::string::npos ||
        log.find("  create ---> [" + (*it)[1].str() + "]", after) != std::string::npos) {
      continue;
    }
    EXPECT_FALSE(fsys::exists(run.HostOf((*it)[1]))) << (*it)[1] << " was left";
  }

  // Every file copied as it is is whole; every document kept is a whole DCX.
  const std::set<std::string> copiedAsIs = {"PB", "DCX", "FXD", "GPI", "MSG", "GCF", "DAT", "PCX"};
  size_t checked = 0;
  for (const auto& [rel, bytes] : Tree(run.New("USER"))) {
    std::string user = rel.substr(0, rel.find('/'));
    std::string rest = rel.substr(rel.find('/') + 1);
    if (rest.rfind("FAX/", 0) == 0 && Extension(rest) == "DCX") {
      std::string why;
      EXPECT_TRUE(WholeDcx(bytes, &why)) << rel << ": " << why;
      ++checked;
      continue;
    }
    if (!copiedAsIs.count(Extension(rest))) continue;
    for (const auto& [oldUser, n] : newName) {
      if (n != user) continue;
      auto old = run.oldBefore().find("USER/" + oldUser + "/" + rest);
      if (old == run.oldBefore().end()) continue;
      EXPECT_TRUE(bytes == old->second) << rel << " is not a whole copy (" << bytes.size() << " of "
                                        << old->second.size() << " bytes)";
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);

  // The old installation is read only.
  auto oldAfter = Tree(run.Old(""));
  EXPECT_EQ(oldAfter.size(), run.oldBefore().size());
  for (const auto& [rel, bytes] : run.oldBefore()) {
    EXPECT_TRUE(oldAfter[rel] == bytes) << rel << " changed";
  }
  std::cout << "[ figures  ] " << report["users"].size() << " users started, " << stopped
            << " stopped with -9, " << report["notStarted"].size() << " not started, "
            << copiesRemoved << " failed copies removed, " << checked
            << " files checked whole; full at" << filled << "\n";
}

// Disks of several sizes fill at different points of a user: a plain copy, a document, a
// table, a converted configuration file.
TEST(DiskFullTest, MigrationOntoAFullVolumeStopsWithNothingHalfWritten) {
  for (const char* size : {"700k", "1200k", "1500k", "1700k", "2m"}) {
    SCOPED_TRACE(size);
    FullDiskRun run(size, 1);
    if (!run.disk().mounted()) GTEST_SKIP() << run.disk().why();
    CheckStoppedCleanly(run, 1);
  }
}

TEST(DiskFullTest, FourJobsMeetingTheFullVolumeAllStopCleanly) {
  FullDiskRun run("2m", 4);
  if (!run.disk().mounted()) GTEST_SKIP() << run.disk().why();
  CheckStoppedCleanly(run, 4);
}

// In one load: the user migration that fills the disk answers -9, and so do the migrations and
// directory conversions after it, while a client file rewrite elsewhere still works.
TEST(DiskFullTest, AfterTheDiskFilledTheLibraryAnswersMinusNine) {
  TestInstallation inst;
  SmallDisk disk(inst.Host("servers/SRV/NEWVOL"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  inst.Write("servers/SRV/SYS/OLD/USER/JOE/BIG.PB", std::string(200000, 'b'));
  inst.Write("servers/SRV/SYS/OLD/USER/JOE/SMALL.PB", "small");
  inst.Write("servers/SRV/SYS/OLD/USER/ANN/A.PB", "ann");
  inst.Write("servers/SRV/SYS/OLD/DB/A.EMA", "copied as it is");
  inst.Write("servers/SRV/SYS/OLD/A.INI", "[A]\nX=SYS:OLD/A\n");
  fsys::create_directories(inst.Host("servers/SRV/NEWVOL/NEW/USER/JDOE"));
  fsys::create_directories(inst.Host("servers/SRV/NEWVOL/NEW/USER/ANN"));
  std::vector<uint8_t> ctx = HostContext("SRV", "SYS:OLD", "NEWVOL:NEW", "SYS:FAX");
  std::vector<uint8_t> rec = HostConversionRecord();

  inst.Load();
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOE", "JDOE", ZVMIG_MIGRATE_FILES),
            ZVMIG_STATUS_STOPPED);
  EXPECT_FALSE(inst.Exists("servers/SRV/NEWVOL/NEW/USER/JDOE/BIG.PB"));
  EXPECT_EQ(ZVMIGRATEUSERSTUFF(0, ctx.data(), "ANN", "ANN", ZVMIG_MIGRATE_FILES),
            ZVMIG_STATUS_STOPPED);
  EXPECT_FALSE(inst.Exists("servers/SRV/NEWVOL/NEW/USER/ANN/A.PB"));
  EXPECT_EQ(ZVCONVERTFAXDB("SRV/SYS:OLD/DB/A.EMA", "SRV/SYS:NEW/A.EMA", 1, 0x11, rec.data()),
            ZVMIG_STATUS_STOPPED);
  EXPECT_FALSE(inst.Exists("servers/SRV/SYS/NEW/A.EMA"));
  EXPECT_EQ(ZVUPDATECLIENTFILE("SRV/SYS:OLD/A.INI", "SRV/SYS:A.INI", "SYS:OLD", "SYS:FAX"), 0);
  EXPECT_TRUE(inst.Exists("servers/SRV/SYS/A.INI"));
  const std::string log = LogLines(inst.Log());
  EXPECT_THAT(log,
              HasSubstr("Failed to write file SRV/NEWVOL:NEW/USER/JDOE/BIG.PB\nno free space."));
  // One report of the full disk; the calls after it do no work and so log nothing of theirs.
  size_t first = log.find("no free space.");
  EXPECT_EQ(log.find("no free space.", first + 1), std::string::npos);
  EXPECT_EQ(log.find("USER/ANN"), std::string::npos);
}

}  // namespace
}  // namespace zvmig::testing
