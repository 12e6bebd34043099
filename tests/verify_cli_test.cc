// `zvmig verify` end to end: a fresh migration of the sample passes, and each damage done to
// the new installation after the migration fails the user it belongs to, naming the file.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/coding.h"
#include "migrate/fax_seq_format.h"
#include "rewrite/dbf_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;
using ::testing::HasSubstr;

// The sample with five users (the fifth and fourth repeat the file mixes of the first ones,
// so two users hold routing and list files), migrated.
class MigratedSample {
 public:
  // before runs on the sample's folder before the migration.
  explicit MigratedSample(const std::function<void(const std::string&)>& before = {},
                          int migrateExit = 0) {
    dir_ = scratch_.Host("sample");
    CliResult s = RunZvmigLine("sample " + ShellQuote(dir_) + " --users 5");
    EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
    if (before) before(dir_);
    CliResult m = Run("migrate", "--users " + ShellQuote(dir_ + "/users.txt"));
    EXPECT_EQ(m.exitCode, migrateExit) << m.out << m.err;
  }
  CliResult Run(const std::string& command, const std::string& extra) const {
    return RunZvmigLine("--config " + ShellQuote(dir_ + "/workstation.ini") + " " + command +
                        " --server SRV --old-home SYS:OLD --tmp SYS:NEW --new-home SYS:FAX " +
                        extra);
  }
  CliResult Verify(const std::string& extra = "") const {
    return Run("verify", "--users " + ShellQuote(dir_ + "/users.txt") + " " + extra);
  }
  std::string New(const std::string& rel) const { return dir_ + "/servers/SRV/SYS/NEW/" + rel; }
  std::string Host(const std::string& rel) const { return dir_ + "/" + rel; }

 private:
  TestInstallation scratch_;
  std::string dir_;
};

const nlohmann::json* UserOf(const nlohmann::json& j, const std::string& newName) {
  for (const auto& u : j["users"]) {
    if (u["new"] == newName) return &u;
  }
  return nullptr;
}

TEST(VerifyCliTest, FreshMigrationOfTheSamplePasses) {
  MigratedSample s;
  CliResult text = s.Verify();
  EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_THAT(text.out, HasSubstr("JOE -> JDOE: ok ("));
  EXPECT_THAT(text.out, HasSubstr("verify: 5 users, 5 ok, 0 with problems; 0 problems"));

  const std::string report = s.Host("verify.json");
  CliResult json = s.Verify("--json --report " + ShellQuote(report));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << json.out;
  EXPECT_EQ(j, nlohmann::json::parse(ReadHostFile(report), nullptr, false));
  EXPECT_EQ(j["summary"]["clean"], true);
  ASSERT_EQ(j["users"].size(), 5u);
  for (const auto& u : j["users"]) {
    EXPECT_EQ(u["ok"], true) << u.dump();
    EXPECT_GT(u["files"].get<int>(), 0) << u.dump();
  }
  // What the walk takes of JOE's tree, checked: three converted configurations with their
  // handles, the document store with the three documents the migration wrote.
  const nlohmann::json* joe = UserOf(j, "JDOE");
  ASSERT_NE(joe, nullptr);
  EXPECT_EQ((*joe)["handles"], 3);
  EXPECT_EQ((*joe)["documents"], 3);
  EXPECT_EQ((*joe)["rules"]["routing"], 1);
  EXPECT_EQ((*joe)["rules"]["list"], 2);
  EXPECT_EQ((*joe)["rules"]["fax-lists"], 1);
  EXPECT_EQ((*joe)["rules"]["schedule-table"], 1);
  // The sample's allocation file had 8-15 in use before the migration, for no file.
  EXPECT_THAT(j["warnings"].dump(), HasSubstr("(leaked): 8-15"));
}

void Edit(const std::string& path, const std::function<void(std::string*)>& change) {
  std::string bytes = ReadHostFile(path);
  change(&bytes);
  WriteHostFile(path, bytes);
}

