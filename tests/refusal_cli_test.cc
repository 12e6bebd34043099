// The mistakes an administrator makes on the command line, each refused before the library
// runs: exit 2, one line on standard error that names the option (or the --users line, or the
// configuration key) and the fix, and nothing written: no log, no folder in the new
// installation. Next to each table, the cases just short of a mistake still run.
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kStoreTemplates[] = {"KXTXL.DBF", "KXRXL.DBF", "FAXDOC.DBF", "KXXDOC.DBF",
                                       "KXSCH.DBF"};

// Every file and folder below a host folder, with its size.
std::map<std::string, uintmax_t> Tree(const std::string& dir) {
  std::map<std::string, uintmax_t> all;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(dir, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    uintmax_t size = it->is_regular_file() ? it->file_size(sizeError) : 0;
    all[it->path().lexically_relative(dir).string()] = size;
  }
  return all;
}

// An old installation with users JOE and ANN, a new one (TMP) with CONTROL and the store
// templates, and a bare folder (BARE) that has neither.
class RefusalCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Write("servers/SRV/SYS/OLD/USER/JOE/A.FXD", "joe's");
    inst_.Write("servers/SRV/SYS/OLD/USER/ANN/B.FXD", "ann's");
    inst_.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
    for (const char* t : kStoreTemplates) {
      inst_.Write(std::string("servers/SRV/SYS/TMP/MISC/") + t, "template");
    }
    inst_.MakeDirs("servers/SRV/SYS/BARE");
    inst_.MakeDirs("servers/SRV/SYS/EMPTY");  // a folder, but no installation: no USER in it
  }

  // The migration options with one changed (or added); "" as a value drops the option.
  std::vector<std::string> Options(const std::map<std::string, std::string>& changed) const {
    std::map<std::string, std::string> o = {{"--server", "SRV"},
                                            {"--old-home", "SYS:OLD"},
                                            {"--tmp", "SYS:TMP"},
                                            {"--new-home", "SYS:NEW"},
                                            {"--flag", "all"}};
    for (const auto& [k, v] : changed) o[k] = v;
    std::vector<std::string> args;
    for (const auto& [k, v] : o) {
      if (v.empty()) continue;
      args.push_back(k);
      args.push_back(v);
    }
    return args;
  }

  CliResult Migrate(const std::map<std::string, std::string>& changed) {
    std::vector<std::string> args = {"migrate"};
    for (auto& a : Options(changed)) args.push_back(a);
    return RunZvmig(inst_, args);
  }
  CliResult MigrateUser(const std::map<std::string, std::string>& changed, const std::string& src,
                        const std::string& dst) {
    std::vector<std::string> args = {"migrate-user"};
    for (auto& a : Options(changed)) args.push_back(a);
    args.push_back(src);
    args.push_back(dst);
    return RunZvmig(inst_, args);
  }

  // The command was refused with the line and left everything as it was.
  void ExpectRefused(const CliResult& r, const std::string& line,
                     const std::map<std::string, uintmax_t>& before) {
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(line));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(inst_.Log(), "") << "the library ran";
    EXPECT_EQ(Tree(inst_.Sys()), before) << "something was made or changed";
  }

  void FillFaxSeq(const std::string& relative, const std::string& bytes) {
    inst_.Write("servers/SRV/SYS/" + relative + "/CONTROL/FAX.SEQ", bytes);
  }

  TestInstallation inst_;
};

