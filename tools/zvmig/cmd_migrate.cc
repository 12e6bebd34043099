// zvmig migrate: every user of the old installation, each migrated by ZVMIGRATEUSERSTUFF in a
// fresh load of the library. The library keeps once-per-load state (the lists are migrated
// only for the first user of a load, the log header is written once, ...), so every user runs
// in a child process of its own that loads the library after the fork; the parent never loads
// it. --jobs J keeps J children running; the event-handle file's exclusive open keeps their
// allocations apart.
//
// The child sends its status to the parent over a pipe. What a user produced (files, bytes,
// documents) the parent reads from the user's destination tree once the child is done: every
// regular file there written since the child started. That is cheap, needs nothing from the
// library, and counts what is really on disk.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/find_record.h"
#include "platform/platform.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"

namespace zvmig::cli {
namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsageError = 2;
constexpr int16_t kStatusStopped = -9;
// newUserDir holds "/" and the new name in 20 bytes.
constexpr size_t kMaxNewUserName = 18;
// Every path the library builds from the context lives in a 128-byte buffer.
constexpr size_t kMaxLibraryPath = 127;
constexpr int kMaxJobs = 256;

struct Options : MigrationOptions {
  std::string usersFile;
  int jobs = 1;
  std::string report;
};

// What one user's migration gave.
struct UserResult {
  UserPair pair;
  bool started = false;
  bool finished = false;
  bool hasStatus = false;  // the child reported a status
  int16_t status = 0;
  std::string problem;  // the child died or could not load the library
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t documents = 0;
  std::map<std::string, uint64_t> kinds;
  double seconds = 0;
  std::string destHost;  // host folder of the user's destination
  struct timespec start {};
};

struct Running {
  size_t index;
  pid_t pid;
  int fd;
  std::string received;
  Clock::time_point started;
};

bool IsDocumentName(const std::string& name) {
  // The store names a document's file by its number: eight digits and .DCX.
  if (name.size() != 12) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return name.compare(8, 4, ".DCX") == 0;
}

std::string KindOf(const fsys::path& p) {
  std::string name = p.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name == "WSRM.CFG" || name == "ASRM.CFG") return "mail configuration";
  if (name == "FOLDER.MAP") return "FOLDER.MAP";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return "other";
  return name.substr(dot + 1);
}

// By the change time: a copy carries its source's modification time, but setting it changes
// the file, so the change time is that of the migration.
bool WrittenSince(const struct stat& st, const struct timespec& since) {
  if (st.st_ctim.tv_sec != since.tv_sec) return st.st_ctim.tv_sec > since.tv_sec;
  return st.st_ctim.tv_nsec >= since.tv_nsec;
}

