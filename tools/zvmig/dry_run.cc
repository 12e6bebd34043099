/*
 * Works out what a migration run would do, without starting one, and reports whether it would end
 * clean. RunDryRun first probes the run lock and keeps it while it reads the journal, decides for
 * each user whether to migrate, redo, skip or leave alone, and has PlanUserTree list the work for
 * those to be migrated or redone. The outcomes are then summed and held against the free disk
 * space and the free event handles. The same outcomes feed the text on standard output and the
 * optional JSON report, so both describe one plan.
 */
#include "tools/zvmig/dry_run.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "migrate/fax_seq_format.h"
#include "tools/zvmig/dry_run_plan.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/journal.h"
#include "tools/zvmig/migration_runs.h"

namespace zvmig::cli {
namespace {

// Returned when another run holds the lock or a user is already migrated under another name; no
// plan is printed then.
constexpr int kRefused = 2;

// Tries the path as given, then its UNC form, and returns "" when neither maps to a host path.
// Callers that append a file name must test for "" first, or the result would start at the host's
// root directory.
std::string HostOf(FileSystem* fs, const std::string& path) {
  std::string host;
  if (fs->HostPath(path.c_str(), &host)) return host;
  std::string unc = UncForm(path);
  if (!unc.empty() && fs->HostPath(unc.c_str(), &host)) return host;
  return "";
}

// A file that cannot be opened gives *exists false and empty text, which lets callers tell it from
// an empty file.
std::string ReadText(const std::string& hostPath, bool* exists) {
  std::ifstream in(hostPath, std::ios::binary);
  *exists = static_cast<bool>(in);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// The run lock, looked at without leaving a trace: a lock file that exists is opened for
// reading and held with a read lock for as long as the plan is made, so no run can start and
// change what is being read; one that does not exist is not created (no run holds it then).
// Returns false with the holder in *holder when a run holds it.
class LockProbe {
 public:
  // Closing the descriptor releases the lock, so the object has to live as long as the data it
  // guards is being read.
  ~LockProbe() {
    if (fd_ >= 0) close(fd_);
  }
  // Returns true with *held true when the lock was taken, true with *held false when no lock file
  // was opened, and false when the lock was refused.
  bool Hold(const std::string& path, std::string* holder, bool* held) {
    *held = false;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return true;  // no lock file: no run holds it
    // Zeroing matters: start 0 and length 0 make the lock cover the whole file, and open file
    // description locks require l_pid to be 0.
    struct flock lk {};
    // A read lock can be taken on a descriptor opened for reading, and several dry runs can hold
    // it together; it conflicts with a write lock.
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait: a conflicting lock makes it fail at once, and the file is then
    // read for its holder.
    if (fcntl(fd_, F_OFD_SETLK, &lk) == 0) {
      *held = true;
      return true;
    }
    bool exists = false;
    // The text is read as three words split at white space: "412 ws1 T" becomes "pid 412 on ws1
    // since T". An empty file gives the general message instead.
    std::istringstream in(ReadText(path, &exists));
    std::string pid, host, since;
    in >> pid >> host >> since;
    *holder = pid.empty() ? "another run holds the lock"
                          : "pid " + pid + " on " + host + " since " + since;
    return false;
  }

 private:
  int fd_ = -1;
};

// Free event handles in the allocation file's bytes (handles 8 to 32767); every one when the
// file is missing, since the run creates it.
int64_t FreeHandles(const std::string& seq, bool exists) {
  // With handles 8 to 32767 this is 32767 - 8 + 1 = 32760.
  if (!exists) return fax_seq::kLastHandle - fax_seq::kFirstHandle + 1;
  int64_t free = 0;
  for (size_t i = fax_seq::kFirstAllocatableByte; i < fax_seq::kBitmapSize; ++i) {
    const size_t at = fax_seq::kBitmapOffset + i;
    // A byte beyond the end of a short file counts as 0xFF, all handles taken, so a truncated file
    // never raises the number of free ones.
    const uint8_t byte = at < seq.size() ? static_cast<uint8_t>(seq[at]) : 0xFF;
    // A clear bit is a free handle: the byte 0x05 has two bits set and adds 6.
    for (int b = 0; b < 8; ++b) free += (byte >> b & 1) == 0;
  }
  return free;
}

std::string Label(const UserPair& u) {
  return u.newName != u.oldName ? u.oldName + " -> " + u.newName : u.oldName;
}

// What was decided for one user. The plan is filled for "migrate" and "redo" alone, and why stays
// empty for "migrate". UserJson, PrintUser and RunDryRun compare the decision strings literally,
// so a new or changed one has to be handled in all three.
struct UserOutcome {
  UserPair pair;
  std::string decision;  // "migrate", "redo", "skip", "not written into"
  std::string why;
  UserTreePlan plan;
};

nlohmann::json UserJson(const UserOutcome& u) {
  nlohmann::json j = {{"old", u.pair.oldName}, {"new", u.pair.newName}, {"plan", u.decision}};
  if (!u.why.empty()) j["why"] = u.why;
  // Users that would not be written have no plan, so their object ends here and lacks the file
  // lists and counts.
  if (u.decision != "migrate" && u.decision != "redo") return j;
  const UserTreePlan& p = u.plan;
  nlohmann::json files = nlohmann::json::array();
  std::map<std::string, uint64_t> actions;
  for (const auto& f : p.files) {
    files.push_back({{"src", f.src},
                     {"dst", f.dst},
                     {"action", f.action},
                     {"rule", f.rule},
                     {"kind", f.kind},
                     {"bytes", f.bytes}});
    ++actions[f.action];
  }
  nlohmann::json passed = nlohmann::json::object();
  for (const auto& [reason, paths] : p.passedOver) passed[reason] = paths;
  nlohmann::json attrs = nlohmann::json::array();
  for (const auto& a : p.attributes) {
    attrs.push_back({{"path", a.path}, {"from", a.from}, {"to", a.to}, {"why", a.why}});
  }
  j["files"] = p.files.size();
  j["fileList"] = files;
  j["actions"] = actions;
  j["kinds"] = p.kinds;
  j["bytes"] = p.bytes;
  j["documents"] = p.documents;
  j["entries"] = p.entries;
  j["pages"] = p.pages;
  j["handles"] = p.handles;
  j["folders"] = p.folders;
  j["passedOver"] = passed;
  j["attributes"] = attrs;
  j["problems"] = p.problems;
  return j;
}

// "copy 12, rewrite 3, convert 4": the plan's files by what is done to them, by rule.
std::string ByRule(const UserTreePlan& p, const char* action) {
  // Counts the files with this action per rule, in the map's sorted order. One file under rule a
  // and two under b give "3 (a 1, b 2)"; no match gives a plain "0".
  std::map<std::string, uint64_t> rules;
  uint64_t n = 0;
  for (const auto& f : p.files) {
    if (f.action != action) continue;
    ++rules[f.rule];
    ++n;
  }
  std::string text = std::to_string(n);
  if (!rules.empty()) {
    text += " (";
    const char* sep = "";
    for (const auto& [rule, count] : rules) {
      text += sep + rule + " " + std::to_string(count);
      sep = ", ";
    }
    text += ")";
  }
  return text;
}

// The two decisions without a plan get one line and return early; the rest get the full breakdown,
// ending with the files passed over and the problems.
void PrintUser(std::ostream& out, const UserOutcome& u) {
  out << Label(u.pair) << ": ";
  if (u.decision == "skip") {
    out << "would be skipped, " << u.why << "\n";
    return;
  }
  if (u.decision == "not written into") {
    out << "would not be started: " << u.why << "\n";
    return;
  }
  const UserTreePlan& p = u.plan;
  out << (u.decision == "redo" ? "would be redone (" + u.why + "; its last attempt undone first)"
                               : std::string("would be migrated"))
      << "\n";
  out << "  copy:       " << ByRule(p, "copy") << "\n";
  out << "  rewrite:    " << ByRule(p, "rewrite") << "\n";
  out << "  convert:    " << ByRule(p, "convert") << "\n";
  out << "  documents:  " << p.documents << " (" << ByRule(p, "assemble") << " to assemble, "
      << p.entries << " list entries, " << p.pages << " pages)\n";
  out << "  store:      " << ByRule(p, "store") << "\n";
  out << "  files:      " << p.files.size() << ", " << p.bytes << " bytes\n";
  out << "  handles:    " << p.handles << "\n";
  if (!p.attributes.empty()) {
    out << "  attributes changed in the old installation: " << p.attributes.size() << "\n";
    for (const auto& a : p.attributes) {
      char line[64];
      // Shows both values in hexadecimal with at least two digits: 1 and 32 give " (0x01 ->
      // 0x20)".
      std::snprintf(line, sizeof line, " (0x%02X -> 0x%02X)", a.from, a.to);
      out << "    " << a.path << line << ": " << a.why << "\n";
    }
  }
  for (const auto& [reason, paths] : p.passedOver) {
    out << "  passed over (" << reason << "): " << paths.size() << "\n";
    for (const auto& path : paths) out << "    " << path << "\n";
  }
  for (const auto& problem : p.problems) out << "  problem: " << problem << "\n";
}

}  // namespace

// Returns 0 when the run would be clean, 1 when it would not or when the journal or report fails,
// and kRefused when a plan is not made at all. Its steps are ordered: lock, journal, refusals,
// plans, totals, output, report.
int RunDryRun(Platform& platform, const DryRunRequest& r) {
  const MigrationOptions& o = *r.options;
  FileSystem* fs = platform.fs.get();
  const std::string controlHost = HostOf(fs, o.server + "/" + o.tmp + "/CONTROL");

  LockProbe lock;
  bool lockHeld = false;
  std::string holder;
  // Taken before the journal is read and held until this function returns, so the histories and
  // the plans come from the same state. Without a host path for the control folder there is no
  // lock file to look at.
  if (!controlHost.empty() && !lock.Hold(controlHost + "/ZVMIG.LCK", &holder, &lockHeld)) {
    std::cerr << "zvmig: migrate: another migration of " << o.server << "/" << o.tmp
              << " is running (" << holder << ")\n";
    return kRefused;
  }

  // Stays empty when there is no control folder or no journal, so no user then has a recorded
  // history.
  std::map<std::string, UserHistory> histories;
  if (!controlHost.empty()) {
    bool exists = false;
    std::string text = ReadText(controlHost + "/ZVMIG.JNL", &exists);
    std::vector<nlohmann::json> lines;
    std::string error;
    // A journal that does not parse ends the dry run, because the decisions below depend on the
    // histories it yields.
    if (exists && !ParseJournal(text, &lines, &error)) {
      std::cerr << "zvmig: migrate: " << error << "\n";
      return 1;
    }
    histories = Histories(lines);
  }
  const RedoSet redo = MakeRedoSet(r.redo);

  std::vector<UserOutcome> outcomes;
  // A first pass over all users, so that one already migrated under another name refuses the whole
  // request before any tree is planned. It passes false for the destination's state, since
  // occupied folders are a matter for the second pass.
  for (const auto& u : r.users) {
    UserPlan decision = PlanUser(histories, u.oldName, u.newName, r.flag, o.newHome, redo, false);
    if (decision.kind == UserPlan::kOtherName) {
      std::cerr << "zvmig: migrate: " << u.oldName << " is migrated already as " << decision.since
                << "; use --redo " << u.oldName << " to migrate it as " << u.newName << "\n";
      return kRefused;
    }
  }
  // The second pass decides again, now with the real state of each destination folder, and plans
  // the trees. Outcomes keep the order of r.users.
  for (const auto& u : r.users) {
    const std::string dest = DestinationDir(o.server, o.oldHome, o.tmp, u.oldName, u.newName);
    UserPlan decision = PlanUser(histories, u.oldName, u.newName, r.flag, o.newHome, redo,
                                 FolderHoldsFiles(HostOf(fs, dest)));
    UserOutcome out;
    out.pair = u;
    switch (decision.kind) {
      case UserPlan::kSkip:
        out.decision = "skip";
        out.why = "migrated on " + decision.since;
        break;
      case UserPlan::kOccupied:
      // The first pass returns when it meets kOtherName; if the kind turns up here it is reported
      // like an occupied folder and gets no plan.
      case UserPlan::kOtherName:
        out.decision = "not written into";
        out.why = dest + " holds files that no migration run recorded; use --redo " + u.oldName +
                  " to replace it";
        break;
      case UserPlan::kRedo:
        out.decision = "redo";
        out.why = decision.why;
        out.plan = PlanUserTree(platform, o, r.flag, u);
        break;
      case UserPlan::kMigrate:
        out.decision = "migrate";
        out.plan = PlanUserTree(platform, o, r.flag, u);
        break;
    }
    outcomes.push_back(std::move(out));
  }

  // What the run as a whole needs.
  uint64_t bytes = 0, files = 0, documents = 0, handles = 0, problems = 0, passed = 0;
  std::map<std::string, uint64_t> kinds;
  nlohmann::json users = nlohmann::json::array();
  nlohmann::json skipped = nlohmann::json::array();
  nlohmann::json redone = nlohmann::json::array();
  nlohmann::json occupied = nlohmann::json::array();
  nlohmann::json withProblems = nlohmann::json::array();
  // Skipped and occupied users leave the loop before the sums, so the totals cover just the users
  // the run would write.
  for (const auto& u : outcomes) {
    users.push_back(UserJson(u));
    nlohmann::json who = {{"old", u.pair.oldName}, {"new", u.pair.newName}};
    if (u.decision == "skip") {
      skipped.push_back(who);
      continue;
    }
    if (u.decision == "not written into") {
      who["reason"] = u.why;
      occupied.push_back(who);
      continue;
    }
    if (u.decision == "redo") redone.push_back(who);
    bytes += u.plan.bytes;
    files += u.plan.files.size();
    documents += u.plan.documents;
    handles += u.plan.handles;
    problems += u.plan.problems.size();
    // Adds up the paths, not the reasons: two reasons with 3 and 4 paths count as 7.
    for (const auto& [reason, paths] : u.plan.passedOver) passed += paths.size();
    for (const auto& [kind, n] : u.plan.kinds) kinds[kind] += n;
    if (!u.plan.problems.empty()) {
      // Added after who was copied into redone, so the problem count appears in withProblems but
      // not in the redone list.
      who["problems"] = u.plan.problems.size();
      withProblems.push_back(who);
    }
  }

  std::vector<std::string> runProblems;
  const std::string tmpHost = HostOf(fs, o.server + "/" + o.tmp);
  nlohmann::json space = {{"needed", bytes}, {"folder", tmpHost}};
  struct statvfs vfs {};
  if (!tmpHost.empty() && statvfs(tmpHost.c_str(), &vfs) == 0) {
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes. The cast makes the product 64 bits wide.
    const uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    space["free"] = free;
    // Needing exactly what is free is accepted; one byte more is a problem.
    if (bytes > free) {
      runProblems.push_back("the run needs " + std::to_string(bytes) +
                            " bytes, the file system of " + tmpHost + " has " +
                            std::to_string(free) + " free");
    }
  } else {
    // Null marks the space as unknown. The text shows "?" for it, and the entry in runProblems
    // keeps the plan from being clean.
    space["free"] = nullptr;
    runProblems.push_back("the free space of " + o.server + "/" + o.tmp + " cannot be told");
  }
  bool seqExists = false;
  // When the file is missing, seqExists stays false and FreeHandles returns the full range.
  std::string seq = controlHost.empty() ? "" : ReadText(controlHost + "/FAX.SEQ", &seqExists);
  const int64_t freeHandles = FreeHandles(seq, seqExists);
  nlohmann::json eventHandles = {{"needed", handles}, {"free", freeHandles}, {"faxSeq", seqExists}};
  // Compared as signed numbers, since freeHandles is signed.
  if (static_cast<int64_t>(handles) > freeHandles) {
    runProblems.push_back("the run needs " + std::to_string(handles) +
                          " event handles, FAX.SEQ has " + std::to_string(freeHandles) + " free");
  }
  for (const auto& [name, reason] : r.foldersNotMigrated) {
    runProblems.push_back("folder " + name + " under USER not migrated: " + reason);
  }
  // An occupied destination counts against the run, whereas a skipped user does not.
  for (const auto& u : occupied) {
    runProblems.push_back(u["old"].get<std::string>() +
                          " not started: " + u["reason"].get<std::string>());
  }
  // Needs both counts empty: problems inside the users' trees and problems of the run as a whole.
  // Files passed over do not enter into it.
  const bool clean = problems == 0 && runProblems.empty();

  // The text is collected and printed in one go once everything is known, so the early returns
  // above leave standard output empty.
  std::ostringstream out;
  out << "dry run: nothing is written\n";
  for (const auto& u : outcomes) PrintUser(out, u);
  out << "\nplan\n";
  out << "  users:          " << outcomes.size() << " (" << skipped.size() << " skipped, "
      << redone.size() << " redone, " << occupied.size() << " not written into)\n";
  out << "  files to write: " << files << "\n";
  for (const auto& [kind, n] : kinds) out << "    " << kind << ": " << n << "\n";
  out << "  documents:      " << documents << "\n";
  out << "  bytes needed:   " << bytes << " of "
      << (space["free"].is_null() ? std::string("?")
                                  : std::to_string(space["free"].get<uint64_t>()))
      << " free\n";
  out << "  event handles:  " << handles << " of " << freeHandles << " free"
      << (seqExists ? "" : " (FAX.SEQ is created by the run)") << "\n";
  if (passed > 0) out << "  passed over:    " << passed << " files\n";
  // The number covers both kinds of problem, but the lines below list the run's own; those of a
  // user were printed under that user by PrintUser.
  out << "  problems:       " << problems + runProblems.size() << "\n";
  for (const auto& p : runProblems) out << "    " << p << "\n";
  out << (clean ? "  the run would be clean\n" : "  the run would not be clean\n");
  std::cout << out.str() << std::flush;

  int result = clean ? 0 : 1;
  if (!r.report.empty()) {
    // Records the options as they were given. The top-level "flag" below holds r.flag, the value
    // used for the decisions and plans.
    nlohmann::json options = {{"server", o.server},   {"oldHome", o.oldHome}, {"tmp", o.tmp},
                              {"newHome", o.newHome}, {"cas", o.cas},         {"flag", o.flag},
                              {"users", r.usersFile}, {"jobs", r.jobs},       {"report", r.report}};
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& [name, reason] : r.foldersNotMigrated) {
      folders.push_back({{"name", name}, {"reason", reason}});
    }
    // May be null when the variable is not set; the report then holds "" because a JSON string
    // cannot be built from a null pointer.
    const char* config = std::getenv("ZVMIG_CONFIG");
    // "readLockTaken" is false when no lock file was opened, which tells a plan made under the
    // lock from one made without it.
    nlohmann::json s = {{"dryRun", true},
                        {"version", ZVMIG_VERSION},
                        {"configuration", config != nullptr ? config : ""},
                        {"options", options},
                        {"flag", r.flag},
                        {"users", users},
                        {"total", outcomes.size()},
                        {"skipped", skipped},
                        {"redone", redone},
                        {"notWrittenInto", occupied},
                        {"usersWithProblems", withProblems},
                        {"files", files},
                        {"filesPerKind", kinds},
                        {"documents", documents},
                        {"bytes", bytes},
                        {"space", space},
                        {"eventHandles", eventHandles},
                        {"passedOver", passed},
                        {"foldersNotMigrated", folders},
                        {"problems", problems + runProblems.size()},
                        {"runProblems", runProblems},
                        {"readLockTaken", lockHeld},
                        {"clean", clean}};
    std::ofstream rep(r.report, std::ios::trunc);
    rep << s.dump(2) << "\n";
    rep.flush();
    // One test after the flush covers a failed open and a failed write. The plan is already on
    // standard output, but the exit code becomes 1 even when the run would be clean.
    if (!rep) {
      std::cerr << "zvmig: migrate: cannot write the report " << r.report << "\n";
      result = 1;
    }
  }
  // Repeats the verdict on standard error, so it is seen even when standard output is redirected.
  if (!clean) {
    std::cerr << "zvmig: migrate: the dry run found " << problems + runProblems.size() << " problem"
              << (problems + runProblems.size() == 1 ? "" : "s")
              << "; the run would not be clean\n";
  }
  return result;
}

}  // namespace zvmig::cli