// One table for both commands: every option mistake that migrate refuses, migrate-user refuses
// with the same line.
TEST_F(RefusalCliTest, MigrationOptionMistakesAreRefusedBeforeAnythingRuns) {
  std::string fullSeq("\x10\x51\x84\x04", 4);
  fullSeq += std::string(4096, '\xFF');
  FillFaxSeq("FULL", fullSeq);
  for (const char* t : kStoreTemplates) {
    inst_.Write(std::string("servers/SRV/SYS/FULL/MISC/") + t, "template");
  }
  FillFaxSeq("SHORT", std::string("\x10\x51\x84\x04", 4));
  struct Case {
    std::map<std::string, std::string> changed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{{"--old-home", "SYS:OLD/"}},
       "--old-home 'SYS:OLD/' ends in a separator; expected "
       "VOLUME:dir: give SYS:OLD"},
      {{{"--old-home", "SYS:/OLD"}},
       "--old-home 'SYS:/OLD' has a separator after the colon; "
       "expected VOLUME:dir: give SYS:OLD"},
      {{{"--old-home", "SYS:OLD//USER"}},
       "--old-home 'SYS:OLD//USER' has a doubled separator; expected VOLUME:dir: give "
       "SYS:OLD/USER"},
      {{{"--old-home", "SYS:OLD\\SUB"}},
       "--old-home 'SYS:OLD\\SUB' separates directories with '\\', not '/'; expected "
       "VOLUME:dir: give SYS:OLD/SUB"},
      {{{"--old-home", "SRV/SYS:OLD"}},
       "--old-home 'SRV/SYS:OLD' names a server (the server "
       "goes in --server); expected VOLUME:dir: give SYS:OLD"},
      {{{"--old-home", "\\\\SRV\\SYS\\OLD"}},
       "--old-home '\\\\SRV\\SYS\\OLD' is a UNC path (the server goes in --server); "
       "expected VOLUME:dir: give SYS:OLD"},
      {{{"--old-home", "F:\\OLD"}}, "--old-home 'F:\\OLD' is a drive path"},
      {{{"--old-home", "OLD"}}, "--old-home 'OLD' names no volume"},
      {{{"--old-home", "SYS:"}}, "--old-home 'SYS:' names no directory"},
      {{{"--old-home", "SYS:OLDINSTALL"}},
       "--old-home 'SYS:OLDINSTALL': 'OLDINSTALL' is not a DOS name"},
      {{{"--old-home", "VOL2:OLD"}}, "--old-home VOL2:OLD: server SRV has no volume VOL2"},
      {{{"--old-home", "SYS:NOPE"}}, "--old-home SYS:NOPE: no such folder on SRV"},
      {{{"--old-home", "SYS:EMPTY"}}, "--old-home SYS:EMPTY: it has no USER folder"},
      {{{"--tmp", "SYS:TMP/"}}, "--tmp 'SYS:TMP/' ends in a separator"},
      {{{"--tmp", "VOL2:TMP"}}, "--tmp VOL2:TMP: server SRV has no volume VOL2"},
      {{{"--new-home", "FAX"}}, "--new-home 'FAX' names no volume"},
      {{{"--new-home", "SYS:FAX/"}}, "--new-home 'SYS:FAX/' ends in a separator"},
      {{{"--new-home", "SRV/SYS:FAX"}}, "--new-home 'SRV/SYS:FAX' names a server"},
      {{{"--server", "SRV2"}}, "--server SRV2 is not one of [servers] of "},
      {{{"--tmp", "SYS:BARE"}, {"--flag", "config"}},
       "--tmp SYS:BARE: no CONTROL folder, where the event handles of routing and list files "
       "are taken from; create SYS:BARE/CONTROL"},
      {{{"--tmp", "SYS:BARE"}, {"--flag", "lists"}},
       "--tmp SYS:BARE: no store template SRV/SYS:BARE/MISC/KXTXL.DBF"},
      {{{"--tmp", "SYS:FULL"}},
       "--tmp SYS:FULL: SYS:FULL/CONTROL/FAX.SEQ has no free event handle left"},
      {{{"--tmp", "SYS:SHORT"}, {"--flag", "1"}},
       "--tmp SYS:SHORT: SYS:SHORT/CONTROL/FAX.SEQ is not an event-handle allocation file (4 "
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto before = Tree(inst_.Sys());
    ExpectRefused(Migrate(c.changed), "zvmig: migrate: " + c.line, before);
    ExpectRefused(MigrateUser(c.changed, "JOE", "JDOE"), "zvmig: migrate-user: " + c.line, before);
  }

  // What a flag does not need is not asked for: the bare folder does for files and clients.
  CliResult r = MigrateUser({{"--tmp", "SYS:BARE"}, {"--flag", "client,files"}}, "JOE", "JDOE");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/BARE/USER/JDOE/A.FXD"), "joe's");
  // A missing FAX.SEQ in an existing CONTROL is made by the library.
  r = MigrateUser({}, "ANN", "ANN");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(RefusalCliTest, UserNamesAndMissingUsersAreRefused) {
  struct Case {
    std::string users;     // the --users file
    std::string says;      // after "FILE:" on the line of migrate
    std::string src, dst;  // the same pair for migrate-user ("" when it has no counterpart)
    std::string userSays;  // what migrate-user says of it
  };
  const std::vector<Case> cases = {
      {"JOE JDOE\nNOBODY NB\n", "2: user NOBODY has no folder SYS:OLD/USER/NOBODY on SRV", "NOBODY",
       "NB", "user NOBODY has no folder SYS:OLD/USER/NOBODY on SRV"},
      {"JOE ../../X\n", "1: '../../X' is not a plain directory name", "JOE", "../../X",
       "'../../X' is not a DOS name"},
      {"JOE JOHNATHAN.DOE\n", "1: 'JOHNATHAN.DOE' is not a DOS name", "JOE", "JOHNATHAN.DOE",
       "'JOHNATHAN.DOE' is not a DOS name"},
      {"ANN ANN\nJO+E JDOE\n", "2: 'JO+E' is not a DOS name", "JO+E", "JDOE",
       "'JO+E' is not a DOS name"},
      {"'JOE' 'JDOE'\n", "1: quoted name 'JOE': names are written without quotes (JOE)", "", "",
       ""},
      {"ANN ANN\n\"JOE\" JDOE\n", "2: quoted name \"JOE\"", "", "", ""},
      {"\xEF\xBB\xBFNOBODY NB\n", "1: user NOBODY has no folder", "", "", ""},
  };
  const std::string users = inst_.Host("users.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users);
    WriteHostFile(users, c.users);
    auto before = Tree(inst_.Sys());
    ExpectRefused(Migrate({{"--users", users}}), "zvmig: migrate: " + users + ":" + c.says, before);
    if (!c.src.empty()) {
      ExpectRefused(MigrateUser({}, c.src, c.dst), "zvmig: migrate-user: " + c.userSays, before);
    }
  }
  // A byte-order mark is not taken as part of the first name.
  WriteHostFile(users, "\xEF\xBB\xBFJOE JDOE\n");
  CliResult r = Migrate({{"--users", users}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(inst_.Read("servers/SRV/SYS/TMP/USER/JDOE/A.FXD"), "joe's");
}

TEST_F(RefusalCliTest, AReportThatCannotBeWrittenIsRefusedFirst) {
  inst_.MakeDirs("reports/taken.json");  // a folder where the file should go
  const std::vector<std::pair<std::string, std::string>> cases = {
      {inst_.Host("no-such-folder/r.json"), "cannot be written: its folder "},
      {inst_.Host("reports/taken.json"), "cannot be written: is a folder"},
  };
  for (const auto& [report, line] : cases) {
    SCOPED_TRACE(report);
    auto before = Tree(inst_.Sys());
    ExpectRefused(Migrate({{"--report", report}}),
                  "zvmig: migrate: --report " + report + " " + line, before);
  }
  CliResult r = Migrate({{"--report", inst_.Host("reports/r.json")}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(inst_.Exists("reports/r.json"));
}

TEST_F(RefusalCliTest, MissingSourceAndMapFilesAreRefused) {
  inst_.Write("servers/SRV/SYS/OLD/A.INI", "[A]\r\nX=SYS:OLD/A\r\n");
  inst_.Write("servers/SRV/SYS/OLD/FAXDRV.CFG", "cfg");
  inst_.Write("servers/SRV/SYS/OLD/MAP.INI", "[SCRIPT_CONVERT]\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"update-client-file", "SRV/SYS:OLD/NONE.INI", "SRV/SYS:TMP/A.INI", "SYS:OLD", "SYS:NEW"},
       "zvmig: update-client-file: SRC SRV/SYS:OLD/NONE.INI: no such file"},
      {{"update-client-file", "Q:\\A.INI", "SRV/SYS:TMP/A.INI", "SYS:OLD", "SYS:NEW"},
       "zvmig: update-client-file: SRC Q:\\A.INI is on no drive, server or volume"},
      {{"update-drvcfg", "SRV/SYS:OLD/NONE.CFG", "SRV/SYS:TMP/FAXDRV.CFG", "SRV/SYS:OLD/MAP.INI"},
       "zvmig: update-drvcfg: SRC SRV/SYS:OLD/NONE.CFG: no such file"},
      {{"update-drvcfg", "SRV/SYS:OLD/FAXDRV.CFG", "SRV/SYS:TMP/FAXDRV.CFG",
        "SRV/SYS:OLD/NOMAP.INI"},
       "zvmig: update-drvcfg: MAP_FILE SRV/SYS:OLD/NOMAP.INI: no such file"},
      // A profile named without a folder is looked for in the Windows directory.
      {{"update-drvcfg", "SRV/SYS:OLD/FAXDRV.CFG", "SRV/SYS:TMP/FAXDRV.CFG", "MAP.INI"},
       "zvmig: update-drvcfg: MAP_FILE C:\\WINDOWS\\MAP.INI: no such file"},
      {{"convert-faxdb", "--cid", "1", "--old-nds", "1", "--new-nds", "2", "--fax-id", "3",
        "--fax-name", "F", "SRV/SYS:OLD/A.INI", "SRV/SYS:TMP/A.EMA", "SRV/SYS:OLD/NONE.EMA",
        "SRV/SYS:TMP/B.EMA"},
       "zvmig: convert-faxdb: SRC SRV/SYS:OLD/NONE.EMA: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ExpectRefused(RunZvmig(inst_, c.args), c.line, Tree(inst_.Sys()));
  }
  // The same files, there: the commands run.
  CliResult r = RunZvmig(inst_, {"update-client-file", "SRV/SYS:OLD/A.INI", "SRV/SYS:TMP/A.INI",
                                 "SYS:OLD", "SYS:NEW"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  inst_.Write("c/WINDOWS/MAP.INI", "[SCRIPT_CONVERT]\r\n");
  r = RunZvmig(inst_,
               {"update-drvcfg", "SRV/SYS:OLD/FAXDRV.CFG", "SRV/SYS:TMP/FAXDRV.CFG", "MAP.INI"});
  EXPECT_THAT(r.err, Not(HasSubstr("no such file")));
}

// A configuration that loads but cannot carry a run: check-config says which key, and every
// other command that needs a configuration refuses with the same line.
TEST_F(RefusalCliTest, CheckConfigChecksWhatARunNeeds) {
  struct Case {
    InstallationOptions options;
    std::string from, to;  // a replacement in the written configuration
    std::string line;
    bool logIsFolder = false;  // FAXINST.LOG is a folder
  };
  auto windows = [](const std::string& dir) {
    InstallationOptions o;
    o.windowsDir = dir;
    return o;
  };
  InstallationOptions otherServer;
  otherServer.defaultServer = "SRV2";
  const std::string ev = "event_file = %04X.EVT";
  const std::vector<Case> cases = {
      {windows("Q:\\WINDOWS"), "", "",
       "[workstation] windows_dir: Q:\\WINDOWS is on no drive or server this configuration maps"},
      {windows("C:\\NOWIN"), "", "", "[workstation] windows_dir: C:\\NOWIN ("},
      {windows("C:\\WINDOWS"), "", "",
       "[workstation] windows_dir: the installation log " + inst_.Host("c/WINDOWS/FAXINST.LOG") +
           " cannot be written: is a folder",
       true},
      {otherServer, "", "", "[workstation] default_server: SRV2 is not one of [servers]"},
      {{},
       "registry = cas-registry.txt",
       "registry = gone/cas-registry.txt",
       "[cas] registry: the folder " + inst_.Host("gone") + " does not exist"},
      {{},
       ev,
       "event_file = EVENT.EVT",
       "[cas] event_file: \"EVENT.EVT\" gives events 8 and 9 the same file EVENT.EVT"},
      {{},
       ev,
       "event_file = %s.EVT",
       "[cas] event_file: \"%s.EVT\" gives events 8 and 9 the same file (null).EVT"},
      {{},
       ev,
       "event_file = EV/%04X",
       "[cas] event_file: \"EV/%04X\" gives event 8 the name \"EV/0008\", not a plain file name"},
      {{},
       ev,
       "event_file = %-5X.EVT",
       "[cas] event_file: \"%-5X.EVT\" gives event 8 the name \"8    .EVT\""},
      {{},
       ev,
       "event_file = %4X.EVT",
       "[cas] event_file: \"%4X.EVT\" gives event 8 the name \"   8.EVT\", not a plain file name"},
      {{},
       ev,
       "event_file = %c.EVT",
       "[cas] event_file: \"%c.EVT\" gives event 8 the name \"\b.EVT\", not a plain file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    inst_.WriteConfig(c.options);
    if (c.logIsFolder) inst_.MakeDirs("c/WINDOWS/FAXINST.LOG");
    if (!c.from.empty()) {
      std::string text = ReadHostFile(inst_.configPath());
      size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      WriteHostFile(inst_.configPath(), text.replace(at, c.from.size(), c.to));
    }
    CliResult r = RunZvmig(inst_, {"check-config"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_THAT(r.err, HasSubstr(inst_.configPath() + ": " + c.line));
    r = RunZvmig(inst_, {"update-client-file", "SRV/SYS:OLD/A.INI", "SRV/SYS:TMP/A.INI", "A", "B"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("zvmig: update-client-file: configuration " + inst_.configPath() +
                                 ": " + c.line));
    fsys::remove_all(inst_.Host("c/WINDOWS/FAXINST.LOG"));
  }
  // Formats that give every handle a name of its own pass; what they give is checked here
  // too, name by name, as the library will format them.
  for (const std::string format :
       {"%04X.EVT", "EV%05u.EVT", "%x", "E%d.%%", "%02X", "A%i.B", "%010d.EVT", "%0X"}) {
    SCOPED_TRACE(format);
    std::set<std::string> names;
    for (int handle = 8; handle <= 32767; ++handle) {
      const FmtArg arg(handle);
      std::string name = WinFormatString(format.c_str(), &arg, 1);
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      ASSERT_EQ(name.find_first_of(std::string(" /\\:*?\"<>|\0", 11)), std::string::npos) << name;
      ASSERT_TRUE(names.insert(name).second) << name;
    }
    inst_.WriteConfig({});
    std::string text = ReadHostFile(inst_.configPath());
    WriteHostFile(inst_.configPath(),
                  text.replace(text.find(ev), ev.size(), "event_file = " + format));
    CliResult r = RunZvmig(inst_, {"check-config"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(": ok"));
  }
}

TEST(UnknownCommandTest, NamesTheNearestCommand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"migrat", "migrate"},
      {"mirgate", "migrate"},
      {"migrate-usr", "migrate-user"},
      {"chek-config", "check-config"},
      {"check", "check-config"},
      {"update-drv", "update-drvcfg"},
      {"update-client", "update-client-file"},
      {"convert", "convert-faxdb"},
      {"shwo", "show"},
      {"SAMPLE", "sample"},
  };
  for (const auto& [typed, nearest] : cases) {
    SCOPED_TRACE(typed);
    CliResult r = RunZvmig({"--config", "/nonexistent.ini", typed, "--server", "SRV"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("zvmig: '" + typed + "' is not a zvmig command; did you mean '" +
                                 nearest + "'?"));
  }
}

// A bind mount made read-only over a folder of the new installation.
class ReadOnly {
 public:
  explicit ReadOnly(const std::string& at) : at_(at) {
    mounted_ = mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ &&
        mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      umount2(at.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }
  ~ReadOnly() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST_F(RefusalCliTest, ADestinationThatCannotBeWrittenSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only folder";
  inst_.MakeDirs("servers/SRV/SYS/TMP/USER/ANN");  // migrated before: the re-run finds it
  // The users' folders only: the run lock and the journal live in CONTROL, which a run must
  // be able to write before it starts any user.
  ReadOnly ro(inst_.Sys("TMP/USER"));
  if (!ro.mounted()) GTEST_SKIP() << "cannot mount here";
  struct Case {
    std::string src, dst, line;
  };
  const std::vector<Case> cases = {
      {"JOE", "JDOE", "cannot create SRV/SYS:TMP/USER/JDOE: permission denied"},
      {"ANN", "ANN", "cannot write in SRV/SYS:TMP/USER/ANN: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    CliResult r = MigrateUser({{"--flag", "files"}}, c.src, c.dst);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("zvmig: migrate-user: " + c.line));
    EXPECT_THAT(r.err, Not(HasSubstr("file not found")));
  }
  CliResult r = Migrate({{"--flag", "files"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("ANN: cannot write in SRV/SYS:TMP/USER/ANN: permission denied"));
  EXPECT_THAT(r.out, HasSubstr("JOE: cannot create SRV/SYS:TMP/USER/JOE: permission denied"));
}

}  // namespace
}  // namespace zvmig::testing
