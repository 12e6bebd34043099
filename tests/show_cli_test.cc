// `zvmig show` and `zvmig sample` as an administrator meets them: a folder given to show, INI
// values in show's JSON, and the sample's commands run as printed from a folder whose name a
// shell would split.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/mail_record_builder.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

using ::testing::HasSubstr;

TEST(ShowCliTest, AFolderIsRefusedWithAClearLine) {
  TestInstallation inst;
  inst.MakeDirs("servers/SRV/SYS/OLD");
  CliResult r = RunZvmig({"show", inst.Host("servers/SRV/SYS/OLD")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("is a folder"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The JSON form carries each value exactly as the file has it: JSON escapes a backslash once,
// so a reader of the JSON gets the one backslash back.
TEST(ShowCliTest, JsonCarriesIniValuesAsWritten) {
  TestInstallation inst;
  struct Case {
    const char* line;
    const char* key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"WinDir=C:\\WINDOWS", "WinDir", "C:\\WINDOWS"},
      {"FaxDir=\\\\SRV\\SYS\\FAX\\", "FaxDir", "\\\\SRV\\SYS\\FAX\\"},
      {"Quote=say \"hi\"", "Quote", "say \"hi\""},
      {"Control=a\x01z", "Control", "a\\x01z"},  // bytes outside printable ASCII as \xNN
  };
  std::string ini = "[Setup]\r\n";
  for (const Case& c : cases) ini += std::string(c.line) + "\r\n";
  inst.Write("CLIENT.INI", ini);
  CliResult r = RunZvmig({"show", "--json", inst.Host("CLIENT.INI")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  ASSERT_EQ(j["sections"].size(), 1u) << r.out;
  const nlohmann::json& entries = j["sections"][0]["entries"];
  ASSERT_EQ(entries.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(entries[i]["key"], cases[i].key);
    EXPECT_EQ(entries[i]["value"], cases[i].value);
  }
  CliResult text = RunZvmig({"show", inst.Host("CLIENT.INI")});
  EXPECT_THAT(text.out, HasSubstr("C:\\WINDOWS"));
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("C:\\\\WINDOWS")));
}

// A mail record is shown as the conversion takes it: a longer file is refused (the conversion
// would overwrite the destination with more than the record), a shorter one reads as zeros.
TEST(ShowCliTest, MailRecordSizesAsTheConversionTakesThem) {
  TestInstallation inst;
  const std::string record = mail_record::BuildRecord({});
  struct Case {
    std::string bytes;
    int exitCode;
    const char* says;
  };
  const std::vector<Case> cases = {
      {record, 0, nullptr},
      {record + "x", 1, "longer than 624 bytes (625): the library refuses this file"},
      {record.substr(0, 100), 0, "100 bytes, shorter than 624"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    inst.Write("WSRM.CFG", c.bytes);
    CliResult r = RunZvmig({"show", inst.Host("WSRM.CFG")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.says != nullptr ? c.says : "warnings: []"));
  }
}

// Every command sample prints runs as printed, in a folder with a space and a quote in its
// name.
TEST(ShowCliTest, SampleCommandsRunAsPrintedFromAnAwkwardFolder) {
  TestInstallation scratch;
  const std::string dir = scratch.Host("it's a sample");
  CliResult r = RunZvmig({"sample", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> commands;
  std::istringstream lines(r.out);
  bool inCommands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "to migrate it:") {
      inCommands = true;
    } else if (inCommands && line.rfind("  ", 0) == 0) {
      commands.push_back(line.substr(2));
    } else if (inCommands) {
      break;
    }
  }
  ASSERT_EQ(commands.size(), 3u) << r.out;
  EXPECT_THAT(commands[0], HasSubstr("'" + scratch.Host("it'\\''s a sample")));
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    CliResult run = RunShell(c);
    // Every command the sample prints runs clean: a word the shell split would be a usage
    // error (exit 2), a lookup the sample's directory cannot answer a counted problem (exit 1).
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  EXPECT_TRUE(scratch.Exists("it's a sample/report.json"));
  EXPECT_TRUE(scratch.Exists("it's a sample/servers/SRV/SYS/NEW/USER/JDOE"));
}

}  // namespace
}  // namespace zvmig::testing
