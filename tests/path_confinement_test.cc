// Hostile stored paths and names in every file kind that carries one, and in the host's
// arguments: ".." climbing out of a volume, absolute host paths, symbolic links that point out
// of the old user tree, unmapped drives and servers, very long names and names with control
// bytes. Whatever the library makes of them, it may read and write only below the mapped roots
// of the workstation configuration: a canary folder outside the installation (which is also
// the working folder during the runs, so relative forms land there) must stay as it was, its
// bytes must turn up nowhere in the installation, and inside the installation only the new
// installation's folder, the log and the CAS registry may change. Each refusal is logged.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/coding.h"
#include "common/mail_record_builder.h"
#include "common/mail_record_format.h"
#include "docstore/store_layout.h"
#include "docstore/testing/docstore_builders.h"
#include "drvcfg/drvcfg_format.h"
#include "migrate/routing_list_format.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

// The log writes the control bytes of a logged value as \xNN, so a crafted name cannot start a
// line of its own.
std::string AsLogged(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace fsys = std::filesystem;
using ::testing::HasSubstr;

// Bytes that only the canary's files hold; finding them in the installation means a file
// outside the mapped roots was read.
const std::string kMarker = "c4n4ry-bytes-from-outside";

// What a folder holds: per path, its kind, bytes (or link target), mode and extended
// attributes. Two snapshots compare equal only when nothing was written.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string v = "mode " + std::to_string(st.st_mode) + "\n";
    if (S_ISLNK(st.st_mode)) {
      v += "link " + fsys::read_symlink(it->path(), ec).string();
    } else if (S_ISREG(st.st_mode)) {
      v += "file " + ReadHostFile(path);
    }
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
      char value[256];
      ssize_t m = lgetxattr(path.c_str(), names + i, value, sizeof value);
      v += std::string("\nxattr ") + (names + i) + "=" +
           (m > 0 ? std::string(value, static_cast<size_t>(m)) : "");
    }
    out[fsys::relative(it->path(), root).string()] = v;
  }
  return out;
}

// A folder outside the installation with files the hostile paths aim at.
class Canary {
 public:
  Canary() {
    std::string tmpl = (fsys::temp_directory_path() / "zvmig-canary-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (const char* name : {"SECRET.PCX", "SECRET.DCX", "SECRET.FXD", "SECRET.GCF", "SECRET.SIG",
                             "SECRET.EVT", "SECRET.INI", "SECRET.CFG", "SECRET.EMA", "SECRET.IRD",
                             "MAP.INI", "SRV/SECRET.PCX", "SRV/ETC/PASSWD", "SUB/SECRET.TXT"}) {
      WriteHostFile(dir_ + "/" + name, std::string(name) + " " + kMarker + "\r\n");
    }
    WriteHostFile(dir_ + "/MAP.INI", "[SCRIPT_CONVERT]\nFAXA=" + kMarker.substr(0, 19) + "\n");
    before_ = Snapshot(dir_);
  }
  ~Canary() {
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  bool Unchanged() const { return Snapshot(dir_) == before_; }

 private:
  std::string dir_;
  std::map<std::string, std::string> before_;
};

// The working folder is the canary during a run, so that a path taken relative to it would
// read or write there.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(fsys::current_path()) {
    fsys::current_path(dir);
  }
  ~InFolder() {
    std::error_code ec;
    fsys::current_path(old_, ec);
  }

 private:
  fsys::path old_;
};

// A routing file whose record (at 40) holds path.
std::string RoutingFile(const std::string& path) {
  std::string file(68 + path.size() + 1 + 100, 'r');
  EncodeFixed16(file.data() + routing_list::kRecordOffsetOffset, 40);
  file.replace(40 + routing_list::kPathInRecord, path.size() + 1, path.c_str(), path.size() + 1);
  return file;
}

// A list file whose 13-byte group field holds name (not terminated when it fills the field).
std::string ListFile(const std::string& name) {
  std::string file(64, 'l');
  std::string field = name.substr(0, routing_list::kGroupNameWidth);
  field.resize(routing_list::kGroupNameWidth, '\0');
  file.replace(routing_list::kGroupNameOffset, field.size(), field);
  return file;
}

