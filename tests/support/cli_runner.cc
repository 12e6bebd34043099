/*
 * Runs command lines through the shell and returns the exit code with both output streams,
 * captured in two temporary files. Each runner ends in RunShell: the forms taking a word list
 * quote every word first, while argsLine reaches the shell unquoted.
 */
#include "tests/support/cli_runner.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace zvmig::testing {

namespace {

// A new empty file in the temporary folder, removed when this goes out of scope.
class ScratchFile {
 public:
  ScratchFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zvmig-cli-XXXXXX").string();
    // mkstemp fills in the X's in place, so tmpl then holds the real path.
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = tmpl;
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Words(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += " " + ShellQuote(a);
  return line;
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and reopens
  // it: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CliResult RunShell(const std::string& commandLine) {
  // The newline before the closing parenthesis keeps a trailing # comment in commandLine from
  // swallowing it.
  ScratchFile out, err;
  // The subshell takes the whole line, so a pipe's every stage writes into the captures.
  const std::string line =
      "(" + commandLine + "\n) >" + ShellQuote(out.path()) + " 2>" + ShellQuote(err.path());
  int status = std::system(line.c_str());
  CliResult r;
  r.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadHostFile(out.path());
  r.err = ReadHostFile(err.path());
  return r;
}

CliResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return RunShell(ShellQuote(program) + Words(args));
}

std::string ZvmigBinary() {
  return std::string(ZVMIG_BINARY_DIR) + "/bin/zvmig";
}

CliResult RunZvmigLine(const std::string& argsLine, const std::string& env) {
  // env stays unquoted so that it splits into several NAME=VALUE words; being applied after -u, it
  // can set ZVMIG_CONFIG again.
  return RunShell("env -u ZVMIG_CONFIG " + env + " " + ShellQuote(ZvmigBinary()) + " " + argsLine);
}

CliResult RunZvmig(const std::vector<std::string>& args) {
  return RunZvmigLine(Words(args));
}

CliResult RunZvmig(const TestInstallation& inst, std::vector<std::string> args) {
  args.insert(args.begin(), {"--config", inst.configPath()});
  return RunZvmig(args);
}

}  // namespace zvmig::testing