struct Damage {
  const char* name;
  std::function<void(const MigratedSample&)> apply;
  const char* user;  // new name of the user that must fail
  const char* file;  // the file the problem names (relative to SYS:NEW)
  const char* what;  // part of what is said about it
};

TEST(VerifyCliTest, EachDamageAfterTheMigrationFailsItsUserNamingTheFile) {
  const std::vector<Damage> damages = {
      {"DCX cut inside its page table",
       [](const MigratedSample& s) {
         fsys::resize_file(s.New("USER/JDOE/FAX/00000001.DCX"), 3000);
       },
       "JDOE", "USER/JDOE/FAX/00000001.DCX", "begins past the end of the file"},
      {"DCX cut inside its last page",
       [](const MigratedSample& s) {
         const std::string p = s.New("USER/JDOE/FAX/00000002.DCX");
         fsys::resize_file(p, fsys::file_size(p) - 40);
       },
       "JDOE", "USER/JDOE/FAX/00000002.DCX", "is not a whole PCX image"},
      {"stored path left at the old home",
       [](const MigratedSample& s) {
         Edit(s.New("USER/ANN/VODEZ.INI"), [](std::string* b) {
           size_t at = b->find("SYS:FAX/");
           ASSERT_NE(at, std::string::npos);
           b->replace(at, 7, "SYS:OLD");
         });
       },
       "ANN", "USER/ANN/VODEZ.INI", "still begins with the old home SYS:OLD"},
      {"migrated file missing",
       [](const MigratedSample& s) { fsys::remove(s.New("USER/ANN/LOGO.GPI")); }, "ANN",
       "USER/ANN/LOGO.GPI", "missing"},
      {"FAX.SEQ bit cleared for a used handle",
       [](const MigratedSample& s) {
         Edit(s.New("CONTROL/FAX.SEQ"), [](std::string* b) {
           const int handle = 17;  // JDOE's routing file, as the registry says
           (*b)[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(handle)] &=
               static_cast<char>(~(1 << fax_seq::BitOf(handle)));
         });
       },
       "JDOE", "USER/JDOE/ROUTE1.RCF", "event handle 17 is not set in"},
      {"FAX.SEQ gone", [](const MigratedSample& s) { fsys::remove(s.New("CONTROL/FAX.SEQ")); },
       "JDOE", "USER/JDOE/ROUTE1.RCF", "cannot be checked: SRV/SYS:NEW/CONTROL/FAX.SEQ is missing"},
      {"one handle in two users' files",
       [](const MigratedSample& s) {
         Edit(s.Host("cas-registry.txt"), [](std::string* b) {
           size_t at = b->find("SET 19 SRV/SYS:NEW/USER/U0004/");
           ASSERT_NE(at, std::string::npos) << *b;
           b->replace(at, 6, "SET 16");
         });
       },
       "U0004", "USER/U0004/CLIENTS.LCF", "is registered for SRV/SYS:NEW/USER/JDOE/CLIENTS.LCF"},
      {"table whose record count is wrong",
       [](const MigratedSample& s) {
         Edit(s.New("USER/ANN/FAX/KXRXL.DBF"), [](std::string* b) {
           EncodeFixed32(b->data() + dbf::kRecordCountOffset,
                         DecodeFixed32(b->data() + dbf::kRecordCountOffset) + 1);
         });
       },
       "ANN", "USER/ANN/FAX/KXRXL.DBF", "the header counts 2 records, the file holds 1"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    MigratedSample s;
    d.apply(s);
    CliResult r = s.Verify("--json");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["summary"]["clean"], false);
    const nlohmann::json* user = UserOf(j, d.user);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ((*user)["ok"], false);
    bool named = false;
    for (const auto& p : (*user)["problems"]) {
      named = named || (p["file"] == std::string("SRV/SYS:NEW/") + d.file &&
                        p["what"].get<std::string>().find(d.what) != std::string::npos);
    }
    EXPECT_TRUE(named) << (*user)["problems"].dump(2);
    // The users the damage does not touch stay ok.
    for (const char* other : {"1", "U0005"}) {
      EXPECT_EQ((*UserOf(j, other))["ok"], true) << other;
    }
    // The text form names the file too.
    CliResult text = s.Verify();
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_THAT(text.out, HasSubstr("  SRV/SYS:NEW/" + std::string(d.file) + ": "));
  }
}