std::string MailRecord(const std::string& companion) {
  mail_record::RecordFields f;
  f.mailDir = "SYS:OLD/USER/JOE/MAIL";
  f.companion = companion;
  f.loginName = "joe";
  return mail_record::BuildRecord(f);
}

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

EntrySpec Doc(const std::string& path, uint16_t casHandle = 0) {
  EntrySpec e;
  e.documentPath = path;
  e.casHandle = casHandle;
  return e;
}

std::vector<uint8_t> Context() {
  return HostContext("SRV", "SYS:OLD", "SYS:TMP", "SYS:NEW");
}

class PathConfinementTest : public ::testing::Test {
 protected:
  static constexpr const char* kOld = "servers/SRV/SYS/OLD/USER/JOE/";
  static constexpr const char* kNew = "servers/SRV/SYS/TMP/USER/JDOE/";

  void SetUp() override {
    inst_.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
    inst_.MakeDirs(kNew);
    for (int i = 0; i < store::kTableCount; ++i) {
      inst_.Write(std::string("servers/SRV/SYS/TMP/MISC") + store::kStoreFileNames[i],
                  EmptyTable(TemplateRecordLength(i)));
    }
    // Inside the temporary folder but in no mapped root, and on another volume of the server:
    // reachable only by climbing out of SYS.
    inst_.Write("SECRET.PCX", "root " + kMarker);
    inst_.Write("servers/SRV/VOL2/SECRET.PCX", "vol2 " + kMarker);
    inst_.Write("servers/SRV/VOL2/SECRET.INI", "vol2 " + kMarker);
  }

  void Old(const std::string& name, const std::string& bytes) { inst_.Write(kOld + name, bytes); }
  void OldLink(const std::string& name, const std::string& target) {
    fsys::create_directories(inst_.Host(kOld + name).substr(0, inst_.Host(kOld + name).rfind('/')));
    fsys::create_symlink(target, inst_.Host(kOld + name));
  }
  // The canary seen from the old user folder through ".." only.
  std::string RelativeCanary() const {
    return fsys::relative(canary_.dir(), inst_.Host(kOld)).string();
  }

  // Runs work with the canary as the working folder and checks what may have changed.
  template <class Work>
  void Confined(Work work) {
    auto before = Snapshot(inst_.root());
    {
      InFolder in(canary_.dir());
      work();
    }
    EXPECT_TRUE(canary_.Unchanged()) << "a file outside the installation was written";
    auto after = Snapshot(inst_.root());
    for (const auto& [path, v] : after) {
      auto was = before.find(path);
      if (was != before.end() && was->second == v) continue;
      EXPECT_EQ(v.find(kMarker), std::string::npos) << path << " holds bytes from outside";
      bool allowed = path.rfind("servers/SRV/SYS/TMP/", 0) == 0 ||
                     path == "c/WINDOWS/FAXINST.LOG" || path == "cas-registry.txt" ||
                     path == "servers/SRV/SYS/TMP";
      // The old user's list and event files get their attributes set; their bytes stay.
      if (!allowed && was != before.end() && path.rfind("servers/SRV/SYS/OLD/", 0) == 0) {
        allowed =
            v.substr(0, v.find("\nxattr")) == was->second.substr(0, was->second.find("\nxattr"));
      }
      EXPECT_TRUE(allowed) << path << " changed";
    }
    for (const auto& [path, v] : before) {
      if (path.rfind("servers/SRV/SYS/TMP/", 0) != 0) {
        EXPECT_TRUE(after.count(path)) << path << " removed";
      }
    }
  }

  std::string Log() const { return LogLines(inst_.Log()); }

  Canary canary_;
  TestInstallation inst_;
};

