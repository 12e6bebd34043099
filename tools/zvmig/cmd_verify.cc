// zvmig verify: checks a migrated installation against the old one, user by user, and says
// for each user "ok" or its problems (the file and what is wrong), then a summary. Nothing is
// written to either installation. Exit 0 when no problem was found (warnings do not count), 1
// when one was, 2 on a usage error.
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/zvmig/command.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/migrate_run.h"
#include "tools/zvmig/migrate_users_file.h"
#include "tools/zvmig/migration_options.h"
#include "tools/zvmig/verify_installation.h"

namespace zvmig::cli {
namespace {

constexpr int kUsageError = 2;

// Extends MigrationOptions, so one object is filled by AddMigrationOptions, handed to
// VerifyInstallation, and copied into migrate::Options when the users are listed.
struct VerifyOptions : MigrationOptions {
  std::string usersFile;
  bool json = false;
  std::string report;
};

// A user who keeps the name is shown once; a renamed one, say U1 to U2, is shown as "U1 -> U2".
std::string UserLabel(const UserPair& u) {
  return u.oldName == u.newName ? u.oldName : u.oldName + " -> " + u.newName;
}

// Takes the verdict for the findings and its JSON form for the totals, so the last line shows the
// same numbers as the JSON output. The const lookups do not add missing keys: VerdictJson has to
// supply "summary" and the five counts read here.
void PrintText(const InstallationVerdict& v, const nlohmann::json& j, std::ostream& out) {
  for (const UserVerdict& u : v.users) {
    out << UserLabel(u.pair) << ": ";
    if (u.problems.empty()) {
      out << "ok (" << u.files << " files, " << u.documents << " documents, " << u.handles
          << " event handles)\n";
    } else {
      out << u.problems.size() << (u.problems.size() == 1 ? " problem" : " problems") << "\n";
      for (const VerifyFinding& f : u.problems) out << "  " << f.file << ": " << f.what << "\n";
    }
    // Outside the if above, so a user reported as "ok" can still have warnings listed below.
    for (const VerifyFinding& f : u.warnings) {
      out << "  warning: " << f.file << ": " << f.what << "\n";
    }
  }
  for (const VerifyFinding& f : v.warnings) out << "warning: " << f.file << ": " << f.what << "\n";
  const nlohmann::json& s = j["summary"];
  out << "verify: " << s["users"].get<size_t>() << " users, " << s["ok"].get<size_t>() << " ok, "
      << s["withProblems"].get<size_t>() << " with problems; " << s["problems"].get<size_t>()
      << " problems, " << s["warnings"].get<size_t>() << " warnings\n";
}

// Checks the options first, then loads the platform, settles the users, verifies, prints and last
// writes the report. Bad options, a platform that does not load and a bad users file return 2; a
// failed listing, a problem found or a report that cannot be written return 1.
int RunVerify(const VerifyOptions& o) {
  std::string why;
  uint16_t flag = 0;
  if (!ParseMigrateFlag(o.flag, &flag, &why)) {
    std::cerr << "zvmig: verify: --flag: " << why << "\n";
    return kUsageError;
  }
  // These checks run before the platform is loaded. The chain stops at the first one that fails,
  // so why holds that one's message.
  if (!CheckHomeForm("--old-home", o.oldHome, &why) || !CheckHomeForm("--tmp", o.tmp, &why) ||
      !CheckHomeForm("--new-home", o.newHome, &why) ||
      !CheckReportPath("--report", o.report, &why)) {
    std::cerr << "zvmig: verify: " << why << "\n";
    return kUsageError;
  }
  std::unique_ptr<Platform> platform = LoadPlatform(&why);
  if (!platform) {
    std::cerr << "zvmig: verify: " << why << "\n";
    return kUsageError;
  }
  std::vector<UserPair> users;
  if (!o.usersFile.empty()) {
    // Opened directly as a host file, not through platform->fs as the installation's folders are.
    std::ifstream in(o.usersFile);
    if (!in) {
      std::cerr << "zvmig: verify: cannot read " << o.usersFile << "\n";
      return kUsageError;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseUsersText(text.str(), &users, &why)) {
      std::cerr << "zvmig: verify: " << o.usersFile << ":" << why << "\n";
      return kUsageError;
    }
    // A file that parses but names nobody is refused, so an empty list does not reach the
    // verification.
    if (users.empty()) {
      std::cerr << "zvmig: verify: " << o.usersFile << ": no users\n";
      return kUsageError;
    }
  } else {
    // The users a migrate without --users takes.
    migrate::Options listed;
    // Assigns the MigrationOptions part alone; the fields migrate::Options adds keep their
    // defaults, as in a run where they were not given.
    static_cast<MigrationOptions&>(listed) = o;
    std::vector<migrate::PassedFolder> passed;
    if (!migrate::ListUsers(platform->fs.get(), listed, &users, &passed, &why)) {
      std::cerr << "zvmig: verify: " << why << "\n";
      return 1;
    }
  }

  const InstallationVerdict v = VerifyInstallation(*platform, o, flag, users);
  // Built even for text output, because PrintText takes its totals from it and the report may need
  // it too.
  const nlohmann::json j = VerdictJson(v);
  if (o.json) {
    std::cout << j.dump(2) << "\n";
  } else {
    PrintText(v, j, std::cout);
  }
  if (!o.report.empty()) {
    // Written after the findings are printed, so a report that fails does not hide them. A failed
    // open leaves the stream in a failed state, so the test after flush catches that as well as a
    // failed write, and the exit code is 1 even for a clean verdict.
    std::ofstream report(o.report, std::ios::trunc);
    report << j.dump(2) << "\n";
    if (!report.flush()) {
      std::cerr << "zvmig: verify: cannot write the report " << o.report << "\n";
      return 1;
    }
  }
  return v.clean() ? 0 : 1;
}

std::function<int()> SetupVerify(Command& sub, const GlobalOptions&) {
  // Shared because parsing fills these fields after this function has returned; the returned
  // action holds a copy of the pointer and keeps the options alive until it runs.
  auto o = std::make_shared<VerifyOptions>();
  AddMigrationOptions(sub, o.get());
  sub.add_option("--users", o->usersFile,
                 "pairs OLD NEW, one a line, as migrate took them; default: every directory "
                 "under USER of the old installation, under its own name")
      ->type_name("FILE");
  sub.add_flag("--json", o->json, "print the findings as JSON instead of text");
  sub.add_option("--report", o->report, "also write the findings as JSON to FILE")
      ->type_name("FILE");
  sub.footer(
      "Checks, user by user, that every file the migration takes from the old installation has "
      "its counterpart in the new one (copies equal byte for byte; INI files and tables equal but "
      "for their stored paths, none of which may still begin with the old home; routing, list "
      "and mail files decoded, their paths in the new home, their referenced, group and "
      "companion files present), that the document store holds every list entry's records and "
      "documents with true record and page counts, and that every converted routing and list "
      "file is registered once under an event handle set in FAX.SEQ and given to no other file. "
      "Handles set but registered for no file, and registrations of files that do not exist, "
      "are warnings. Nothing is written. Exit 0 when no problem was found, 1 otherwise, 2 on a "
      "usage error.");
  return [o] { return RunVerify(*o); };
}

}  // namespace

// Registers the command while static objects are initialized, before main reads the registry. The
// final true sets needsConfig, since RunVerify loads the platform.
ZVMIG_COMMAND({"verify", "check a migrated installation against the old one, user by user",
               SetupVerify, true});

}  // namespace zvmig::cli
