// How a format's reader reports what is wrong with a file: where, what, and what the library
// does about it when it meets the same bytes. `zvmig show` prints these problems and the
// converters act on them, so that both tell an administrator the same thing about a file.
#ifndef ZVMIG_COMMON_FORMAT_PROBLEM_H_
#define ZVMIG_COMMON_FORMAT_PROBLEM_H_

#include <functional>
#include <string>

namespace zvmig {

// What the library does when it meets the problem.
enum class ProblemAction {
  kRefusesFile,     // the file is not converted (or not migrated) at all
  kLeavesOutEntry,  // that entry is left out, the others carried on
  kPassesOver,      // those bytes are not read (nor written)
  kCarriesOver,     // those bytes are carried over as they stand
};

struct FormatProblem {
  std::string where;  // "member 3", "line 2", "header"; empty for the file as a whole
  std::string what;   // what the bytes say, with the rule they break
  ProblemAction action = ProblemAction::kRefusesFile;
  // When set, the action is taken only in that case ("when any member is left out");
  // otherwise the bytes are carried over as they stand.
  std::string onlyWhen;
};

using ProblemSink = std::function<void(const FormatProblem&)>;

inline const char* ProblemActionText(ProblemAction action) {
  switch (action) {
    case ProblemAction::kRefusesFile:
      return "the library refuses this file";
    case ProblemAction::kLeavesOutEntry:
      return "the library leaves this entry out";
    case ProblemAction::kPassesOver:
      return "the library passes these bytes over";
    case ProblemAction::kCarriesOver:
      return "the library carries these bytes over unchanged";
  }
  return "";
}

// "WHERE: WHAT: ACTION[ when CONDITION]", one line.
inline std::string ProblemLine(const FormatProblem& p) {
  std::string line = p.where.empty() ? p.what : p.where + ": " + p.what;
  line += ": ";
  line += ProblemActionText(p.action);
  if (!p.onlyWhen.empty()) line += " " + p.onlyWhen;
  return line;
}

// True when the library, meeting this problem, converts nothing of the file whatever else holds.
inline bool RefusesFile(const FormatProblem& p) {
  return p.action == ProblemAction::kRefusesFile && p.onlyWhen.empty();
}

}  // namespace zvmig

#endif  // ZVMIG_COMMON_FORMAT_PROBLEM_H_