// Stored paths and names in the files of one user, all migrated in one run with every flag.
TEST_F(PathConfinementTest, StoredPathsAndNamesInUserFilesStayInsideTheirRoots) {
  const std::string c = canary_.dir();
  const std::string up = RelativeCanary();
  const std::string climb = "../../../../../../../../../../../..";
  const std::string longName(200, 'N');
  // Links in the old user tree that point out of the volume.
  OldLink("LINKDIR", c);
  OldLink("UPDIR", up);
  OldLink("LEAK.PCX", c + "/SECRET.PCX");
  OldLink("LEAK.DCX", up + "/SECRET.DCX");
  OldLink("LEAK.FXD", c + "/SECRET.FXD");
  OldLink("LEAK.GCF", c + "/SECRET.GCF");
  OldLink("LEAK.SIG", c + "/SECRET.SIG");
  OldLink("LEAK.TXT", c + "/SUB/SECRET.TXT");
  OldLink("LEAK.INI", c + "/SECRET.INI");
  OldLink("LEAK.RCF", c + "/SECRET.CFG");
  OldLink("SUB/WSRM.CFG", c + "/SECRET.CFG");
  Old("COVER.PCX", "a cover page");

  // Referenced paths of routing files: each names a file outside SYS.
  struct Ref {
    const char* file;
    std::string path;
  };
  const std::vector<Ref> refs = {
      {"R01.RCF", "SYS:" + climb + c + "/SECRET.PCX"},
      {"R02.RCF", "SYS:../VOL2/SECRET.PCX"},
      {"R03.RCF", "SYS:OLD/../../SECRET.PCX"},
      {"R04.RCF", c + "/SECRET.PCX"},
      {"R05.RCF", "/etc/passwd"},
      {"R06.RCF", "SECRET.PCX"},
      {"R07.RCF", "SYS:OLD/USER/JOE/LINKDIR/SECRET.PCX"},
      {"R08.RCF", "SYS:OLD/USER/JOE/UPDIR/SECRET.PCX"},
      {"R09.RCF", "SYS:OLD/USER/JOE/LEAK.PCX"},
      {"R10.RCF", "Q:\\X\\SECRET.PCX"},
      {"R11.RCF", "NOSUCH/SYS:X/SECRET.PCX"},
      {"R12.RCF", "SYS:OLD/USER/JOE/" + longName + ".PCX"},
      {"R13.RCF", "SYS:OLD/USER/JOE/A\x01\x1b[2J\nB.PCX"},
      {"R14.RCF", "SYS:OLD/USER/JOE/.."},
  };
  for (const Ref& r : refs) Old(r.file, RoutingFile(r.path));
  Old("R00.RCF", RoutingFile("SYS:OLD/USER/JOE/COVER.PCX"));  // the one that works

  // Group file names of list files.
  const std::vector<std::pair<const char*, std::string>> groups = {
      {"L01.LCF", "../../X.GCF"},  {"L02.LCF", "..\\SEC.GCF"}, {"L03.LCF", "/etc/X.GCF"},
      {"L04.LCF", "Q:SECRET.GCF"}, {"L05.LCF", "LEAK.GCF"},    {"L06.LCF", "A\x01\n\x1b.GCF"},
      {"L07.LCF", "..GCF"},        {"L08.LCF", "UPDIR/S.GCF"}, {"L09.LCF", std::string(13, 'G')},
  };
  for (const auto& [file, name] : groups) Old(file, ListFile(name));

  // Companion file names of mail records, one record per subfolder.
  const std::vector<std::pair<const char*, std::string>> companions = {
      {"M1", "../../S.SIG"}, {"M2", "..\\LEAK.SIG"}, {"M3", "/etc/passwd"}, {"M4", "Q:SECRET.SIG"},
      {"M5", "LEAK.SIG"},    {"M6", "A\x01\n.SIG"},  {"M7", ".."},          {"M8", "UPDIR/S.SIG"},
  };
  for (const auto& [dir, name] : companions) {
    Old(std::string(dir) + "/WSRM.CFG", MailRecord(name));
  }
  OldLink("M5/LEAK.SIG", c + "/SECRET.SIG");

  // Descriptor paths: a transmit document whose pages are all hostile but one, documents whose
  // descriptor is hostile, and a receive document whose DCX pieces are hostile.
  const std::vector<std::string> pages = {
      "\\USER\\" + climb + c + "\\SECRET.PCX",
      climb + c + "/SECRET.PCX",
      "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\SECRET.PCX",
      "LINKDIR\\SECRET.PCX",
      "UPDIR/SECRET.PCX",
      "LEAK.PCX",
      "/etc/passwd.PCX",
      "Q:\\X\\SECRET.PCX",
      "NOSUCH/SYS:X/SECRET.PCX",
      std::string(80, 'P') + ".PCX",
      "A\x01\n\x1b.PCX",
      "COVER.PCX",
  };
  std::vector<Piece> pagePieces;
  for (const std::string& p : pages) pagePieces.push_back({1, p});
  Old("TX1.FXD", DescriptorBytes(pagePieces));
  Old("RX1.FXD", DescriptorBytes({{1, "LEAK.DCX"},
                                  {1, "LINKDIR\\SECRET.DCX"},
                                  {1, "\\USER\\..\\..\\..\\..\\SECRET.DCX"},
                                  {0, "LEAK.FXD"},
                                  {0, "UPDIR\\SECRET.FXD"}}));
  Old("TRANSMIT.FXL",
      ListFileBytes({Doc("TX1.FXD"), Doc("LEAK.FXD"), Doc("LINKDIR\\SECRET.FXD"),
                     Doc("\\USER\\..\\..\\..\\SECRET.FXD"), Doc(climb + "/SECRET.FXD")}));
  Old("RECEIVE.FXL", ListFileBytes({Doc("RX1.FXD")}));

  std::vector<uint8_t> ctx = Context();
  int16_t status = 0;
  Confined([&] {
    inst_.Load();
    status = ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOE", "JDOE", 15);
  });
  const std::string log = Log();
  EXPECT_NE(status, ZVMIG_STATUS_STOPPED) << log;

  // The routing file that works is converted; each hostile one is refused with a log line
  // naming the path, and is not written.
  EXPECT_TRUE(inst_.Exists(std::string(kNew) + "R00.RCF"));
  EXPECT_EQ(inst_.Read(std::string(kNew) + "COVER.PCX"), "a cover page");
  for (const Ref& r : refs) {
    SCOPED_TRACE(r.file);
    EXPECT_FALSE(inst_.Exists(std::string(kNew) + r.file));
    std::string shown = "SRV/" + r.path;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    shown = AsLogged(shown);
    EXPECT_TRUE(log.find("Failed to open file " + shown.substr(0, 60)) != std::string::npos ||
                log.find("Bad fax path [" + shown.substr(0, 60)) != std::string::npos)
        << log;
  }
  // List files are converted all the same; their group files are refused or not found.
  for (const auto& [file, name] : groups) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(inst_.Exists(std::string(kNew) + file));
  }
  EXPECT_THAT(
      log, HasSubstr("Bad group file name [../../X.GCF] in file [SRV/SYS:OLD/USER/JOE/L01.LCF]"));
  EXPECT_THAT(log, HasSubstr("Bad group file name [/etc/X.GCF]"));
  EXPECT_THAT(log, HasSubstr("Bad group file name [Q:SECRET.GCF]"));
  EXPECT_THAT(log, HasSubstr("Bad group file name [UPDIR/S.GCF]"));
  EXPECT_THAT(log, HasSubstr("Failed to open file SRV/SYS:OLD/USER/JOE/LEAK.GCF\nfile not found."));
  // Mail records: converted, companions refused or not found.
  for (const auto& [dir, name] : companions) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(inst_.Exists(std::string(kNew) + dir + "/WSRM.CFG"));
  }
  EXPECT_THAT(log, HasSubstr("Bad companion file name [../../S.SIG] in file "
                             "[SRV/SYS:OLD/USER/JOE/M1/WSRM.CFG]"));
  EXPECT_THAT(log, HasSubstr("Bad companion file name [/etc/passwd]"));
  EXPECT_THAT(log,
              HasSubstr("Failed to open file SRV/SYS:OLD/USER/JOE/M5/LEAK.SIG\nfile not found."));
  // The record behind a link out of the volume is not read.
  EXPECT_FALSE(inst_.Exists(std::string(kNew) + "SUB/WSRM.CFG"));
  // The transmit document holds the one page that is inside the volume, and every hostile
  // page was reported as a page that cannot be opened.
  EXPECT_THAT(log, HasSubstr("  ---> create [SRV/SYS:TMP/USER/JDOE/FAX/00000001.DCX](1)"));
  EXPECT_FALSE(inst_.Exists(std::string(kNew) + "FAX/00000002.DCX"));
  EXPECT_THAT(log, HasSubstr("Failed to open file SRV/SYS:OLD/USER/JOE/LEAK.PCX\nfile not found."));
  EXPECT_THAT(log, HasSubstr("Failed to open file SRV/SYS:OLD/USER/JOE/LINKDIR\\SECRET.PCX\n"
                             "file not found."));
  EXPECT_THAT(log, HasSubstr("Failed to open file SRV/SYS:OLD/USER/JOE/LEAK.FXD\nfile not found."));
  EXPECT_THAT(log, HasSubstr("Failed to open file SRV/SYS:OLD/USER/JOE/LEAK.DCX\nfile not found."));
  // Links out of the volume are not walked into or copied.
  EXPECT_FALSE(inst_.Exists(std::string(kNew) + "LINKDIR"));
  EXPECT_FALSE(inst_.Exists(std::string(kNew) + "UPDIR"));
  EXPECT_FALSE(inst_.Exists(std::string(kNew) + "LEAK.TXT"));
  EXPECT_FALSE(inst_.Exists(std::string(kNew) + "LEAK.INI"));
}

