// zvmig migrate: every user of the old installation, each migrated by ZVMIGRATEUSERSTUFF in a
// fresh load of the library. The library keeps once-per-load state (the lists are migrated
// only for the first user of a load, the log header is written once, ...), so every user runs
// in a child process of its own that loads the library after the fork; the parent never loads
// it. --jobs J keeps J children running; the event-handle file's exclusive open keeps their
// allocations apart.
//
// Each child has a pipe of its own to the parent. The child names it to the library as the
// problem channel (ZVMIG_PROBLEM_FD_ENV) before it loads it, so every failure entry and every
// file passed over that its load meets arrives on that pipe, and only there: entries of users
// that run at once interleave in FAXINST.LOG but never on a pipe, since a child migrates one
// user with one load. The child's own status record ends the stream. What a user produced
// (files, bytes, documents) the parent reads from the user's destination tree once the child
// is done: every regular file there written since the child started.
//
// SIGINT, SIGTERM and SIGHUP start no further user; the running ones finish (a second signal
// ends them) and the summary and the report say who finished, who was cut short and who was
// not started. The children run in a process group of their own, so a terminal's Ctrl-C
// reaches the parent only. A closed standard output is ignored (SIGPIPE is).
//
// This file holds the command's flow: its options, their checks, the users, the run lock and
// the plan of each user; migrate_run.h says where the rest is.
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/dry_run.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/migrate_run.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"
#include "tools/zvmig/migration_runs.h"

namespace zvmig::cli::migrate {
namespace {

constexpr int kUsageError = 2;
// newUserDir holds "/" and the new name in 20 bytes.
constexpr size_t kMaxNewUserName = 18;
// Every path the library builds from the context lives in a 128-byte buffer.
constexpr size_t kMaxLibraryPath = 127;
constexpr int kMaxJobs = 256;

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

  // The children are forked by a process made now, while this one is small: the users' names
  // and results that this one holds from here on would make every fork cost more with every
  // user of the run. Should it not start, this process forks them itself.
  ForkServer forks;
  std::string forksError;
  if (!o.dryRun) forks.Start(ChildBody(platform->fs.get(), ctx, o, flag), &forksError);

  std::vector<UserPair> users;
  std::vector<PassedFolder> passedFolders;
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
  } else if (!ListUsers(platform->fs.get(), o, &users, &passedFolders, &why)) {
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

  if (o.dryRun) {
    DryRunRequest request{&o, flag, std::move(users), {}, o.redo, o.usersFile, o.report, o.jobs};
    for (const auto& f : passedFolders) request.foldersNotMigrated.emplace_back(f.name, f.reason);
    return RunDryRun(*platform, request);
  }

  // One run at a time; what earlier runs did decides, user by user, what this one does.
  MigrationRun run;
  int refusal = 0;
  if (!run.Begin(platform.get(), o, &why, &refusal)) {
    std::cerr << "zvmig: migrate: " << why << "\n";
    return refusal;
  }
  RedoSet redo = MakeRedoSet(o.redo);
  for (const auto& u : users) {
    UserPlan plan = PlanUser(run.histories(), u.oldName, u.newName, flag, o.newHome, redo, false);
    if (plan.kind == UserPlan::kOtherName) {
      std::cerr << "zvmig: migrate: " << u.oldName << " is migrated already as " << plan.since
                << "; use --redo " << u.oldName << " to migrate it as " << u.newName << "\n";
      return kUsageError;
    }
  }

  // Every child holds the run lock as the parent does (see MigrationRun::CloseInChild).
  if (forks.running() && !forks.Share(run.LockDescriptor())) forks.Stop();

  Migration m(o, flag, std::move(users), std::move(passedFolders), std::move(platform),
              std::move(ctx), &run, &forks);
  return m.Run();
}

std::function<int()> SetupMigrate(Command& sub, const GlobalOptions&) {
  auto o = std::make_shared<Options>();
  AddMigrationOptions(sub, o.get());
  sub.add_option("--users", o->usersFile,
                 "pairs OLD NEW, one a line (blank lines and # lines skipped); default: every "
                 "directory under USER of the old installation")
      ->type_name("FILE");
  sub.add_option("--jobs", o->jobs, "users migrated at once (default 1)")->type_name("J");
  sub.add_option("--report", o->report, "also write the summary as JSON to FILE")
      ->type_name("FILE");
  sub.add_option("--redo", o->redo,
                 "undo the last attempt of USER and migrate it again, even when it is migrated "
                 "(repeatable; all: every user)")
      ->type_name("USER");
  sub.add_option("--user-timeout", o->userTimeout,
                 "end a user's migration that runs longer than SECONDS and count it as failed; "
                 "0: no limit (default 3600)")
      ->type_name("SECONDS");
  sub.add_flag("-n,--dry-run", o->dryRun,
               "write nothing anywhere: print what the run would do for each user (files to "
               "copy, rewrite and convert, documents, bytes, event handles, files passed over), "
               "what it needs (space, free event handles), whom the journal would skip or redo, "
               "and every problem it would meet; exit 0 when the run would be clean, 1 otherwise");
  sub.footer(
      "Each user is migrated by ZVMIGRATEUSERSTUFF in a fresh load of the library, in a process "
      "of its own. A user that returns -9 (disk full) stops the run: no further user is "
      "started. SIGINT, SIGTERM and SIGHUP start no further user and let the running ones finish "
      "(a second signal ends them). Exit 0 when every user returned 0 and logged no problem, 1 "
      "otherwise, 2 on a usage error, 128 + the signal's number when interrupted (130 SIGINT, "
      "143 SIGTERM, 129 SIGHUP).");
  return [o] { return RunMigrate(*o); };
}

}  // namespace

ZVMIG_COMMAND({"migrate", "migrate every user of the old installation, each in a fresh load",
               SetupMigrate, true});

}  // namespace zvmig::cli::migrate
