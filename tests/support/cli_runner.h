// Running the zvmig command (or any other program) from an end-to-end test and capturing what
// it printed:
//
//   CliResult r = RunZvmig(inst, {"show", inst.Sys("NEW/FAX.IRD")});  // --config inst's file
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
// Standard output and standard error are captured apart; a command line that wants them joined
// says so itself ("... 2>&1").
#ifndef ZVMIG_TESTS_SUPPORT_CLI_RUNNER_H_
#define ZVMIG_TESTS_SUPPORT_CLI_RUNNER_H_

#include <string>
#include <vector>

#include "tests/support/installation.h"

namespace zvmig::testing {

struct CliResult {
  int exitCode = -1;  // -1 when the command did not exit normally (a signal, no shell)
  std::string out;    // standard output
  std::string err;    // standard error
};

// The word in single quotes for /bin/sh, so it reaches the program as it stands.
std::string ShellQuote(const std::string& word);

// Runs a /bin/sh command line (pipes and redirections allowed) and waits for it.
CliResult RunShell(const std::string& commandLine);

// Runs a program with each argument passed as one word.
CliResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// The zvmig binary of this build.
std::string ZvmigBinary();

// Runs zvmig with ZVMIG_CONFIG removed from its environment, so that only a --config among the
// arguments names a configuration. argsLine is shell text (quote paths with ShellQuote); env is
// shell text of NAME=VALUE words put into the environment.
CliResult RunZvmigLine(const std::string& argsLine, const std::string& env = "");

// Runs zvmig with each argument passed as one word, ZVMIG_CONFIG removed as above.
CliResult RunZvmig(const std::vector<std::string>& args);

// The same with "--config" and the installation's configuration file put first.
CliResult RunZvmig(const TestInstallation& inst, std::vector<std::string> args);

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_CLI_RUNNER_H_
