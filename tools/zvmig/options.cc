// The parser behind options.h: the only file that includes it.
#include "tools/zvmig/options.h"

#include <CLI/CLI.hpp>

namespace zvmig::cli {

Option* Option::required() {
  option_->required();
  return this;
}

Option* Option::type_name(const std::string& name) {
  option_->type_name(name);
  return this;
}

Option* Option::expected(int min, int max) {
  option_->expected(min, max);
  return this;
}

// Both ends of the range pass: with Range(1, 5) the values 1 and 5 are accepted, 0 and 6 are usage
// errors.
Option* Option::check(const Range& range) {
  option_->check(CLI::Range(range.min, range.max));
  return this;
}

Option* Command::add_option(const std::string& name, std::string& target,
                            const std::string& description) {
  // The returned pointer stays good while later options are added, because options_ is a deque and
  // emplace_back moves none of its elements; in a vector, growth would leave earlier pointers
  // dangling.
  return &line_->options_.emplace_back(Option(app_->add_option(name, target, description)));
}

Option* Command::add_option(const std::string& name, int& target, const std::string& description) {
  return &line_->options_.emplace_back(Option(app_->add_option(name, target, description)));
}

Option* Command::add_option(const std::string& name, unsigned& target,
                            const std::string& description) {
  return &line_->options_.emplace_back(Option(app_->add_option(name, target, description)));
}

Option* Command::add_option(const std::string& name, std::vector<std::string>& target,
                            const std::string& description) {
  return &line_->options_.emplace_back(Option(app_->add_option(name, target, description)));
}

Option* Command::add_flag(const std::string& name, bool& target, const std::string& description) {
  return &line_->options_.emplace_back(Option(app_->add_flag(name, target, description)));
}

Option* Command::add_option_function(const std::string& name,
                                     std::function<std::string(const std::string&)> take,
                                     const std::string& description) {
  CLI::Option* option = app_->add_option_function<std::string>(
      name,
      [name, take](const std::string& text) {
        std::string why = take(text);
        // ValidationError derives from ParseError, so CommandLine::parse catches it and turns it
        // into a message and an exit code.
        if (!why.empty()) throw CLI::ValidationError(name, why);
      },
      description);
  return &line_->options_.emplace_back(Option(option));
}

Command* Command::add_subcommand(const std::string& name, const std::string& description) {
  // The new command gets the same line_, so the options and commands added below it, at any depth,
  // are also owned by the one CommandLine.
  return &line_->commands_.emplace_back(Command(app_->add_subcommand(name, description), line_));
}

void Command::require_subcommand(int n) {
  app_->require_subcommand(n);
}

void Command::footer(const std::string& text) {
  app_->footer(text);
}

bool Command::parsed() const {
  return app_->parsed();
}

// root_ takes its pointer from app_, so app_ must stay declared before root_ in the class.
CommandLine::CommandLine(const std::string& description, const std::string& name)
    : app_(std::make_unique<CLI::App>(description, name)), root_(app_.get(), this) {}

// Defined here because the unique_ptr needs the complete CLI::App to delete it, and the header
// only declares that type.
CommandLine::~CommandLine() = default;

void CommandLine::set_version_flag(const std::string& name, const std::string& version) {
  app_->set_version_flag(name, version);
}

bool CommandLine::parse(int argc, char** argv, int* exitCode) {
  try {
    app_->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *exitCode = app_->exit(e);
    return false;
  }
  return true;
}

}  // namespace zvmig::cli
