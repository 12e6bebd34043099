// The zvmig command's own behaviour: help, version, the configuration check, usage errors and
// `show` of an installation log.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zvmig::testing::CliResult;
using zvmig::testing::RunZvmigLine;
using zvmig::testing::TestInstallation;

TEST(CliTest, HelpAndVersion) {
  CliResult help = RunZvmigLine("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("--config"));
  EXPECT_THAT(help.out, HasSubstr("show"));
  EXPECT_THAT(help.out, HasSubstr("check-config"));

  CliResult version = RunZvmigLine("--version");
  EXPECT_EQ(version.exitCode, 0);
  // regex_match must cover the whole output, so a second line, a suffix after the third number or
  // a missing newline fails the test.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zvmig [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
}

// The command line is built only as far as the parse can need it; every way of naming a
// subcommand must still see it whole. "--config -x" (a value that looks like an option) makes
// the command build every subcommand with every option, as any unusual command line does: the
// reference the usual forms are held to.
TEST(CliTest, EverySubcommandsHelpAndErrorsAreTheSameHoweverItIsReached) {
  CliResult root = RunZvmigLine("--help");
  ASSERT_EQ(root.exitCode, 0);
  // The search for names starts at this heading because the pattern below allows hyphens: an
  // earlier line such as "  --config FILE" would otherwise be taken for a subcommand.
  const size_t list = root.out.find("Subcommands:\n");
  ASSERT_NE(list, std::string::npos) << root.out;
  std::vector<std::string> names;
  // Exactly two spaces of indent are accepted, so a description wrapped further to the right adds
  // no name. A match stops at the space after the name, which leaves the next line's newline for
  // the next match.
  std::regex entry("\n  ([a-z-]+) ");
  for (std::sregex_iterator it(root.out.begin() + static_cast<long>(list), root.out.end(), entry),
       end;
       it != end; ++it) {
    names.push_back((*it)[1]);
  }
  // Without a lower bound, a change of the help layout could leave the list empty and the loop
  // below would pass without checking anything.
  EXPECT_GE(names.size(), 10u) << root.out;
  EXPECT_EQ(RunZvmigLine("--config -x --help").out, root.out);
  EXPECT_EQ(RunZvmigLine("--config=x --help").out, root.out);

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The reference output for this name. A failed ASSERT here ends the whole test, since the
    // comparisons that follow would mean nothing.
    CliResult whole = RunZvmigLine("--config -x " + name + " --help");
    ASSERT_EQ(whole.exitCode, 0);
    EXPECT_THAT(whole.out, HasSubstr("Usage: zvmig " + name));
    // Help is asked for after the name and before it, in long and short form, and with the value
    // of --config as a separate word and joined by "=".
    for (const std::string& form : {name + " --help", "--help " + name,
                                    "--config x " + name + " --help", "--config=x -h " + name}) {
      SCOPED_TRACE(form);
      CliResult r = RunZvmigLine(form);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, whole.out);
    }
    // Errors are held to the same rule as help: exit code and both streams must equal those of the
    // full build.
    CliResult wrong = RunZvmigLine("--config -x " + name + " --no-such-option");
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_THAT(wrong.err, HasSubstr("Run with --help for more information."));
    for (const std::string& form :
         {name + " --no-such-option", "--config x " + name + " --no-such-option"}) {
      SCOPED_TRACE(form);
      CliResult r = RunZvmigLine(form);
      EXPECT_EQ(r.exitCode, wrong.exitCode);
      EXPECT_EQ(r.err, wrong.err);
      EXPECT_EQ(r.out, wrong.out);
    }
  }
}

TEST(CliTest, UsageErrorsExitTwo) {
  EXPECT_EQ(RunZvmigLine("").exitCode, 2);
  EXPECT_EQ(RunZvmigLine("no-such-command").exitCode, 2);
  EXPECT_EQ(RunZvmigLine("show").exitCode, 2);  // FILE missing
  EXPECT_EQ(RunZvmigLine("--config").exitCode, 2);
}

