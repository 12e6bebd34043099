/*
 * Checks that LoadWorkstationConfig turns an INI text into the expected settings, and a faulty one
 * into one exact error line. The tests set up their files and folders through a TestInstallation,
 * load the configuration by its host path and compare the fields or the message. They cover a full
 * file, the defaults, a table of faults, a section continued by appended text, and paths that
 * cannot be read as a file.
 */
#include "platform/workstation_config.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::TestInstallation;

TEST(WorkstationConfigTest, ReadsEverySettingWithCommentsAndResolvedPaths) {
  // The drive and server folders must exist before the load, since the loader checks them on disk.
  // directory.ini and reg/cas.txt are not created, which shows that those two paths are resolved
  // without being checked.
  TestInstallation inst;
  inst.MakeDirs("cfg/c");
  inst.MakeDirs("cfg/servers/SRV");
  inst.MakeDirs("other");
  // The text mixes both line endings, spells names in either case, and splits [cas] in two, so
  // that settings from both parts have to arrive in one result. The absolute path of BIG must come
  // through without the configuration's folder in front.
  inst.Write("cfg/ws.ini",
             "[workstation]\r\n"
             "windows_dir = C:\\WIN31        ; what GetWindowsDirectory answers\r\n"
             "path_forms  = UNC              ; \"unc\" alone\r\n"
             "                               ; a continued comment\r\n"
             "default_server = SRV\r\n"
             "[drives]\nc = c\nD = ../other\n"
             "[servers]\nSRV = servers/SRV\nBIG = " +
                 inst.Host("other") +
                 "\n"
                 "[directory]\nfile = directory.ini ; not there yet\n"
                 "[cas]\nregistry = reg/cas.txt\nevent_file = \"%04X.EVT\"\n"
                 "; open = -3 : a comment only\n"
                 "[cas]\nset_server = -5\nset_event=-32768\nname_event = None\n");
  WorkstationConfig cfg;
  std::string error;
  ASSERT_TRUE(LoadWorkstationConfig(inst.Host("cfg/ws.ini"), &cfg, &error)) << error;
  EXPECT_TRUE(cfg.loaded);
  EXPECT_EQ(cfg.configPath, inst.Host("cfg/ws.ini"));
  EXPECT_EQ(cfg.configDir, inst.Host("cfg"));
  EXPECT_EQ(cfg.windowsDir, "C:\\WIN31");
  EXPECT_FALSE(cfg.acceptNetWareForm);
  EXPECT_TRUE(cfg.acceptUncForm);
  EXPECT_EQ(cfg.defaultServer, "SRV");
  ASSERT_EQ(cfg.drives.size(), 2u);
  // The key is a lower-case c, but the letter is stored in upper case.
  EXPECT_EQ(cfg.drives[0], std::make_pair('C', inst.Host("cfg/c")));
  // "../other" is taken from cfg, so it leaves that folder and the ".." is gone from the stored
  // path.
  EXPECT_EQ(cfg.drives[1], std::make_pair('D', inst.Host("other")));
  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[0], std::make_pair(std::string("SRV"), inst.Host("cfg/servers/SRV")));
  EXPECT_EQ(cfg.servers[1], std::make_pair(std::string("BIG"), inst.Host("other")));
  EXPECT_EQ(cfg.directoryFile, inst.Host("cfg/directory.ini"));
  EXPECT_EQ(cfg.casRegistry, inst.Host("cfg/reg/cas.txt"));
  EXPECT_EQ(cfg.casEventFileFormat, "%04X.EVT");
  // The only open line of the text stands behind a semicolon, so no code may be set.
  EXPECT_FALSE(cfg.casFailOpen.has_value());
  EXPECT_EQ(cfg.casFailSetServer, -5);
  // The lowest code accepted; the fault table below has -32769, one step further, refused.
  EXPECT_EQ(cfg.casFailSetEvent, -32768);
  EXPECT_TRUE(cfg.casFailNameEvent);
}

TEST(WorkstationConfigTest, DefaultsWhenKeysAreAbsent) {
  TestInstallation inst;
  // A section without entries is valid and leaves the server list empty.
  inst.Write("ws.ini", "[servers]\n");
  WorkstationConfig cfg;
  std::string error;
  ASSERT_TRUE(LoadWorkstationConfig(inst.Host("ws.ini"), &cfg, &error)) << error;
  EXPECT_EQ(cfg.windowsDir, "C:\\WINDOWS");
  EXPECT_TRUE(cfg.acceptNetWareForm && cfg.acceptUncForm);
  EXPECT_TRUE(cfg.servers.empty());
  EXPECT_EQ(cfg.casEventFileFormat, "%04X.EVT");
  EXPECT_FALSE(cfg.casFailNameEvent);
  EXPECT_TRUE(cfg.casRegistry.empty());
}