TEST(VerifyCliTest, TakesWhatTheWalkTakesThroughLinks) {
  // A link to a folder is not walked and a link to a file outside the user's folder not taken;
  // a link to a file of the user's own folder is copied like the file.
  MigratedSample s([](const std::string& dir) {
    const std::string ann = dir + "/servers/SRV/SYS/OLD/USER/ANN/";
    fsys::create_directory_symlink("../JOE", ann + "JOELINK");
    fsys::create_symlink("../../DB/PUBLIC.EMA", ann + "OUTSIDE.PB");
    fsys::create_symlink("PHONE.PB", ann + "SAME.PB");
  });
  CliResult r = s.Verify("--json");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  const nlohmann::json* ann = UserOf(j, "ANN");
  const nlohmann::json* plain = UserOf(j, "U0005");  // the same file mix without the links
  ASSERT_TRUE(ann != nullptr && plain != nullptr);
  EXPECT_EQ((*ann)["files"].get<int>(), (*plain)["files"].get<int>() + 1);
  EXPECT_EQ((*ann)["rules"]["copy"].get<int>(), (*plain)["rules"]["copy"].get<int>() + 1);
}

TEST(VerifyCliTest, WhatTheMigrationCouldNotCarryOverFailsItsUser) {
  // A page JOE's old descriptor names is gone before the run: the run leaves it out of the
  // document and exits 1; verify, run afterwards, does not pass the document short of its page.
  MigratedSample s(
      [](const std::string& dir) {
        fsys::remove(dir + "/servers/SRV/SYS/OLD/USER/JOE/TX0002P1.PCX");
      },
      1);
  CliResult r = s.Verify();
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("not carried over: page SRV/SYS:OLD/USER/JOE/TX0002P1.PCX cannot "
                               "be opened"));
  EXPECT_THAT(r.out, HasSubstr("ANN: ok"));
}

TEST(VerifyCliTest, RegistrationOfAMissingFileIsAWarningOnly) {
  MigratedSample s;
  Edit(s.Host("cas-registry.txt"),
       [](std::string* b) { *b += "SET 40 SRV/SYS:NEW/USER/ANN/GONE.LCF\n"; });
  Edit(s.New("CONTROL/FAX.SEQ"), [](std::string* b) {
    (*b)[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(40)] |=
        static_cast<char>(1 << fax_seq::BitOf(40));
  });
  CliResult r = s.Verify();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("warning: SRV/SYS:NEW/USER/ANN/GONE.LCF: registered under event "
                               "handle 40, but the file does not exist"));
}

TEST(VerifyCliTest, WithoutUsersTakesEveryFolderUnderItsOwnName) {
  // The sample was migrated with its users file, which renames JOE to JDOE: checked under its
  // own name, JOE has no folder in the new installation.
  MigratedSample s;
  CliResult r = s.Run("verify", "--json");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["summary"]["users"], 5);
  EXPECT_EQ(j["summary"]["withProblems"], 1);
  const nlohmann::json* joe = UserOf(j, "JOE");
  ASSERT_NE(joe, nullptr);
  ASSERT_EQ((*joe)["problems"].size(), 1u);
  EXPECT_EQ((*joe)["problems"][0]["file"], "SRV/SYS:NEW/USER/JOE");
}

TEST(VerifyCliTest, UsageErrorsExitTwo) {
  MigratedSample s;
  for (const char* extra :
       {"--flag nonsense", "--report /nonexistent/dir/r.json", "--users /nonexistent/u"}) {
    SCOPED_TRACE(extra);
    CliResult r = s.Run("verify", extra);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("zvmig: verify: "));
  }
}

}  // namespace
}  // namespace zvmig::testing
