// `zvmig undo --server S --old-home H --tmp T [--new-home N] (--users FILE | USER...)`: gives
// back what the latest attempt at each user's migration took (its destination folder, its
// event handles and their registrations, the attributes it changed in the old installation),
// as the journal of the new installation knows it, and records the undo in the journal. The
// run lock is held for the whole command, so no migration runs meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/undo.h"

namespace zvmig::cli {

namespace {

constexpr char kName[] = "undo";
constexpr int kUsageError = 2;

struct UndoOptions {
  std::string server;
  std::string oldHome;
  std::string tmp;
  std::string newHome;
  std::string usersFile;
  std::vector<std::string> names;
};

std::string NowIso() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The run lock, CONTROL/ZVMIG.LCK: an open-file-description write lock on the whole file for as
// long as the command runs; its text names the holder for the refusal of the next one.
class RunLockHold {
 public:
  ~RunLockHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  // 0 held, 2 held by another run (*error the refusal), 1 cannot be taken.
  int Take(const std::string& path, const std::string& installation, std::string* error) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      *error = "cannot open the run lock " + path + ": " + std::strerror(errno);
      return 1;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
      if (errno != EAGAIN && errno != EACCES) {
        *error = "cannot take the run lock " + path + ": " + std::strerror(errno);
        return 1;
      }
      char text[256] = {};
      ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
      std::istringstream in(std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
      std::string pid, host, since;
      in >> pid >> host >> since;
      *error = "another migration of " + installation + " is running (pid " + pid + " on " + host +
               " since " + since + ")";
      return 2;
    }
    char name[256] = {};
    const std::string host = ::gethostname(name, sizeof name - 1) == 0 ? name : "?";
    const std::string text = std::to_string(::getpid()) + " " + host + " " + NowIso() + "\n";
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      *error = "cannot write the run lock " + path + ": " + std::strerror(errno);
      return 1;
    }
    return 0;
  }

 private:
  int fd_ = -1;
};

// A user's latest attempt in the journal, and whether it has been undone since.
struct Found {
  bool any = false;
  bool undone = false;
  Attempt attempt;
};

// Reads the journal's lines; a line that is not a whole JSON object (the last one cut short by
// a crash) is passed over.
std::vector<nlohmann::json> ReadJournal(const std::string& path, bool* readable) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path, std::ios::binary);
  *readable = in.good() || errno == ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains("event") && j["event"].is_string()) {
      lines.push_back(std::move(j));
    }
  }
  return lines;
}

std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The latest start line of oldName (and newName when not empty, newHome when not empty), the
// end line that follows it, and an undo line after both.
Found LatestAttempt(const std::vector<nlohmann::json>& journal, const std::string& oldName,
                    const std::string& newName, const std::string& newHome) {
  Found f;
  for (const nlohmann::json& j : journal) {
    const std::string event = Text(j, "event");
    const std::string o = Text(j, "old"), n = Text(j, "new");
    if (!SameName(o, oldName) || (!newName.empty() && !SameName(n, newName))) continue;
    if (event == "start") {
      if (!newHome.empty() && !SameName(Text(j, "newHome"), newHome)) continue;
      f = Found{};
      f.any = true;
      f.attempt.oldName = o;
      f.attempt.newName = n;
      f.attempt.newHome = Text(j, "newHome");
      if (j.contains("flag") && j["flag"].is_number_unsigned()) {
        f.attempt.flag = static_cast<uint16_t>(j["flag"].get<uint64_t>());
      }
      if (j.contains("attributes") && j["attributes"].is_object()) {
        for (const auto& [name, value] : j["attributes"].items()) {
          if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFF) {
            f.attempt.attributes[name] = static_cast<uint16_t>(value.get<uint64_t>());
          }
        }
      }
    } else if (!f.any || !SameName(n, f.attempt.newName)) {
      continue;
    } else if (event == "end" && !f.attempt.ended && !f.undone) {
      f.attempt.ended = true;
      if (j.contains("handles") && j["handles"].is_array()) {
        for (const auto& h : j["handles"]) {
          if (h.is_number_unsigned() && h.get<uint64_t>() <= 0xFFFF) {
            f.attempt.handles.push_back(static_cast<uint16_t>(h.get<uint64_t>()));
          }
        }
      }
    } else if (event == "undo") {
      f.undone = true;
    }
  }
  return f;
}

// Appends one line in one write and makes it durable. A last line cut short by a crash is
// ended first, so that the new line stands whole on a line of its own.
bool AppendDurably(const std::string& path, std::string line, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open the journal " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  char lastByte = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &lastByte, 1, st.st_size - 1) == 1 &&
      lastByte != '\n') {
    line.insert(0, "\n");
  }
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  if (!ok) *error = "cannot write the journal " + path + ": " + std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    *error = "cannot write the journal " + path + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