// Counts the regular files below dir written since `since` (see the top of the file).
void CountOutputs(UserResult* r) {
  r->files = r->bytes = r->documents = 0;
  r->kinds.clear();
  std::error_code ec;
  if (r->destHost.empty() || !fsys::is_directory(r->destHost, ec)) return;
  for (auto it = fsys::recursive_directory_iterator(r->destHost, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!WrittenSince(st, r->start)) continue;
    ++r->files;
    r->bytes += static_cast<uint64_t>(st.st_size);
    std::string name = it->path().filename().string();
    std::string parent = it->path().parent_path().filename().string();
    std::transform(parent.begin(), parent.end(), parent.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (parent == "FAX" && IsDocumentName(name)) {
      ++r->documents;
      ++r->kinds["document"];
    } else {
      ++r->kinds[KindOf(it->path())];
    }
  }
}

// The user directories under USER of the old installation, in name order.
bool ListUsers(FileSystem* fs, const Options& o, std::vector<UserPair>* users, std::string* error) {
  std::string pattern = o.server + "/" + o.oldHome + "/USER/*.*";
  FindRecord rec;
  const unsigned attrib = kAttrReadOnly | kAttrSystem | kAttrDirectory | kAttrArchive;
  int rc = fs->FindFirst(pattern.c_str(), attrib, &rec);
  if (rc != 0) {
    std::string unc = UncForm(pattern);
    if (!unc.empty()) rc = fs->FindFirst(unc.c_str(), attrib, &rec);
  }
  if (rc != 0) {
    *error = "no user directories under " + o.server + "/" + o.oldHome + "/USER";
    return false;
  }
  std::set<std::string> names;
  do {
    std::string name = rec.name();
    if (!name.empty() && name[0] != '.' && (rec.attrib() & kAttrDirectory) != 0) {
      names.insert(name);
    }
  } while (fs->FindNext(&rec) == 0);
  for (const auto& n : names) users->push_back({n, n, 0});
  if (users->empty()) {
    *error = "no user directories under " + o.server + "/" + o.oldHome + "/USER";
    return false;
  }
  return true;
}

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

std::string Elapsed(double seconds) {
  char buf[32];
  int s = static_cast<int>(seconds);
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The child: a fresh load of the library, one user, the status back to the parent.
[[noreturn]] void RunChild(int fd, const std::vector<uint8_t>& ctx, const Options& o, uint16_t flag,
                           const UserPair& u) {
  nlohmann::json msg;
  {
    Library lib;
    std::string error;
    if (!LoadLibrary(&lib, &error)) {
      msg["error"] = error;
    } else {
      int16_t status =
          lib.migrateUserStuff(o.cas, ctx.data(), u.oldName.c_str(), u.newName.c_str(), flag);
      msg["status"] = status;
      lib.wep(0);
    }
  }
  WriteAll(fd, msg.dump() + "\n");
  close(fd);
  _exit(0);
}

class Migration {
 public:
  Migration(const Options& o, uint16_t flag, std::vector<UserPair> users,
            std::unique_ptr<Platform> platform, std::vector<uint8_t> ctx)
      : o_(o), flag_(flag), platform_(std::move(platform)), ctx_(std::move(ctx)) {
    for (auto& u : users) {
      UserResult r;
      r.pair = std::move(u);
      results_.push_back(std::move(r));
    }
    tty_ = isatty(STDOUT_FILENO) == 1;
  }

  int Run();

 private:
  bool Start(size_t index);
  void Finish(size_t index, const nlohmann::json& msg, int waitStatus);
  void Progress(bool force);
  void Say(const std::string& line);
  std::string LogPath();
  nlohmann::json Summary(double seconds);
  void PrintSummary(const nlohmann::json& s);

  const Options& o_;
  uint16_t flag_;
  std::unique_ptr<Platform> platform_;
  std::vector<uint8_t> ctx_;
  std::vector<UserResult> results_;
  std::vector<Running> running_;
  bool tty_ = false;
  bool stop_ = false;
  std::string stopReason;
  size_t done_ = 0;
  uint64_t files_ = 0, bytes_ = 0;
  Clock::time_point begin_ = Clock::now();
  Clock::time_point lastDraw_{};
  bool lineShown_ = false;
};

void Migration::Say(const std::string& line) {
  if (tty_ && lineShown_) std::cout << "\r\033[K";
  std::cout << line << "\n" << std::flush;
  lineShown_ = false;
  if (tty_) Progress(true);
}

void Migration::Progress(bool force) {
  if (!tty_) return;
  auto now = Clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastDraw_ = now;
  double secs = std::chrono::duration<double>(now - begin_).count();
  std::string line = "users " + std::to_string(done_) + "/" + std::to_string(results_.size()) +
                     "  files " + std::to_string(files_) + "  " + HumanBytes(bytes_) + "  " +
                     Elapsed(secs);
  if (!running_.empty()) {
    line += "  now:";
    for (const auto& r : running_) line += " " + results_[r.index].pair.oldName;
  }
  // Keep the line within a usual terminal width so that \r redraws it in place.
  if (line.size() > 119) line = line.substr(0, 116) + "...";
  std::cout << "\r\033[K" << line << std::flush;
  lineShown_ = true;
}

bool Migration::Start(size_t index) {
  UserResult& r = results_[index];
  std::string dest = DestinationDir(o_.server, o_.oldHome, o_.tmp, r.pair.oldName, r.pair.newName);
  std::string error;
  if (!MakeDestination(platform_->fs.get(), dest, &error)) {
    r.started = r.finished = true;
    r.problem = error;
    ++done_;
    Say("zvmig: migrate: " + r.pair.oldName + ": " + error);
    return false;
  }
  if (!platform_->fs->HostPath(dest.c_str(), &r.destHost)) r.destHost.clear();
  clock_gettime(CLOCK_REALTIME_COARSE, &r.start);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork: " + std::string(strerror(errno)));
  }
  if (pid == 0) {
    close(fds[0]);
    RunChild(fds[1], ctx_, o_, flag_, r.pair);
  }
  close(fds[1]);
  r.started = true;
  running_.push_back({index, pid, fds[0], "", Clock::now()});
  return true;
}

void Migration::Finish(size_t index, const nlohmann::json& msg, int waitStatus) {
  UserResult& r = results_[index];
  r.finished = true;
  ++done_;
  if (msg.is_object() && msg.contains("status")) {
    r.hasStatus = true;
    r.status = msg["status"].get<int16_t>();
  } else if (msg.is_object() && msg.contains("error")) {
    r.problem = msg["error"].get<std::string>();
    // A library that cannot be loaded will not load for the next user either.
    if (!stop_) {
      stop_ = true;
      stopReason = "the library could not be loaded: " + r.problem;
    }
  } else if (WIFSIGNALED(waitStatus)) {
    r.problem = "the migration process died of signal " + std::to_string(WTERMSIG(waitStatus));
  } else {
    r.problem = "the migration process ended without a status";
  }
  CountOutputs(&r);
  files_ += r.files;
  bytes_ += r.bytes;
  if (r.hasStatus && r.status == kStatusStopped && !stop_) {
    stop_ = true;
    stopReason = "user " + r.pair.oldName +
                 " stopped with status -9: the library met a full disk, so no further user "
                 "was started";
  }
  if (!tty_) {
    std::ostringstream line;
    line << "[" << done_ << "/" << results_.size() << "] " << r.pair.oldName;
    if (r.pair.newName != r.pair.oldName) line << " -> " << r.pair.newName;
    if (r.hasStatus) {
      line << ": status " << r.status;
      if (r.status != 0) line << " (" << StatusMeaning(r.status) << ")";
    } else {
      line << ": " << r.problem;
    }
    line << ", " << r.files << " files, " << r.bytes << " bytes";
    char secs[32];
    std::snprintf(secs, sizeof secs, ", %.2f s", r.seconds);
    line << secs;
    Say(line.str());
  } else if (!r.hasStatus || r.status != 0) {
    Say(r.pair.oldName + ": " +
        (r.hasStatus ? "status " + std::to_string(r.status) + " (" + StatusMeaning(r.status) + ")"
                     : r.problem));
  }
}

std::string Migration::LogPath() {
  char dir[256] = {};
  int n = platform_->windows->GetWindowsDirectory(dir, sizeof dir);
  if (n <= 0 || n >= static_cast<int>(sizeof dir)) return "";
  std::string logPath = std::string(dir) + "/FAXINST.LOG";
  std::string host;
  if (platform_->fs->HostPath(logPath.c_str(), &host)) return host;
  return logPath;
}

int Migration::Run() {
  if (!tty_) {
    std::cout << "migrating " << results_.size() << " user" << (results_.size() == 1 ? "" : "s")
              << " with " << o_.jobs << " job" << (o_.jobs == 1 ? "" : "s") << "\n";
  }

  size_t next = 0;
  while (true) {
    size_t limit = static_cast<size_t>(o_.jobs);
    while (!stop_ && next < results_.size() && running_.size() < limit) {
      Start(next++);
    }
    if (running_.empty()) {
      if (stop_ || next >= results_.size()) break;
      continue;
    }
    Progress(false);
    std::vector<pollfd> pfds;
    for (const auto& r : running_) pfds.push_back({r.fd, POLLIN, 0});
    int rc = poll(pfds.data(), pfds.size(), tty_ ? 200 : -1);
    if (rc < 0 && errno != EINTR) throw std::runtime_error("poll: " + std::string(strerror(errno)));
    for (size_t i = pfds.size(); i-- > 0;) {
      if ((pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Running& run = running_[i];
      char buf[512];
      ssize_t n = read(run.fd, buf, sizeof buf);
      if (n > 0) {
        run.received.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      close(run.fd);
      int ws = 0;
      while (waitpid(run.pid, &ws, 0) < 0 && errno == EINTR) {
      }
      nlohmann::json msg = nlohmann::json::parse(run.received, nullptr, false);
      results_[run.index].seconds =
          std::chrono::duration<double>(Clock::now() - run.started).count();
      size_t index = run.index;
      running_.erase(running_.begin() + static_cast<long>(i));
      Finish(index, msg, ws);
    }
  }
  if (tty_ && lineShown_) {
    Progress(true);
    std::cout << "\n";
  }

  double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
  nlohmann::json summary = Summary(seconds);
  PrintSummary(summary);
  if (!o_.report.empty()) {
    std::ofstream out(o_.report, std::ios::trunc);
    out << summary.dump(2) << "\n";
    if (!out) {
      std::cerr << "zvmig: migrate: cannot write the report " << o_.report << "\n";
      return 1;
    }
  }

  bool allGood = true;
  for (const auto& r : results_) {
    if (r.hasStatus && r.status != 0) {
      ReportStatus("migrate", r.status);
      allGood = false;
    } else if (!r.hasStatus) {
      allGood = false;
    }
  }
  if (!stopReason.empty()) std::cerr << "zvmig: migrate: " << stopReason << "\n";
  return allGood ? 0 : 1;
}

nlohmann::json Migration::Summary(double seconds) {
  nlohmann::json s;
  nlohmann::json users = nlohmann::json::array();
  nlohmann::json failed = nlohmann::json::array();
  nlohmann::json notStarted = nlohmann::json::array();
  std::map<std::string, uint64_t> kinds;
  uint64_t migrated = 0, files = 0, bytes = 0, documents = 0;
  for (const auto& r : results_) {
    if (!r.started) {
      notStarted.push_back({{"old", r.pair.oldName}, {"new", r.pair.newName}});
      continue;
    }
    nlohmann::json u = {{"old", r.pair.oldName}, {"new", r.pair.newName},    {"files", r.files},
                        {"bytes", r.bytes},      {"documents", r.documents}, {"seconds", r.seconds},
                        {"kinds", r.kinds}};
    if (r.hasStatus) {
      u["status"] = r.status;
      u["meaning"] = StatusMeaning(r.status);
    } else {
      u["status"] = nullptr;
      u["problem"] = r.problem;
    }
    if (r.hasStatus && r.status == 0) {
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
      failed.push_back(f);
    }
    files += r.files;
    bytes += r.bytes;
    documents += r.documents;
    for (const auto& [k, n] : r.kinds) kinds[k] += n;
    users.push_back(u);
  }
  s["users"] = users;
  s["total"] = results_.size();
  s["migrated"] = migrated;
  s["failed"] = failed;
  s["notStarted"] = notStarted;
  s["stopped"] = stopReason.empty() ? nlohmann::json(nullptr) : nlohmann::json(stopReason);
  s["files"] = files;
  s["filesPerKind"] = kinds;
  s["documents"] = documents;
  s["bytes"] = bytes;
  s["seconds"] = seconds;
  s["jobs"] = o_.jobs;
  s["flag"] = flag_;
  s["log"] = LogPath();
  return s;
}

void Migration::PrintSummary(const nlohmann::json& s) {
  std::ostringstream out;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.2f s", s["seconds"].get<double>());
  out << "\nsummary\n";
  out << "  users migrated: " << s["migrated"].get<uint64_t>() << " of "
      << s["total"].get<uint64_t>() << "\n";
  out << "  failed:         " << s["failed"].size() << "\n";
  for (const auto& f : s["failed"]) {
    out << "    " << f["old"].get<std::string>();
    if (f["new"] != f["old"]) out << " -> " << f["new"].get<std::string>();
    if (f["status"].is_null()) {
      out << ": " << f["meaning"].get<std::string>() << "\n";
    } else {
      out << ": status " << f["status"].get<int>() << " (" << f["meaning"].get<std::string>()
          << ")\n";
    }
  }
  if (!s["stopped"].is_null()) {
    out << "  stopped:        " << s["stopped"].get<std::string>() << "\n";
    out << "  not started:    " << s["notStarted"].size();
    size_t shown = 0;
    for (const auto& u : s["notStarted"]) {
      if (shown++ == 10) {
        out << " ...";
        break;
      }
      out << " " << u["old"].get<std::string>();
    }
    out << "\n";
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

int RunMigrate(const Options& o) {
  std::string why;
  uint16_t flag = 0;
  if (!ParseMigrateFlag(o.flag, &flag, &why)) {
    std::cerr << "zvmig: migrate: --flag: " << why << "\n";
    return kUsageError;
  }
  if (o.jobs < 1 || o.jobs > kMaxJobs) {
    std::cerr << "zvmig: migrate: --jobs must be between 1 and " << kMaxJobs << "\n";
    return kUsageError;
  }
  std::vector<uint8_t> ctx;
  if (!BuildMigrationContext(o.server, o.oldHome, o.tmp, o.newHome, &ctx, &why)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return kUsageError;
  }
  std::string configError;
  std::unique_ptr<Platform> platform = MakePlatformFromEnvironment(&configError);
  if (!configError.empty()) {
    std::cerr << "zvmig: migrate: " << configError << "\n";
    return kUsageError;
  }
  if (!CheckMigrationSetup(*platform, o, flag, &why) ||
      !CheckReportPath("--report", o.report, &why)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return kUsageError;
  }

  std::vector<UserPair> users;
  if (!o.usersFile.empty()) {
    std::ifstream in(o.usersFile);
    if (!in) {
      std::cerr << "zvmig: migrate: cannot read " << o.usersFile << "\n";
      return kUsageError;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseUsersText(text.str(), &users, &why)) {
      std::cerr << "zvmig: migrate: " << o.usersFile << ":" << why << "\n";
      return kUsageError;
    }
    if (users.empty()) {
      std::cerr << "zvmig: migrate: " << o.usersFile << ": no users\n";
      return kUsageError;
    }
  } else if (!ListUsers(platform->fs.get(), o, &users, &why)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return 1;
  }
  if (!CheckUsers(*platform, o, users, &why)) {
    std::cerr << "zvmig: migrate: " << (o.usersFile.empty() ? "" : o.usersFile + ":") << why
              << "\n";
    return kUsageError;
  }

  // The library builds the user's paths in 128-byte buffers; a user whose paths would not fit
  // is refused here, before anything runs, rather than cut short inside the library.
  for (const auto& u : users) {
    std::string src = o.server + "/" + o.oldHome + "/USER/" + u.oldName;
    std::string dst = DestinationDir(o.server, o.oldHome, o.tmp, u.oldName, u.newName);
    if (src.size() + 13 > kMaxLibraryPath || dst.size() + 13 > kMaxLibraryPath) {
      std::cerr << "zvmig: migrate: the paths of user " << u.oldName
                << " are too long for the library (" << src << ", " << dst << ")\n";
      return kUsageError;
    }
  }

  Migration m(o, flag, std::move(users), std::move(platform), std::move(ctx));
  return m.Run();
}

std::function<int()> SetupMigrate(CLI::App& sub, const GlobalOptions&) {
  auto o = std::make_shared<Options>();
  AddMigrationOptions(sub, o.get());
  sub.add_option("--users", o->usersFile,
                 "pairs OLD NEW, one a line (blank lines and # lines skipped); default: every "
                 "directory under USER of the old installation")
      ->type_name("FILE");
  sub.add_option("--jobs", o->jobs, "users migrated at once (default 1)")->type_name("J");
  sub.add_option("--report", o->report, "also write the summary as JSON to FILE")
      ->type_name("FILE");
  sub.footer(
      "Each user is migrated by ZVMIGRATEUSERSTUFF in a fresh load of the library, in a process "
      "of its own. A user that returns -9 (disk full) stops the run: no further user is "
      "started. Exit 0 when every user returned 0, 1 otherwise, 2 on a usage error.");
  return [o] { return RunMigrate(*o); };
}

}  // namespace

ZVMIG_COMMAND({"migrate", "migrate every user of the old installation, each in a fresh load",
               SetupMigrate, true});

}  // namespace zvmig::cli
