// `zvmig undo --server S --old-home H --tmp T [--new-home N] (--users FILE | USER...)`: gives
// back what the latest attempt at each user's migration took (its destination folder, its
// event handles and their registrations, the attributes it changed in the old installation),
// as the journal of the new installation knows it, and records the undo in the journal. The
// run lock is held for the whole command, so no migration runs meanwhile.
#include <sys/stat.h>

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
#include "tools/zvmig/journal.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/run_lock.h"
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

  RunLock lock;
  int held = TakeRunLock(&lock, control, installation, &why);
  if (held != 0) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return held;
  }

  // A journal that is not there knows no user; it is not made for a command that is refused.
  Journal journal;
  const std::string journalPath = control + "/ZVMIG.JNL";
  const bool hasJournal = ::stat(journalPath.c_str(), &st) == 0;
  // An undo line is made durable only after what the undo removed.
  if (hasJournal &&
      (!journal.Open(journalPath, &why) || !journal.SyncsFilesBelow(control + "/..", &why))) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return 1;
  }
  // Every user is looked up before anything is undone: a name the journal does not know is a
  // mistake in the command, and nothing is changed for it.
  std::vector<FoundAttempt> found;
  for (const UserPair& u : users) {
    found.push_back(LatestAttempt(journal.lines(), u.oldName, u.newName, o.newHome));
    if (!found.back().any) {
      std::cerr << "zvmig: " << kName << ": " << u.oldName
                << (u.newName.empty() ? "" : " -> " + u.newName)
                << ": no migration of it in the journal\n";
      return kUsageError;
    }
  }

  const UndoPlace place{o.server, o.oldHome, o.tmp};
  int exit = 0;
  for (const FoundAttempt& f : found) {
    const Attempt& a = f.attempt;
    const std::string who = a.oldName + " -> " + a.newName;
    if (f.undone) {
      std::cout << who << ": undone already\n";
      continue;
    }
    std::vector<uint16_t> given;
    std::string error;
    const bool ok = UndoAttempt(platform.get(), place, a, &given, &error);
    // Recorded (and synced) before the next user: what was given back is recorded even when
    // some part could not be undone.
    std::string appendError;
    if (!journal.Append(
            {{"event", "undo"}, {"old", a.oldName}, {"new", a.newName}, {"handles", given}},
            &appendError)) {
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