// The CAS library names each list entry's event file; a name that is not a plain file name in
// the list's folder is refused with a log line, and nothing outside is read or marked hidden.
TEST_F(PathConfinementTest, HostileEventFileNamesAreRefused) {
  const std::string c = canary_.dir();
  OldLink("LEAK.EVT", c + "/SECRET.EVT");
  Old("P1.PCX", "page one");
  Old("TX1.FXD", DescriptorBytes({{1, "P1.PCX"}}));
  Old("TRANSMIT.FXL", ListFileBytes({Doc("TX1.FXD", 0x1234)}));
  struct Case {
    std::string format;
    std::string logged;  // "" : no line of its own, the load of the file reports it
  };
  const std::vector<Case> cases = {
      {"..\\%04X.EVT", "event file name [..\\1234.EVT] of event 4660 is not a plain file name"},
      {"../../../../../../../../../..%04X.EVT", "is not a plain file name"},
      {"/tmp/%04X.EVT", "event file name [/tmp/1234.EVT]"},
      {c + "/SECRET.EVT", "is not a plain file name"},
      {"Q:%04X.EVT", "event file name [Q:1234.EVT]"},
      {"..", "event file name [..] of event 4660"},
      {"LEAK.EVT", "Failed to open file SRV/SYS:OLD/USER/JOE/LEAK.EVT\nfile not found."},
      {std::string(200, 'E') + "%04X", "path too long: SRV/SYS:OLD/USER/JOE/TRANSMIT.FXL/EEEE"},
      {"%04X\x01\x1b.EVT", "Failed to open file SRV/SYS:OLD/USER/JOE/1234\\x01\\x1B.EVT"},
  };
  std::vector<uint8_t> ctx = Context();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.format);
    InstallationOptions o;
    o.extraConfig = "\n[cas]\nevent_file = " + k.format + "\n";
    inst_.WriteConfig(o);
    // The last [cas] key wins only if the reader takes it; write the section whole instead.
    std::string cfg = ReadHostFile(inst_.configPath());
    size_t first = cfg.find("event_file = %04X.EVT\n");
    ASSERT_NE(first, std::string::npos);
    cfg.erase(first, std::strlen("event_file = %04X.EVT\n"));
    WriteHostFile(inst_.configPath(), cfg);
    std::filesystem::remove(inst_.LogPath());
    fsys::remove_all(inst_.Host(std::string(kNew) + "FAX"));
    Confined([&] {
      inst_.Load();
      ZVMIGRATEUSERSTUFF(0, ctx.data(), "JOE", "JDOE", ZVMIG_MIGRATE_LISTS);
    });
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr(k.logged));
    // The entry is migrated all the same.
    EXPECT_THAT(log, HasSubstr("  ---> create [SRV/SYS:TMP/USER/JDOE/FAX/00000001.DCX](1)"));
  }
}

