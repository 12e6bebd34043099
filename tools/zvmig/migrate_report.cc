// What `zvmig migrate` tells while it runs and when it is done: the lines it says, the
// progress line redrawn on a terminal, the summary it prints and the same summary as the JSON
// report of --report. See migrate_run.h for how the parts of the command fit.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/zvmig/library.h"
#include "tools/zvmig/migrate_run.h"

namespace zvmig::cli::migrate {
namespace {

// Local time with its offset from UTC. strftime's %z gives +0200, and the colon is put in before
// the last two digits to make +02:00.
std::string IsoTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string text = buf;
  // +hhmm as +hh:mm
  if (text.size() > 4) text.insert(text.size() - 2, ":");
  return text;
}

// Asked again for each progress line drawn, so a resized window is followed. Where standard output
// is no terminal, or reports no columns, 80 is taken.
int TerminalWidth() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Binary units: 1023 gives "1023 B" and 1536 gives "1.5 KiB". The unit is chosen before rounding,
// so one byte less than a MiB shows as "1024.0 KiB".
std::string HumanBytes(uint64_t b) {
  char buf[32];
  if (b < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(b));
  } else if (b < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", static_cast<double>(b) / 1024);
  } else if (b < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(b) / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", static_cast<double>(b) / (1024.0 * 1024 * 1024));
  }
  return buf;
}

