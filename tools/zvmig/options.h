// The command line as the subcommands declare it: their options, flags, positional arguments
// and nested subcommands, with the checks they ask for (required, a count of values, a range).
// It is a thin face of the parser that only options.cc includes, so that a command's file
// compiles without the parser's headers; the methods are named as the parser names them, so
// that a command reads as it would with the parser itself. Targets are written when the command
// line is parsed, and must outlive the parse.
#ifndef ZVMIG_TOOLS_ZVMIG_OPTIONS_H_
#define ZVMIG_TOOLS_ZVMIG_OPTIONS_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zvmig::cli {

class CommandLine;

// An integer value from min to max, both included (Option::check).
struct Range {
  Range(int minValue, int maxValue) : min(minValue), max(maxValue) {}
  int min;
  int max;
};

// An option or positional argument once added; each call returns the same option, so that
// calls chain.
class Option {
 public:
  Option* required();
  // The word that stands for the value in the help.
  Option* type_name(const std::string& name);
  // How many values it takes (max -1: no limit).
  Option* expected(int min, int max);
  Option* check(const Range& range);

 private:
  friend class Command;
  explicit Option(CLI::Option* option) : option_(option) {}
  CLI::Option* option_;
};

// A command or subcommand: what it takes and, once parsed, whether it was chosen.
class Command {
 public:
  // An option (the name begins with -) or a positional argument (the name is a word).
  Option* add_option(const std::string& name, std::string& target, const std::string& description);
  Option* add_option(const std::string& name, int& target, const std::string& description);
  Option* add_option(const std::string& name, unsigned& target, const std::string& description);
  Option* add_option(const std::string& name, std::vector<std::string>& target,
                     const std::string& description);
  Option* add_flag(const std::string& name, bool& target, const std::string& description);
  // An option whose value take checks and keeps; take returns "" when it took the value, else
  // why it did not, which is a usage error that names the option.
  Option* add_option_function(const std::string& name,
                              std::function<std::string(const std::string&)> take,
                              const std::string& description);
  Command* add_subcommand(const std::string& name, const std::string& description);
  // Exactly n of its subcommands are to be given.
  void require_subcommand(int n);
  // Text printed after the options in the help.
  void footer(const std::string& text);
  // Whether the parsed command line chose this (sub)command.
  bool parsed() const;

 private:
  friend class CommandLine;
  Command(CLI::App* app, CommandLine* line) : app_(app), line_(line) {}
  CLI::App* app_;
  CommandLine* line_;
};

// The whole command line: the command, everything added to it, and the parse.
class CommandLine {
 public:
  CommandLine(const std::string& description, const std::string& name);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  Command& root() { return root_; }
  void set_version_flag(const std::string& name, const std::string& version);
  // Parses the command line. False when the run ends here: the help or the version was asked
  // for (*exitCode 0) or the command line is wrong (nonzero); what was asked for, or the error,
  // is printed as the parser prints it.
  bool parse(int argc, char** argv, int* exitCode);

 private:
  friend class Command;
  std::unique_ptr<CLI::App> app_;
  Command root_;
  std::deque<Option> options_;
  std::deque<Command> commands_;
};

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_OPTIONS_H_
