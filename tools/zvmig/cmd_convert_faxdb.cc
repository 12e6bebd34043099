// `zvmig convert-faxdb --cid C --old-nds O --new-nds N --fax-id F --fax-name NAME
// [--sup-user U] [--rep-flag R] SRC DST [SRC DST ...]`: converts fax directory databases
// (.EMA and fax.ird) so that every entry names its user by the new mail directory identifier.
// All pairs are converted in one load of the library, one call of ZVCONVERTFAXDB each, as the
// installation program did: the fax server's own identifiers are looked up once, on the first
// accepted file, and a full disk stops the files after it.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/zvmig/command.h"
#include "tools/zvmig/directory_server.h"
#include "tools/zvmig/installation_checks.h"
#include "tools/zvmig/library.h"
#include "tools/zvmig/problem_channel.h"

namespace zvmig::cli {

namespace {

constexpr char kName[] = "convert-faxdb";
constexpr int kUsageError = 2;

struct ConvertFaxDbOptions {
  uint16_t cid = 0;
  uint32_t oldNds = 0;
  uint32_t newNds = 0;
  uint32_t faxId = 0;
  std::string faxName;
  std::string supUser;
  uint16_t repFlag = 0;
  std::vector<std::string> files;
};

int RunConvertFaxDb(const ConvertFaxDbOptions& o) {
  if (o.files.size() % 2 != 0) {
    std::cerr << "zvmig: " << kName << ": SRC and DST come in pairs; " << o.files.back()
              << " has no DST\n";
    return kUsageError;
  }
  std::vector<uint8_t> record;
  std::string error;
  if (!BuildConversionRecord(o.faxId, o.newNds, o.faxName, o.supUser, o.repFlag, &record, &error)) {
    std::cerr << "zvmig: " << kName << ": " << error << "\n";
    return kUsageError;
  }
  // A source that is not there is refused before the library runs, rather than reported as
  // one more failed file after the others were converted.
  std::unique_ptr<Platform> platform = LoadPlatform(&error);
  for (size_t i = 0; platform != nullptr && i < o.files.size(); i += 2) {
    if (!CheckSourceFile(*platform, "SRC", o.files[i], &error)) platform.reset();
  }
  if (platform == nullptr) {
    std::cerr << "zvmig: " << kName << ": " << error << "\n";
    return kUsageError;
  }
  platform.reset();  // the library builds its own from the same configuration
  if (int rc = CheckDirectoryServer(kName); rc != 0) return rc;
  // Every problem the library logs for a file comes back through the channel, so a file that
  // converts with entries left out is not reported as done.
  InProcessChannel channel;
  if (!channel.Open(&error)) {
    std::cerr << "zvmig: " << kName << ": " << error << "\n";
    return 1;
  }
  Library lib;
  if (!LoadLibrary(&lib, &error)) {
    std::cerr << "zvmig: " << kName << ": " << error << "\n";
    return 1;
  }
  channel.Drain();  // start-up's own entries are no file's
  int failures = 0;
  int withProblems = 0;
  for (size_t i = 0; i < o.files.size(); i += 2) {
    const std::string& src = o.files[i];
    const std::string& dst = o.files[i + 1];
    int16_t status = lib.convertFaxDb(src.c_str(), dst.c_str(), o.cid, o.oldNds, record.data());
    ProblemTally tally = channel.Drain();
    std::cout << src << " -> " << dst << ": ";
    if (status != 0) {
      ++failures;
      std::cout << "failed\n";
      ReportStatus(kName, status);
    } else {
      if (!tally.failures.empty()) ++withProblems;
      if (tally.kept >= 0) {
        std::cout << "kept " << tally.kept << " of " << tally.kept + tally.leftOut << " entries";
        if (tally.leftOut > 0) std::cout << ", " << tally.leftOut << " left out";
      } else {
        std::cout << "done";
      }
      if (!tally.failures.empty()) {
        std::cout << (tally.kept >= 0 ? ": " : ", ") << tally.failures.size() << " problem"
                  << (tally.failures.size() == 1 ? "" : "s") << ", see FAXINST.LOG";
      }
      std::cout << "\n";
    }
    for (const auto& f : tally.failures) {
      std::cerr << "zvmig: " << kName << ": " << src << ": " << FirstLine(f) << "\n";
    }
  }
  const size_t files = o.files.size() / 2;
  std::cout << (files - static_cast<size_t>(failures)) << " of " << files << " file(s) converted";
  if (withProblems > 0) std::cout << ", " << withProblems << " with problems";
  std::cout << "; FAXINST.LOG in the Windows directory has the details\n";
  return failures == 0 && withProblems == 0 ? 0 : 1;
}

std::function<int()> SetupConvertFaxDb(Command& sub, const GlobalOptions&) {
  auto o = std::make_shared<ConvertFaxDbOptions>();
  AddNumberOption(sub, "--cid", &o->cid, "NetWare connection handle of the file server")
      ->required();
  AddNumberOption(sub, "--old-nds", &o->oldNds,
                  "directory-services id of the old installation (0xFFFFFFFF: none)")
      ->required();
  AddNumberOption(sub, "--new-nds", &o->newNds,
                  "directory-services id of the new installation (0xFFFFFFFF: copy unchanged)")
      ->required();
  AddNumberOption(sub, "--fax-id", &o->faxId,
                  "object id of the fax server's account in the new directory")
      ->required();
  sub.add_option("--fax-name", o->faxName, "name of the fax server's account in the old directory")
      ->required();
  sub.add_option("--sup-user", o->supUser, "directory name of the supervisor user (default \"\")");
  AddNumberOption(sub, "--rep-flag", &o->repFlag,
                  "supervisor entry of .EMA files: 0 none, 1 complete it, 2 append it");
  sub.add_option("SRC DST", o->files, "source and destination paths, in pairs")
      ->required()
      ->expected(2, -1);
  return [o] { return RunConvertFaxDb(*o); };
}

}  // namespace

ZVMIG_COMMAND({kName, "convert fax directory databases (.EMA, fax.ird) to new identifiers",
               SetupConvertFaxDb, true});

}  // namespace zvmig::cli
