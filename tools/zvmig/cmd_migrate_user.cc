// `zvmig migrate-user --server S --old-home H --tmp T --new-home N [--cas V] [--flag F] SRC DST`:
// migrates one user with ZVMIGRATEUSERSTUFF. As the installation program did, the host first
// creates the user's destination directory (and the USER level above it), which the library
// expects to exist; the library creates only the subdirectories below it.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"
#include "tools/zvmig/migration_runs.h"
#include "tools/zvmig/problem_channel.h"

namespace zvmig::cli {

namespace {

constexpr char kName[] = "migrate-user";
constexpr int kUsageError = 2;

struct MigrateUserOptions : MigrationOptions {
  std::string src;
  std::string dst;
  bool redo = false;
};

int RunMigrateUser(const MigrateUserOptions& o) {
  std::string why;
  uint16_t flag = 0;
  if (!ParseMigrateFlag(o.flag, &flag, &why)) {
    std::cerr << "zvmig: " << kName << ": --flag: " << why << "\n";
    return kUsageError;
  }
  std::vector<uint8_t> ctx;
  if (!BuildMigrationContext(o.server, o.oldHome, o.tmp, o.newHome, &ctx, &why)) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return kUsageError;
  }
  std::string configError;
  std::unique_ptr<Platform> platform = MakePlatformFromEnvironment(&configError);
  if (!configError.empty()) {
    std::cerr << "zvmig: " << kName << ": " << configError << "\n";
    return kUsageError;
  }
  // The same checks as a --users line of migrate: the names are DOS names and the old user's
  // folder is there, so nothing is made for a user that cannot be migrated.
  if (!CheckMigrationSetup(*platform, o, flag, &why) ||
      !CheckUsers(*platform, o, {UserPair{o.src, o.dst, 0}}, &why)) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return kUsageError;
  }
  std::string dest = DestinationDir(o.server, o.oldHome, o.tmp, o.src, o.dst);
  const std::string who = o.src + " -> " + o.dst;

  // One run at a time, and the journal decides as it does for migrate.
  MigrationRun run;
  int refusal = 0;
  if (!run.Begin(platform.get(), o, &why, &refusal)) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return refusal;
  }
  std::string destHost;
  if (!platform->fs->HostPath(dest.c_str(), &destHost)) destHost.clear();
  RedoSet redo;
  redo.all = o.redo;
  UserPlan plan =
      PlanUser(run.histories(), o.src, o.dst, flag, o.newHome, redo, FolderHoldsFiles(destHost));
  switch (plan.kind) {
    case UserPlan::kSkip:
      std::cout << who << ": migrated on " << plan.since << "; skipped\n";
      return 0;
    case UserPlan::kOtherName:
      std::cerr << "zvmig: " << kName << ": " << o.src << " is migrated already as " << plan.since
                << "; use --redo to migrate it as " << o.dst << "\n";
      return kUsageError;
    case UserPlan::kOccupied:
      std::cerr << "zvmig: " << kName << ": " << who << ": not started: " << dest
                << " holds files that no migration run recorded; use --redo to replace it\n";
      return 1;
    case UserPlan::kRedo:
      std::cout << who << ": redone (" << plan.why << "): its last attempt is undone first\n";
      if (!run.Undo(platform.get(), o, plan.attempt, &why)) {
        std::cerr << "zvmig: " << kName << ": " << who
                  << ": its last attempt could not be undone: " << why << "\n";
        return 1;
      }
      break;
    case UserPlan::kMigrate:
      break;
  }
  if (!MakeDestination(platform->fs.get(), dest, &why)) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return 1;
  }
  if (!platform->fs->HostPath(dest.c_str(), &destHost)) destHost.clear();
  if (!run.Started(
          o.src, o.dst, flag, o.newHome,
          AttributesToKeep(platform->fs.get(), o.server + "/" + o.oldHome + "/USER/" + o.src, flag),
          &why)) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    return 1;
  }
  platform.reset();  // the library builds its own from the same configuration

  InProcessChannel channel;
  Library lib;
  if (!channel.Open(&why) || !LoadLibrary(&lib, &why)) {
    std::cerr << "zvmig: " << kName << ": " << why << "\n";
    // The start line stays without an end: the next run undoes what it may have left.
    return 1;
  }
  int16_t status = lib.migrateUserStuff(o.cas, ctx.data(), o.src.c_str(), o.dst.c_str(), flag);
  ProblemTally tally = channel.Drain();
  {
    uint64_t files = 0, bytes = 0;
    DestinationTotals(destHost, &files, &bytes);
    if (!run.Ended(o.src, o.dst, flag, o.newHome, status, tally.failures.size(), tally.handles,
                   files, bytes, &why) ||
        !run.Sync(&why)) {
      std::cerr << "zvmig: " << kName << ": " << why << "\n";
      return 1;
    }
  }
  for (const auto& [reason, paths] : tally.passedOver) {
    for (const auto& path : paths) std::cout << "passed over (" << reason << "): " << path << "\n";
  }
  for (const auto& f : tally.failures) {
    std::cerr << "zvmig: " << kName << ": " << who << ": " << FirstLine(f) << "\n";
  }
  if (status != 0) {
    std::cerr << "zvmig: " << kName << ": " << who << ": status " << status << " ("
              << StatusMeaning(status) << ")\n";
    return 1;
  }
  if (!tally.failures.empty()) {
    std::cout << o.src << " -> " << dest << ": status 0, " << tally.failures.size()
              << " problems, see FAXINST.LOG\n";
    return 1;
  }
  std::cout << o.src << " -> " << dest << ": status 0\n";
  return 0;
}

std::function<int()> SetupMigrateUser(Command& sub, const GlobalOptions&) {
  auto o = std::make_shared<MigrateUserOptions>();
  AddMigrationOptions(sub, o.get());
  sub.add_option("SRC", o->src, "the user's directory name under USER of the old installation")
      ->required();
  sub.add_option("DST", o->dst, "the user's directory name under USER of the new one")->required();
  sub.add_flag("--redo", o->redo,
               "undo the user's last attempt and migrate it again, even when it is migrated");
  sub.footer(
      "The destination directory (TMP, the rest of OLD_HOME below its first directory, USER, "
      "DST) is created first. Exit 0 when the library returned 0 and logged no problem, 1 "
      "otherwise, 2 on a usage error (a home not in VOLUME:dir form, a missing old home or "
      "user, a --tmp without what --flag needs). FAXINST.LOG in the Windows directory says what "
      "was done.");
  return [o] { return RunMigrateUser(*o); };
}

}  // namespace

ZVMIG_COMMAND({kName, "migrate one user's fax data (ZVMIGRATEUSERSTUFF)", SetupMigrateUser, true});

}  // namespace zvmig::cli
