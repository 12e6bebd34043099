// The attributes as a real Samba server keeps them and shows them to Windows clients: smbd
// shares a sample installation; marks set through smbclient are what the migration honours,
// and what the migration and the platform set is what smbclient shows, with the create time
// Samba keeps left alone. Skipped where smbd cannot be started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_file_system.h"
#include "platform/platform.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"
#include "tests/support/real_server.h"
#include "tests/support/samba_server.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;

// A time as allinfo prints it ("Thu Dec 24 21:17:01 2026 UTC") in seconds, -1 when unreadable.
long Seconds(const std::string& shown) {
  struct tm tm = {};
  if (strptime(shown.c_str(), "%a %b %d %H:%M:%S %Y", &tm) == nullptr) return -1;
  return static_cast<long>(timegm(&tm));
}

class SambaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Host("sample");
    CliResult r = RunZvmigLine("sample " + ShellQuote(dir_) + " --users 3");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    smb_ = std::make_unique<SambaServer>(scratch_.Host("samba"), Sys(""));
    if (!smb_->running()) ZVMIG_NO_SERVER("no Samba server for this test: " << smb_->why());
  }

  // Host path below volume SYS of the sample.
  std::string Sys(const std::string& rel) const {
    return dir_ + "/servers/SRV/SYS" + (rel.empty() ? "" : "/" + rel);
  }
  SambaServer::Info Info(const std::string& rel) const {
    SambaServer::Info info;
    std::string error;
    EXPECT_TRUE(smb_->AllInfo(rel, &info, &error)) << error;
    return info;
  }
  void SetMode(const std::string& rel, const std::string& mode) const {
    CliResult r = smb_->Client("setmode \"" + rel + "\" " + mode);
    ASSERT_EQ(r.exitCode, 0) << rel << " " << mode << ": " << r.out << r.err;
  }
  unsigned Read(const std::string& rel) const {
    unsigned attrib = 0xFFFF;
    EXPECT_EQ(ReadDosAttributes(Sys(rel), &attrib), 0) << rel;
    return attrib;
  }
  CliResult Migrate() const {
    return RunZvmigLine("--config " + ShellQuote(dir_ + "/workstation.ini") +
                        " migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                        "--new-home SYS:FAX --cas 0 --flag all --jobs 1 --users " +
                        ShellQuote(dir_ + "/users.txt"));
  }

  TestInstallation scratch_;
  std::string dir_;
  std::unique_ptr<SambaServer> smb_;
};

// Samba writes -> we read, and the walk honours it.
TEST_F(SambaTest, MarksSetThroughSambaAreWhatTheMigrationHonours) {
  struct Mark {
    const char* rel;
    const char* mode;
    unsigned attrib;   // what we read afterwards
    const char* copy;  // where the walk copies it, "" when it must not
  } marks[] = {
      {"OLD/USER/ANN/PHONE.PB", "+h", kAttrHidden, ""},
      {"OLD/USER/ANN/KESTRON.INI", "+hs", kAttrHidden | kAttrSystem, ""},  // as desktop.ini
      {"OLD/USER/ANN/NOTES.DBF", "+s", kAttrSystem, "NEW/USER/ANN/NOTES.DBF"},
      {"OLD/USER/ANN/DRAFT.FXD", "+r", kAttrReadOnly, "NEW/USER/ANN/DRAFT.FXD"},
      {"OLD/USER/ANN/LOGO.GPI", "+a", kAttrArchive, "NEW/USER/ANN/LOGO.GPI"},
      {"OLD/USER/ANN/INBOX.FDR", "+rsa", kAttrReadOnly | kAttrSystem | kAttrArchive,
       "NEW/USER/ANN/INBOX.FDR"},
      {"OLD/USER/ANN/ARCHIVE", "+h", kAttrDirectory | kAttrHidden, ""},
  };
  for (const Mark& m : marks) {
    SetMode(m.rel, m.mode);
    EXPECT_EQ(Read(m.rel), m.attrib) << m.rel;
    struct stat st;
    ASSERT_EQ(stat(Sys(m.rel).c_str(), &st), 0);
    // Samba keeps read-only in the attribute only: the permission bits do not show it.
    if (m.attrib & kAttrReadOnly) {
      EXPECT_NE(st.st_mode & 0200, 0u) << m.rel;
    }
  }

  CliResult r = Migrate();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const Mark& m : marks) {
    if (*m.copy != '\0') {
      EXPECT_TRUE(std::filesystem::exists(Sys(m.copy))) << m.rel;
    }
  }
  // Hidden files and the hidden folder (with what is in it) are left behind.
  for (const char* gone : {"NEW/USER/ANN/PHONE.PB", "NEW/USER/ANN/KESTRON.INI",
                           "NEW/USER/ANN/ARCHIVE", "FAX/USER/ANN/KESTRON.INI"}) {
    EXPECT_FALSE(std::filesystem::exists(Sys(gone))) << gone;
  }
  // The folder beside it is walked.
  EXPECT_TRUE(std::filesystem::exists(Sys("NEW/USER/ANN/FOLDER.MAP")));
  std::string log = ReadHostFile(dir_ + "/c/WINDOWS/FAXINST.LOG");
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Failed")));
}