TEST(CliTest, MissingOrMalformedConfigurationIsOneLineAndExitTwo) {
  TestInstallation inst;
  inst.Write("bad.ini",
             "[workstation]\nwindows_dir = C:\\WINDOWS\n[servers]\nSRV = nowhere/at/all\n");
  // Each case gives the arguments, an environment assignment (empty for none) and a word the
  // message must contain, so that the user learns which setting is at fault.
  struct Case {
    std::string args;
    std::string env;
    std::string mentions;
  } cases[] = {
      {"check-config", "", "ZVMIG_CONFIG"},
      {"--config '" + inst.Host("missing.ini") + "' check-config", "", "missing.ini"},
      {"--config '" + inst.Host("bad.ini") + "' check-config", "", "servers"},
      {"check-config", "ZVMIG_CONFIG='" + inst.Host("bad.ini") + "'", "servers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CliResult r = RunZvmigLine(c.args, c.env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, StartsWith("zvmig: check-config: "));
    EXPECT_THAT(r.err, HasSubstr(c.mentions));
    // Together with the prefix check, a single newline means the whole message is one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }

  // The counterpart to the failures: the same command accepts the configuration that the test
  // installation supplies.
  CliResult ok = RunZvmigLine("--config '" + inst.configPath() + "' check-config");
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("server SRV: "));
}

TEST(CliTest, ShowDecodesAnInstallationLogAndFallsBackForUnknownFiles) {
  TestInstallation inst;
  // Each separator is two lines, an empty one and one of 70 '#'. The log holds two of them, hence
  // "2 load(s)" below.
  const std::string sep = "\r\n" + std::string(70, '#') + "\r\n";
  inst.Write("FAXINST.LOG", sep +
                                "\r\n=== host: SRV [1]; newHome: SYS:NEW; tmp: SYS:TMP; flag: F\r\n"
                                "src: JOHN\r\ndst: JDOE\r\n"
                                "Failed to open file SRV/SYS:A\r\nfile not found.\r\n" +
                                sep + "bare line\n");
  CliResult text = RunZvmigLine("show '" + inst.Host("FAXINST.LOG") + "'");
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("2 load(s)"));
  EXPECT_THAT(text.out, HasSubstr("  - Failed to open file SRV/SYS:A\n    file not found.\n"));
  // Counting the lines: the first separator is 1 and 2, the header entry 3 to 6, the failure 7 and
  // 8, the second separator 9 and 10, so the bare line is 11.
  EXPECT_THAT(text.out, HasSubstr("line 11 ends in LF without CR"));

  CliResult json = RunZvmigLine("show --json '" + inst.Host("FAXINST.LOG") + "'");
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_THAT(json.out, HasSubstr("\"format\": \"faxinst-log\""));
  // One line without CR is enough to make this false for the whole log.
  EXPECT_THAT(json.out, HasSubstr("\"crlf\": false"));
  // The blank line before the header belongs to its entry, so the string begins with a newline. CR
  // LF becomes a plain newline, and the last line's ending is dropped.
  EXPECT_THAT(json.out,
              HasSubstr("\"\\n=== host: SRV [1]; newHome: SYS:NEW; tmp: SYS:TMP; flag: F\\nsrc: "
                        "JOHN\\ndst: JDOE\""));

  // 'z' is no hex digit, so the \x03 escape ends before it. The content is five bytes, with each
  // 'z' dumped as 7A.
  inst.Write("blob.bin", std::string("\x01\x02\x03zz", 5));
  CliResult unknown = RunZvmigLine("show '" + inst.Host("blob.bin") + "'");
  EXPECT_EQ(unknown.exitCode, 0);
  EXPECT_THAT(unknown.out, StartsWith("unknown format: 5 bytes, binary\n00000000  01 02 03 7A 7A"));

  // A named file that does not exist gives 1, unlike the 2 for leaving FILE out.
  EXPECT_EQ(RunZvmigLine("show '" + inst.Host("nothing.here") + "'").exitCode, 1);
}

}  // namespace