int RunUndo(const UndoOptions& o) {
  std::string why;
  if (!CheckHomeForm("--old-home", o.oldHome, &why) || !CheckHomeForm("--tmp", o.tmp, &why) ||
      (!o.newHome.empty() && !CheckHomeForm("--new-home", o.newHome, &why))) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return kUsageError;
  }
  std::vector<UserPair> users;
  if (!o.usersFile.empty()) {
    if (!o.names.empty()) {
      std::cerr << "zvmig: " << kName << ": give --users or user names, not both\n";
      return kUsageError;
    }
    std::ifstream in(o.usersFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      std::cerr << "zvmig: " << kName << ": " << o.usersFile << ": cannot be read\n";
      return kUsageError;
    }
    if (!ParseUsersText(text.str(), &users, &why)) {
      std::cerr << "zvmig: " << kName << ": " << o.usersFile << ":" << why << "\n";
      return kUsageError;
    }
  } else {
    for (const std::string& n : o.names) users.push_back({n, "", 0});
  }
  if (users.empty()) {
    std::cerr << "zvmig: " << kName << ": no users given (--users FILE or USER...)\n";
    return kUsageError;
  }
  for (const UserPair& u : users) {
    if (!CheckUserName(u.oldName, &why)) {
      std::cerr << "zvmig: " << kName << ": user " << u.oldName << ": " << why << "\n";
      return kUsageError;
    }
  }

  std::string configError;
  std::unique_ptr<Platform> platform = MakePlatformFromEnvironment(&configError);
  if (!configError.empty()) {
    std::cerr << "zvmig: " << kName << ": " << configError << "\n";
    return kUsageError;
  }
  const std::string installation = o.server + "/" + o.tmp;
  std::string control;
  struct stat st;
  if (!HostPathOf(platform->fs.get(), installation + "/CONTROL", &control) ||
      ::stat(control.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::cerr << "zvmig: " << kName << ": --tmp: " << installation
              << "/CONTROL is not there: no migration to undo\n";
    return kUsageError;
  }

  RunLockHold lock;
  int held = lock.Take(control + "/ZVMIG.LCK", installation, &why);
  if (held != 0) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return held == 2 ? kUsageError : 1;
  }

  const std::string journalPath = control + "/ZVMIG.JNL";
  bool readable = true;
  const std::vector<nlohmann::json> journal = ReadJournal(journalPath, &readable);
  if (!readable) {
    std::cerr << "zvmig: " << kName << ": cannot read the journal " << journalPath << "\n";
    return 1;
  }
  // Every user is looked up before anything is undone: a name the journal does not know is a
  // mistake in the command, and nothing is changed for it.
  std::vector<Found> found;
  for (const UserPair& u : users) {
    found.push_back(LatestAttempt(journal, u.oldName, u.newName, o.newHome));
    if (!found.back().any) {
      std::cerr << "zvmig: " << kName << ": " << u.oldName
                << (u.newName.empty() ? "" : " -> " + u.newName)
                << ": no migration of it in the journal\n";
      return kUsageError;
    }
  }

  const UndoPlace place{o.server, o.oldHome, o.tmp};
  int exit = 0;
  for (const Found& f : found) {
    const Attempt& a = f.attempt;
    const std::string who = a.oldName + " -> " + a.newName;
    if (f.undone) {
      std::cout << who << ": undone already\n";
      continue;
    }
    std::vector<uint16_t> given;
    std::string error;
    const bool ok = UndoAttempt(platform.get(), place, a, &given, &error);
    nlohmann::ordered_json line = {{"event", "undo"},
                                   {"time", NowIso()},
                                   {"old", a.oldName},
                                   {"new", a.newName},
                                   {"handles", given}};
    std::string appendError;
    if (!AppendDurably(journalPath, line.dump() + "\n", &appendError)) {
      std::cerr << "zvmig: " << kName << ": " << who << ": " << appendError << "\n";
      exit = 1;
    }
    if (!ok) {
      std::cerr << "zvmig: " << kName << ": " << who << ": " << error << "\n";
      exit = 1;
    }
    std::cout << who << ": undone" << (a.ended ? "" : " (its run was cut short)") << ", "
              << given.size() << " event handles given back\n";
  }
  std::vector<uint16_t> unknown;
  if (HandlesWithoutRegistration(platform.get(), place, &unknown, &why)) {
    if (!unknown.empty()) {
      std::cout << unknown.size()
                << " event handles in use in FAX.SEQ have no registration and were kept"
                   " (taken by a run that stopped before registering them, or the"
                   " installation's own)\n";
    }
  } else {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    exit = 1;
  }
  return exit;
}

std::function<int()> SetupUndo(Command& sub, const GlobalOptions&) {
  auto o = std::make_shared<UndoOptions>();
  sub.add_option("--server", o->server, "file server holding both installations")->required();
  sub.add_option("--old-home", o->oldHome, "old installation, VOLUME:dir")->required();
  sub.add_option("--tmp", o->tmp, "where the new installation is built, VOLUME:dir")->required();
  sub.add_option("--new-home", o->newHome,
                 "undo only attempts made for this home of the new installation");
  sub.add_option("--users", o->usersFile, "file of OLD NEW pairs, one a line, as migrate takes")
      ->type_name("FILE");
  sub.add_option("USER", o->names, "old user names (directories under USER of the old one)");
  sub.footer(
      "For each user, the latest attempt the journal (CONTROL/ZVMIG.JNL of --tmp) records is "
      "undone: the destination folder is removed, its event handles are given back (bits "
      "cleared in FAX.SEQ, registrations withdrawn) and the old files' attributes are put back; "
      "an undo line is added to the journal. The run lock CONTROL/ZVMIG.LCK is held throughout. "
      "Exit 0 when everything was undone, 1 when something could not be, 2 on a usage error (a "
      "user the journal does not know, another run holding the lock).");
  return [o] { return RunUndo(*o); };
}

}  // namespace

ZVMIG_COMMAND({kName, "undo users' latest migration attempts (destination, handles, attributes)",
               SetupUndo, true});

}  // namespace zvmig::cli