// We write -> Samba shows: the event files the list migration hides, the list files the reset
// pass makes plain, each with the create time Samba showed before.
TEST_F(SambaTest, WhatTheMigrationSetsIsWhatSambaShows) {
  // One event file and one list file carry Samba's record (a client touched them), the
  // others the sample's own text or nothing.
  SetMode("OLD/USER/JOE/0101.EVT", "+a");
  SetMode("OLD/USER/JOE/SALES.LCF", "+r");
  struct Marked {
    const char* rel;
    const char* letters;  // after the migration
    bool record;          // Samba keeps a record with the create time
  } files[] = {
      {"OLD/USER/JOE/0101.EVT", "H", true},    {"OLD/USER/JOE/0102.EVT", "H", false},
      {"OLD/USER/JOE/0201.EVT", "H", false},   {"OLD/USER/JOE/SALES.LCF", "", true},
      {"OLD/USER/JOE/CLIENTS.LCF", "", false},
  };
  std::vector<std::string> created;
  for (const Marked& f : files) created.push_back(Info(f.rel).createTime);
  EXPECT_EQ(Info("OLD/USER/JOE/SALES.LCF").letters, "RA");
  EXPECT_EQ(Info("OLD/USER/JOE/CLIENTS.LCF").letters, "A");
  // The migration comes a few seconds after the files were made: a create time that
  // followed the change would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  CliResult r = Migrate();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  size_t i = 0;
  for (const Marked& f : files) {
    SambaServer::Info info = Info(f.rel);
    const std::string& before = created[i++];
    EXPECT_EQ(info.letters, f.letters) << f.rel;
    // FILE_ATTRIBUTE_NORMAL (0x80) where nothing is set.
    EXPECT_EQ(info.attributes, *f.letters == 'H' ? kAttrHidden : 0x80u) << f.rel;
    if (f.record) {
      EXPECT_EQ(info.createTime, before) << f.rel;
    } else {
      // Without a record Samba takes the create time from the file's own times, and shows it
      // rounded one way or the other: within a second.
      EXPECT_LE(std::abs(Seconds(info.createTime) - Seconds(before)), 1)
          << f.rel << ": " << before << " / " << info.createTime;
    }
  }
  // Hidden event files are no longer listed to a client looking for visible files.
  CliResult ls = smb_->Client("ls OLD/USER/JOE/*.EVT");
  EXPECT_THAT(ls.out, HasSubstr("0101.EVT"));
  EXPECT_THAT(ls.out, HasSubstr(" H "));
}

// Every attribute we set, on a file Samba has not touched and on one it keeps a record for,
// and each record version Samba reads: smbclient shows exactly it, the create time stays.
TEST_F(SambaTest, EveryAttributeWeSetIsWhatSambaShows) {
  struct Case {
    unsigned attrib;
    const char* letters;
  } cases[] = {
      {kAttrHidden, "H"},
      {kAttrSystem, "S"},
      {kAttrReadOnly, "R"},
      {kAttrArchive, "A"},
      {kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive, "RHSA"},
      {0, ""},
  };
  // Older records, as earlier Samba versions wrote them, with a create time of 2001.
  const std::string time2001("\x00\x80\x3e\xd5\xde\x38\xc1\x01", 8);
  struct Start {
    const char* name;
    std::string value;  // "" for no attribute at all; "samba" for what smbclient leaves
  } starts[] = {
      {"none", ""},
      {"samba", "samba"},
      {"v1", std::string("0x20\0\0\1\0\1\0\0\0\x20\0\0\0", 16) + std::string(20, '\0') + time2001 +
                 std::string(8, '\0')},
      {"v3", std::string("0x20\0\0\3\0\3\0\0\0\x11\0\0\0\x20\0\0\0", 20) + std::string(20, '\0') +
                 time2001 + std::string(8, '\0')},
      {"v4",
       std::string("\0\0\4\0\4\0\0\0\x11\0\0\0\x20\0\0\0", 16) + std::string(8, '\0') + time2001},
  };
  // Every file is made first, and the changes come a few seconds later: a create time that
  // followed the change would show.
  std::vector<std::string> rels;
  for (const Start& s : starts) {
    for (size_t c = 0; c < std::size(cases); ++c) {
      const std::string rel = "OLD/T" + std::to_string(rels.size()) + ".DAT";
      rels.push_back(rel);
      WriteHostFile(Sys(rel), "data");
      if (s.value == "samba") {
        SetMode(rel, "+a");
      } else if (!s.value.empty()) {
        ASSERT_EQ(setxattr(Sys(rel).c_str(), kDosAttribXattr, s.value.data(), s.value.size(), 0),
                  0);
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  size_t n = 0;
  for (const Start& s : starts) {
    for (const Case& c : cases) {
      const std::string& rel = rels[n++];
      const std::string before = Info(rel).createTime;
      if (s.name[0] == 'v') {
        EXPECT_THAT(before, HasSubstr("2001")) << s.name;
      }
      ASSERT_EQ(WriteDosAttributes(Sys(rel), c.attrib), 0) << s.name << " " << c.letters;
      SambaServer::Info after = Info(rel);
      EXPECT_EQ(after.letters, c.letters) << s.name;
      EXPECT_EQ(after.attributes, c.attrib == 0 ? 0x80u : c.attrib) << s.name << " " << c.letters;
      if (s.value.empty()) {
        // Without a record Samba takes the create time from the file's own times, and shows
        // it rounded one way or the other: within a second.
        EXPECT_LE(std::abs(Seconds(after.createTime) - Seconds(before)), 1)
            << s.name << " " << c.letters << ": " << before << " / " << after.createTime;
      } else {
        EXPECT_EQ(after.createTime, before) << s.name << " " << c.letters;
      }
      EXPECT_EQ(Read(rel), c.attrib) << s.name << " " << c.letters;
      struct stat st;
      ASSERT_EQ(stat(Sys(rel).c_str(), &st), 0);
      EXPECT_EQ((st.st_mode & 0222) == 0, (c.attrib & kAttrReadOnly) != 0) << s.name;
      // And what Samba sets on top of ours reads back as Samba shows it.
      SetMode(rel, "+h");
      EXPECT_EQ(Read(rel), c.attrib | kAttrHidden) << s.name << " " << c.letters;
    }
  }
}

}  // namespace
}  // namespace zvmig::testing