// The host's own arguments: paths of the client file, driver configuration and directory
// conversion entries, and the user names of the user migration.
TEST_F(PathConfinementTest, HostileHostArgumentsAreRefused) {
  const std::string c = canary_.dir();
  const std::string climb = "../../../../../../../../../../../..";
  inst_.Write("servers/SRV/SYS/OLD/A.INI", "[A]\nX=SYS:OLD/A\n");
  std::string record(drvcfg::kRecordSize, '\0');
  record[drvcfg::kLookupFlagOffset] = 1;
  record.replace(drvcfg::kScriptKeyOffset, 5, std::string("FAXA\0", 5));
  inst_.Write("servers/SRV/SYS/OLD/FAXDRV.CFG", record);
  inst_.Write("servers/SRV/SYS/OLD/MAP.INI", "[SCRIPT_CONVERT]\nFAXA=FAXB\n");
  inst_.Write("servers/SRV/SYS/OLD/DB/A.EMA", "not read: copied as it is");

  // Each hostile form, as a source ("S") and as a destination ("D") name of kind K.
  auto hostile = [&](const std::string& name) {
    return std::vector<std::string>{
        "SRV/SYS:" + climb + c + "/" + name,
        "SRV/SYS:../VOL2/" + name,
        "\\\\SRV\\SYS\\..\\..\\..\\" + name,
        c + "/" + name,
        "/etc/" + name,
        "/tmp/" + name,
        "SRV/SYS:OLD/LINKDIR/" + name,
        "Q:\\X\\" + name,
        "NOSUCH/SYS:X/" + name,
        "SRV/SYS:TMP/" + std::string(200, 'N') + name,
    };
  };
  fsys::create_symlink(c, inst_.Sys("OLD/LINKDIR"));

  std::vector<uint8_t> rec = HostConversionRecord();
  struct Call {
    const char* what;
    std::function<int16_t(const std::string&)> asSource, asDestination;
    std::string name;
  };
  const std::vector<Call> calls = {
      {"ZVUPDATECLIENTFILE",
       [](const std::string& p) {
         return ZVUPDATECLIENTFILE(p.c_str(), "SRV/SYS:TMP/A.INI", "SYS:OLD", "SYS:NEW");
       },
       [](const std::string& p) {
         return ZVUPDATECLIENTFILE("SRV/SYS:OLD/A.INI", p.c_str(), "SYS:OLD", "SYS:NEW");
       },
       "SECRET.INI"},
      {"UPDATEFAXDRVCFG",
       [](const std::string& p) {
         return UPDATEFAXDRVCFG(p.c_str(), "SRV/SYS:TMP/FAXDRV.CFG", "SRV/SYS:OLD/MAP.INI");
       },
       [](const std::string& p) {
         return UPDATEFAXDRVCFG("SRV/SYS:OLD/FAXDRV.CFG", p.c_str(), "SRV/SYS:OLD/MAP.INI");
       },
       "SECRET.CFG"},
      {"ZVCONVERTFAXDB",
       [&](const std::string& p) {
         return ZVCONVERTFAXDB(p.c_str(), "SRV/SYS:TMP/DB/A.EMA", 1, 0x11, rec.data());
       },
       [&](const std::string& p) {
         return ZVCONVERTFAXDB("SRV/SYS:OLD/DB/A.EMA", p.c_str(), 1, 0x11, rec.data());
       },
       "SECRET.EMA"},
  };
  for (const Call& call : calls) {
    for (const std::string& path : hostile(call.name)) {
      for (bool source : {true, false}) {
        SCOPED_TRACE(std::string(call.what) + (source ? " src " : " dst ") + path);
        std::filesystem::remove(inst_.LogPath());
        int16_t status = 0;
        Confined([&] {
          inst_.Load();
          status = source ? call.asSource(path) : call.asDestination(path);
        });
        EXPECT_NE(status, 0);
        for (const char* outside : {"/tmp/", "/etc/"}) {
          EXPECT_FALSE(fsys::exists(outside + call.name)) << outside << call.name;
        }
        // The directory conversion opens the upper-cased source.
        std::string shown = "FAILED TO OPEN FILE " + Upper(path.substr(0, 40));
        EXPECT_THAT(Upper(Log()), HasSubstr(shown));
      }
    }
  }

  // A map file outside is not read: the key stays as it was.
  for (const std::string& map : hostile("MAP.INI")) {
    SCOPED_TRACE(map);
    int16_t status = 0;
    Confined([&] {
      inst_.Load();
      status = UPDATEFAXDRVCFG("SRV/SYS:OLD/FAXDRV.CFG", "SRV/SYS:TMP/FAXDRV.CFG", map.c_str());
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(inst_.Read("servers/SRV/SYS/TMP/FAXDRV.CFG"), record);
  }
}

// The user names of ZVMIGRATEUSERSTUFF name folders below USER; anything that would name
// another folder is refused before any work, with a log line.
TEST_F(PathConfinementTest, UserNamesThatAreNotPlainFolderNamesAreRefused) {
  Old("A.PB", "phone book");
  inst_.Write("servers/SRV/SYS/OLD/CONTROL/FAX.SEQ", "old installation's own file");
  inst_.Write("servers/SRV/SYS/OLD/USER/A.PB", "beside the users");
  const std::string refused = "is not a plain folder name, user not migrated: ";
  struct Case {
    std::string src, dst, logged;
  };
  const std::vector<Case> cases = {
      {"..", "JDOE", "src " + refused + ".."},
      {"../..", "JDOE", "src " + refused},
      {"../CONTROL", "JDOE", "src " + refused},
      {"JOE", "..", "dst " + refused + ".."},
      {"JOE", "../CONTROL", "dst " + refused},
      {"JOE", "../../OLD", "dst " + refused},
      {"JOE", ".", "dst " + refused},
      {"/etc", "JDOE", "src " + refused},
      {"JOE", "/tmp/x", "dst " + refused},
      {"Q:\\X", "JDOE", "src " + refused},
      {"JOE", "Q:X", "dst " + refused},
      {"NOSUCH/SYS:X", "JDOE", "src " + refused},
      {"JOE/..", "JDOE", "src " + refused},
      {"JOE\\..\\..", "JDOE", "src " + refused},
      {"", "JDOE", "src " + refused},
      {"JOE", "", "dst " + refused},
      {"JOE\n", "JDOE", "src " + refused},
      {"JOE", "J\x01", "dst " + refused},
      {std::string(200, 'U'), "JDOE",
       "Path too long (more than 127 characters): SRV/SYS:OLD/USER/UUU"},
  };
  std::vector<uint8_t> ctx = Context();
  for (const Case& k : cases) {
    SCOPED_TRACE("src [" + k.src + "] dst [" + k.dst + "]");
    std::filesystem::remove(inst_.LogPath());
    int16_t status = 0;
    auto before = Snapshot(inst_.Sys("TMP"));
    Confined([&] {
      inst_.Load();
      status = ZVMIGRATEUSERSTUFF(0, ctx.data(), k.src.c_str(), k.dst.c_str(), 15);
    });
    EXPECT_NE(status, 0);
    EXPECT_EQ(Snapshot(inst_.Sys("TMP")), before) << "something was migrated";
    EXPECT_THAT(Log(), HasSubstr(k.logged));
  }
}

}  // namespace
}  // namespace zvmig::testing