// Fractions of a second are cut off and hours are not folded into days: 3725.9 gives "1:02:05".
std::string Elapsed(double seconds) {
  char buf[32];
  int s = static_cast<int>(seconds);
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// The folder of the file the path names ("." when it names none).
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/report.json" the slash is at 0 and the part before it would be empty, so the root is
  // named outright.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file nobody else can open: unnamed, in the folder, or named only for as long as it takes
// to remove the name where the file system makes no unnamed ones. -1 with errno on failure.
int UnnamedFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/.zvmig-report-XXXXXX";
  // mkostemp writes the chosen name over the X's, so the string must be writable, and unlink then
  // removes that very name. The open descriptor keeps the file usable.
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// write may take fewer bytes than asked, so the rest is offered again until none is left. A write
// of 0 bytes counts as failure and sets no errno, which is why FlushSpool clears errno beforehand.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The report's users are the members of an array two levels in: a record written alone is
// indented as it would be there.
std::string IndentedRecord(const nlohmann::json& record) {
  std::string text = record.dump(2);
  std::string out = "    ";
  out.reserve(text.size() + text.size() / 8);
  // dump escapes line breaks inside strings, so each '\n' here is layout, and indenting after it
  // cannot change a value.
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

// On a terminal the progress line is wiped, the text takes its place, and the progress line is
// drawn anew below. Elsewhere the text may stay in the buffer unless now is set.
void Migration::Say(const std::string& line, bool now) {
  if (tty_ && lineShown_) std::cout << "\r\033[K";
  std::cout << line << "\n";
  if (now || tty_) std::cout.flush();
  lineShown_ = false;
  if (tty_) Progress(true);
}

void Migration::Progress(bool force) {
  if (!tty_) return;
  auto now = Clock::now();
  // At most five redraws a second, so callers may call this as often as they like; force skips the
  // limit.
  if (!force && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  double secs = std::chrono::duration<double>(now - begin_).count();
  std::string line = "users " + std::to_string(done_) + "/" + std::to_string(results_.size());
  if (problems_ > 0) line += "  problems " + std::to_string(problems_);
  line += "  files " + std::to_string(files_) + "  " + HumanBytes(bytes_) + "  " + Elapsed(secs);
  // With 30 of 40 users done in 600 s the rate is 3.0 users/min, and the 10 left at 20 s each give
  // "left ~0:03:20". Nothing can be reckoned before the first user is done, as both divide by
  // these values.
  if (done_ > 0 && secs > 0) {
    char rate[48];
    std::snprintf(rate, sizeof rate, "  %.1f users/min", 60.0 * static_cast<double>(done_) / secs);
    line += rate;
    if (done_ < results_.size() && !stop_) {
      double left =
          secs / static_cast<double>(done_) * static_cast<double>(results_.size() - done_);
      line += "  left ~" + Elapsed(left);
    }
  }
  if (!running_.empty()) {
    line += "  now:";
    for (const auto& r : running_) line += " " + results_[r.index].pair.oldName;
  }
  // A line as wide as the terminal would wrap, and \r would no longer redraw it in place.
  size_t width = static_cast<size_t>(TerminalWidth());
  // At a width of 80 the line may have 79 characters: a longer one is cut to 76 and gets three
  // dots. At 4 columns or fewer there is no room for dots, so it is just cut.
  if (width > 1 && line.size() > width - 1) {
    line = width > 4 ? line.substr(0, width - 4) + "..." : line.substr(0, width - 1);
  }
  std::cout << "\r\033[K" << line << std::flush;
  lineShown_ = true;
}

std::string Migration::LogPath() {
  char dir[256] = {};
  int n = platform_->windows->GetWindowsDirectory(dir, sizeof dir);
  // A length that is not positive or does not fit the buffer leaves the folder unknown, and the
  // log's path is then empty.
  if (n <= 0 || n >= static_cast<int>(sizeof dir)) return "";
  std::string logPath = std::string(dir) + "/FAXINST.LOG";
  std::string host;
  // The path on the host is what a person can open. Without one, the path as the platform names it
  // is given.
  if (platform_->fs->HostPath(logPath.c_str(), &host)) return host;
  return logPath;
}

// Takes a finished user's details into the spool and the running totals, then drops them from
// memory. The order matters: the totals are read from the same maps that are cleared at the end.
// What Summary still needs, such as the failures and the file and byte counts, stays in the
// result.
void Migration::Record(size_t index) {
  UserResult& r = results_[index];
  // Summary calls this again for users already recorded. A second pass would count their passed
  // over files twice and point the report at a record with its details gone.
  if (r.recorded) return;
  r.recorded = true;
  // Without a report, or once the spool has failed, no record is made, but the totals below are
  // still kept for the printed summary.
  if (!o_.report.empty() && spoolError_.empty()) {
    nlohmann::json u = {{"old", r.pair.oldName}, {"new", r.pair.newName},    {"files", r.files},
                        {"bytes", r.bytes},      {"documents", r.documents}, {"seconds", r.seconds},
                        {"kinds", r.kinds},      {"destination", r.dest}};
    // A user without a status gets null and the problem's text instead of a meaning, so a reader
    // can tell this from status 0.
    if (r.hasStatus) {
      u["status"] = r.status;
      u["meaning"] = StatusMeaning(r.status);
    } else {
      u["status"] = nullptr;
      u["problem"] = r.problem;
    }
    u["problems"] = r.tally.failures;
    nlohmann::json po = nlohmann::json::object();
    for (const auto& [reason, paths] : r.tally.passedOver) po[reason] = paths;
    u["passedOver"] = po;
    std::string text = IndentedRecord(u);
    // The spool is made at the first record. The index gets one slot per user at the same time; a
    // slot whose size stays 0 means that user has no record.
    if (spool_ < 0) {
      spool_ = UnnamedFile(FolderOf(o_.report));
      if (spool_ < 0) spoolError_ = std::string(": ") + strerror(errno);
      spooled_.resize(results_.size());
    }
    if (spool_ >= 0) {
      // Records go out a few hundred kilobytes at a time.
      constexpr size_t kSpoolWrite = 256 * 1024;
      // The place counts bytes still pending as well as those written, so it is known before the
      // write. Records of 700 and 500 bytes get places 0 and 700, and the next one starts at 1200.
      spooled_[index] = {spoolEnd_, text.size()};
      spoolEnd_ += text.size();
      spoolPending_ += text;
      // The result can be ignored here: a failure stays in spoolError_, and WriteReport meets it
      // at its own flush.
      if (spoolPending_.size() >= kSpoolWrite) FlushSpool();
    }
  }
  for (const auto& [k, n] : r.kinds) kinds_[k] += n;
  for (const auto& [reason, paths] : r.tally.passedOver) {
    passedByReason_[reason] += paths.size();
    passedOver_ += paths.size();
  }
  // What only the record needed.
  r.kinds.clear();
  r.tally.passedOver.clear();
  // Swapping with an empty temporary gives the memory back, where clear would keep the capacity
  // for as long as the result lives.
  std::vector<uint16_t>().swap(r.tally.handles);
  std::string().swap(r.dest);
  std::string().swap(r.destHost);
}

// True when nothing has gone wrong, which includes a run that spooled nothing. An error sticks:
// later calls return false without writing, since the places handed out no longer match the file.
bool Migration::FlushSpool() {
  if (spool_ < 0 || !spoolError_.empty()) return spoolError_.empty();
  errno = 0;
  if (!WriteAll(spool_, spoolPending_.data(), spoolPending_.size())) {
    spoolError_ = std::string(": ") + (errno != 0 ? strerror(errno) : "short write");
    return false;
  }
  spoolPending_.clear();
  return true;
}

nlohmann::json Migration::Summary(double seconds) {
  // Users that started but were not recorded yet are taken in first, because kinds_ and
  // passedOver_, read below, are filled only by Record.
  for (size_t i = 0; i < results_.size(); ++i) {
    if (results_[i].started && !results_[i].skipped && results_[i].occupied.empty()) Record(i);
  }
  nlohmann::json s;
  nlohmann::json failed = nlohmann::json::array();
  nlohmann::json notStarted = nlohmann::json::array();
  nlohmann::json cutShort = nlohmann::json::array();
  uint64_t migrated = 0, files = 0, bytes = 0, documents = 0, problems = 0;
  uint64_t withProblems = 0;
  nlohmann::json skipped = nlohmann::json::array();
  nlohmann::json occupied = nlohmann::json::array();
  for (const auto& r : results_) {
    // Skipped, occupied and not started are tested in this order, and each ends the user's turn,
    // so such a user is in one list and adds nothing to the totals below.
    if (r.skipped) {
      skipped.push_back(
          {{"old", r.pair.oldName}, {"new", r.pair.newName}, {"since", r.skippedSince}});
      continue;
    }
    if (!r.occupied.empty()) {
      occupied.push_back(
          {{"old", r.pair.oldName}, {"new", r.pair.newName}, {"reason", r.occupied}});
      continue;
    }
    if (!r.started) {
      notStarted.push_back({{"old", r.pair.oldName}, {"new", r.pair.newName}});
      continue;
    }
    // The users finished (the others started) are listed by the report as it writes itself.
    if (r.cutShort) cutShort.push_back({{"old", r.pair.oldName}, {"new", r.pair.newName}});
    // Migrated means status 0 and no failures at all. A user with status 0 and 3 failures goes
    // into the failed list, with its status and a problem count of 3. One cut short is counted
    // here too, besides being in cutShort.
    if (r.hasStatus && r.status == 0 && r.tally.failures.empty()) {
      ++migrated;
    } else {
      nlohmann::json f = {{"old", r.pair.oldName}, {"new", r.pair.newName}};
      if (r.hasStatus) {
        f["status"] = r.status;
        f["meaning"] = StatusMeaning(r.status);
      } else {
        f["status"] = nullptr;
        f["meaning"] = r.problem;
      }
      f["problems"] = r.tally.failures.size();
      failed.push_back(f);
    }
    if (!r.tally.failures.empty()) ++withProblems;
    problems += r.tally.failures.size();
    files += r.files;
    bytes += r.bytes;
    documents += r.documents;
  }
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& f : passedFolders_) folders.push_back({{"name", f.name}, {"reason", f.reason}});
  nlohmann::json options = {{"server", o_.server},   {"oldHome", o_.oldHome},
                            {"tmp", o_.tmp},         {"newHome", o_.newHome},
                            {"cas", o_.cas},         {"flag", o_.flag},
                            {"users", o_.usersFile}, {"jobs", o_.jobs},
                            {"report", o_.report},   {"userTimeout", o_.userTimeout}};
  const char* config = std::getenv("ZVMIG_CONFIG");
  s["version"] = ZVMIG_VERSION;
  s["configuration"] = config != nullptr ? config : "";
  s["options"] = options;
  s["started"] = IsoTime(startedAt_);
  s["ended"] = IsoTime(std::chrono::system_clock::now());
  s["total"] = results_.size();
  s["migrated"] = migrated;
  s["skipped"] = skipped;
  s["notWrittenInto"] = occupied;
  s["failed"] = failed;
  s["problems"] = problems;
  s["usersWithProblems"] = withProblems;
  s["passedOver"] = passedOver_;
  s["foldersNotMigrated"] = folders;
  s["cutShort"] = cutShort;
  s["notStarted"] = notStarted;
  // null stands for a run that no signal interrupted; PrintSummary tests for it, as it does for
  // "stopped".
  s["interrupted"] =
      interrupted_ != 0 ? nlohmann::json(SignalName(interrupted_)) : nlohmann::json(nullptr);
  s["stopped"] = stopReason.empty() ? nlohmann::json(nullptr) : nlohmann::json(stopReason);
  s["files"] = files;
  s["filesPerKind"] = kinds_;
  s["documents"] = documents;
  s["bytes"] = bytes;
  s["seconds"] = seconds;
  s["jobs"] = o_.jobs;
  s["flag"] = flag_;
  s["log"] = LogPath();
  return s;
}

// The figures come from the summary's JSON, so the printed text and the report agree; only the
// reasons for passed over files are taken from the member map. The text is put together first and
// printed in one go.
void Migration::PrintSummary(const nlohmann::json& s) {
  std::ostringstream out;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f s", s["seconds"].get<double>());
  auto names = [](const nlohmann::json& list) {
    std::string text;
    size_t shown = 0;
    for (const auto& u : list) {
      // Ten names are shown and the eleventh turns into dots, so a list of exactly ten ends
      // without them.
      if (shown++ == 10) {
        text += " ...";
        break;
      }
      text += " " + u["old"].get<std::string>();
    }
    return text;
  };
  out << "\nsummary\n";
  out << "  users migrated: " << s["migrated"].get<uint64_t>() << " of "
      << s["total"].get<uint64_t>() << "\n";
  if (s["problems"].get<uint64_t>() > 0) {
    out << "  migrated with problems: " << s["usersWithProblems"].get<uint64_t>() << " users, "
        << s["problems"].get<uint64_t>() << " problems, see " << s["log"].get<std::string>()
        << "\n";
  }
  if (!s["skipped"].empty()) {
    out << "  skipped:        " << s["skipped"].size() << " (migrated before)"
        << names(s["skipped"]) << "\n";
  }
  if (!s["notWrittenInto"].empty()) {
    out << "  not written into: " << s["notWrittenInto"].size() << "\n";
    for (const auto& f : s["notWrittenInto"]) {
      out << "    " << f["old"].get<std::string>() << ": " << f["reason"].get<std::string>()
          << "\n";
    }
  }
  out << "  failed:         " << s["failed"].size() << "\n";
  for (const auto& f : s["failed"]) {
    out << "    " << f["old"].get<std::string>();
    if (f["new"] != f["old"]) out << " -> " << f["new"].get<std::string>();
    if (f["status"].is_null()) {
      out << ": " << f["meaning"].get<std::string>();
    } else {
      out << ": status " << f["status"].get<int>();
      // Status 0 gets into this list only through its problems, so its meaning would say nothing
      // about the failure.
      if (f["status"].get<int>() != 0) out << " (" << f["meaning"].get<std::string>() << ")";
    }
    if (f["problems"].get<uint64_t>() > 0)
      out << ", " << f["problems"].get<uint64_t>() << " problems";
    out << "\n";
  }
  if (s["passedOver"].get<uint64_t>() > 0) {
    out << "  passed over:    " << s["passedOver"].get<uint64_t>() << " files";
    // The first reason opens the bracket and the later ones follow a comma: "5 files (a: 3, b:
    // 2)". A count above zero means there is at least one reason, so the closing bracket has its
    // partner.
    const char* sep = " (";
    for (const auto& [reason, n] : passedByReason_) {
      out << sep << reason << ": " << n;
      sep = ", ";
    }
    out << ")\n";
  }
  if (!s["foldersNotMigrated"].empty()) {
    out << "  folders under USER not migrated: " << s["foldersNotMigrated"].size() << "\n";
    for (const auto& f : s["foldersNotMigrated"]) {
      out << "    " << f["name"].get<std::string>() << ": " << f["reason"].get<std::string>()
          << "\n";
    }
  }
  if (!s["interrupted"].is_null()) {
    out << "  interrupted:    by " << s["interrupted"].get<std::string>() << "\n";
    out << "  cut short:      " << s["cutShort"].size() << names(s["cutShort"]) << "\n";
  }
  if (!s["stopped"].is_null())
    out << "  stopped:        " << s["stopped"].get<std::string>() << "\n";
  if (!s["stopped"].is_null() || !s["interrupted"].is_null()) {
    out << "  not started:    " << s["notStarted"].size() << names(s["notStarted"]) << "\n";
  }
  out << "  files written:  " << s["files"].get<uint64_t>() << "\n";
  for (const auto& [kind, n] : s["filesPerKind"].items()) {
    out << "    " << kind << ": " << n.get<uint64_t>() << "\n";
  }
  out << "  documents:      " << s["documents"].get<uint64_t>() << "\n";
  out << "  bytes written:  " << s["bytes"].get<uint64_t>() << " ("
      << HumanBytes(s["bytes"].get<uint64_t>()) << ")\n";
  out << "  time:           " << secs << " with " << s["jobs"].get<int>() << " job"
      << (s["jobs"].get<int>() == 1 ? "" : "s") << "\n";
  out << "  log:            " << s["log"].get<std::string>() << "\n";
  std::cout << out.str() << std::flush;
}

// Needs the summary that Summary made, since that call records the last users. The spool is closed
// on leaving, and having no name it is then gone, so the records can be read back just once.
bool Migration::WriteReport(nlohmann::json& summary, std::string* error) {
  if (!FlushSpool()) {
    *error = spoolError_;
    return false;
  }
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  } closer{spool_};
  // The two lists of a member per user are written here, one member at a time, where the
  // summary's text holds a mark: "finished" from the users' results, "users" from the spool.
  // Both are keys of the top level, and a string dumped holds no line break, so each mark's
  // line is found once and only there.
  summary["finished"] = "\x01";
  summary["users"] = "\x01";
  std::string text = summary.dump(2);
  // The marks were needed only for the dump; the caller gets its summary back without them.
  summary.erase("finished");
  summary.erase("users");
  const char* const keys[] = {"finished", "users"};
  size_t marks[2];
  std::string key[2];
  // The mark as dump writes it: the control character becomes an escape of six characters, eight
  // with the quotes.
  const std::string mark = "\"\\u0001\"";
  for (int k = 0; k < 2; ++k) {
    key[k] = std::string("\n  \"") + keys[k] + "\": ";
    marks[k] = text.find(key[k] + mark);
    // The text is copied front to back, so "finished" must come before "users", as it does in a
    // dump with sorted keys. This is checked before the report is opened, so a failure here leaves
    // an existing report untouched.
    if (marks[k] == std::string::npos || (k == 1 && marks[1] < marks[0])) {
      *error = ": the summary has no place for its users";
      return false;
    }
  }
  std::ofstream out(o_.report, std::ios::trunc | std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(marks[0] + key[0].size()));
  bool any = false;
  for (const auto& r : results_) {
    // Finished means ended, well or not: users with a failing status are listed too, and those cut
    // short are left out.
    if (!r.started || r.skipped || !r.occupied.empty() || r.cutShort) continue;
    // The comma goes before each member but the first, so none trails; a list without members is
    // written as [].
    out << (any ? ",\n" : "[\n")
        << IndentedRecord({{"old", r.pair.oldName}, {"new", r.pair.newName}});
    any = true;
  }
  out << (any ? "\n  ]" : "[]");
  // Goes on just behind the mark. If the "finished" key were found at 1000, its 15 characters and
  // the mark's 8 would make this 1023.
  size_t from = marks[0] + key[0].size() + mark.size();
  out.write(text.data() + from, static_cast<std::streamsize>(marks[1] + key[1].size() - from));
  any = false;
  // The records are read back in the users' order through a window of the spool: users end
  // roughly in their order, so one read serves many records.
  constexpr size_t kWindow = 256 * 1024;
  std::string window;
  uint64_t windowAt = 0;
  for (size_t i = 0; i < spooled_.size(); ++i) {
    const Spooled& sp = spooled_[i];
    if (sp.size == 0) continue;
    // The window must hold the whole record. With 262144 bytes read from 0, a record of 500 at
    // 262000 ends at 262500, so the window moves to start at 262000. It is empty at first, so the
    // first record causes a read.
    if (sp.at < windowAt || sp.at + sp.size > windowAt + window.size()) {
      windowAt = sp.at;
      // A record larger than the window gets a buffer of its own size.
      window.resize(std::max<size_t>(kWindow, static_cast<size_t>(sp.size)));
      size_t got = 0;
      // Reading stops once the wanted record is in; whatever came with it serves the next ones.
      // The end of the file is therefore an error only if it falls within this record.
      while (got < sp.size) {
        ssize_t n = pread(spool_, window.data() + got, window.size() - got,
                          static_cast<off_t>(windowAt + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          *error = std::string(": the users' records cannot be read back: ") +
                   (n < 0 ? strerror(errno) : "the file is short");
          return false;
        }
        got += static_cast<size_t>(n);
      }
      // Cut to what was read, or the test above would take the unfilled rest for records.
      window.resize(got);
    }
    out << (any ? ",\n" : "[\n");
    out.write(window.data() + (sp.at - windowAt), static_cast<std::streamsize>(sp.size));
    any = true;
  }
  out << (any ? "\n  ]" : "[]");
  from = marks[1] + key[1].size() + mark.size();
  out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
  out << "\n";
  // Flushing brings out write errors still hidden in the buffer. The stream remembers a failed
  // open or write, so this one check covers them all; error is not set in that case.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace zvmig::cli::migrate