TEST(WorkstationConfigTest, EachFaultIsOneLineNamingSectionAndKey) {
  // The d folder and f.txt used here are made for each case in the loop below. In the cases of a
  // repeated drive or server the first entry is therefore good, and the error comes from the
  // second, quoted as that one is written.
  struct {
    std::string text;
    std::string error;  // after "ws.ini: "
  } cases[] = {
      {"[servers]\nSRV = servers/OLD\n", "[servers] SRV: folder servers/OLD does not exist"},
      {"[servers]\nSRV = f.txt\n", "[servers] SRV: f.txt is not a folder"},
      {"[servers]\nSRV =   ; none\n", "[servers] SRV: no folder given"},
      {"[servers]\nA/B = d\n", "[servers] A/B: not a server name"},
      {"[servers]\nSRV = d\n[SERVERS]\nsrv = d\n", "[servers] srv: server listed twice"},
      {"[drives]\nCC = d\n", "[drives] CC: not a drive letter"},
      {"[drives]\nc = d\nC = d\n", "[drives] C: drive listed twice"},
      {"[drives]\nC = nope ; gone\n", "[drives] C: folder nope does not exist"},
      {"[workstation]\npath_forms = netware smb\n",
       "[workstation] path_forms: unknown path form \"smb\" (the forms are netware and unc)"},
      {"[workstation]\npath_forms = ; nothing\n",
       "[workstation] path_forms: names no path form (netware, unc)"},
      {"[workstation]\nwindows_dir =\n", "[workstation] windows_dir: no folder given"},
      {"[workstation]\ndefault_server = SRV/SYS\n",
       "[workstation] default_server: \"SRV/SYS\" is not a server name"},
      {"[workstation]\nwindows-dir = C:\\W\n", "[workstation] windows-dir: unknown key"},
      {"[cas]\nopen = 3\n",
       "[cas] open: \"3\" is not a failure code (a negative number from -32768 to -1)"},
      {"[cas]\nset_server = -0x5\n",
       "[cas] set_server: \"-0x5\" is not a failure code (a negative number from -32768 to -1)"},
      {"[cas]\nset_event = -32769\n",
       "[cas] set_event: \"-32769\" is not a failure code (a negative number from -32768 to -1)"},
      {"[cas]\nname_event = never\n", "[cas] name_event: \"never\" is not a setting (only none)"},
      {"[cas]\nevent_file =\n", "[cas] event_file: no name format given"},
      {"[directory]\nfiles = d.ini\n", "[directory] files: unknown key"},
  };
  for (const auto& c : cases) {
    TestInstallation inst;
    inst.MakeDirs("d");
    inst.Write("f.txt", "");
    inst.Write("ws.ini", c.text);
    WorkstationConfig cfg;
    // Set beforehand so that the check after the call proves a failed load clears it, rather than
    // finding the default false.
    cfg.loaded = true;
    std::string error;
    EXPECT_FALSE(LoadWorkstationConfig(inst.Host("ws.ini"), &cfg, &error)) << c.text;
    EXPECT_FALSE(cfg.loaded);
    // The message starts with the path as it was passed in.
    EXPECT_EQ(error, inst.Host("ws.ini") + ": " + c.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(WorkstationConfigTest, TestInstallationConfigWithAppendedCasSection) {
  testing::InstallationOptions options;
  // The appended text continues [cas]: its open is the first one and is taken, while its
  // event_file comes after an earlier one and is ignored.
  options.extraConfig = "\n[cas]\nopen = -3\nevent_file = %X.IGNORED\n";
  TestInstallation inst(options);
  WorkstationConfig cfg;
  std::string error;
  ASSERT_TRUE(LoadWorkstationConfig(inst.configPath(), &cfg, &error)) << error;
  EXPECT_EQ(cfg.casFailOpen, -3);
  EXPECT_EQ(cfg.casEventFileFormat, "%04X.EVT");  // the first of a repeated key counts
  EXPECT_EQ(cfg.casRegistry, inst.Host("cas-registry.txt"));
  ASSERT_EQ(cfg.servers.size(), 1u);
  EXPECT_EQ(cfg.servers[0].second, inst.Host("servers/SRV"));
}

TEST(WorkstationConfigTest, MissingOrUnreadableFile) {
  TestInstallation inst;
  // A folder with a file's name: stat succeeds on it, so the load fails at the file type check and
  // the message carries no system error text, unlike that of the missing file.
  inst.MakeDirs("dir.ini");
  WorkstationConfig cfg;
  std::string error;
  EXPECT_FALSE(LoadWorkstationConfig(inst.Host("none.ini"), &cfg, &error));
  EXPECT_EQ(error, inst.Host("none.ini") + ": cannot read the file: No such file or directory");
  EXPECT_FALSE(LoadWorkstationConfig(inst.Host("dir.ini"), &cfg, &error));
  EXPECT_EQ(error, inst.Host("dir.ini") + ": cannot read the file");
  EXPECT_FALSE(cfg.loaded);
}

}  // namespace
}  // namespace zvmig
