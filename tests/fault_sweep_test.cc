// Fault-injection sweep: every scenario runs once clean, to learn its file system calls,
// server-side copies and memory requests; then once per call with that call failing. After
// each run: every handle closed and every memory block released; no byte of the old
// installation changed and nothing written outside the destination; each injected failure
// reported once (or not at all where the library's contract makes that failure silent); the
// statuses the failure rules give; partial destinations removed where the copy, the document
// assembly and the driver configuration remove them; after a lack of space the continue flag
// cleared and later calls answering -9 without touching anything.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/library_state.h"
#include "tests/support/fault_injection.h"
#include "tests/support/host_records.h"
#include "tests/support/installation.h"
#include "tests/support/sweep_recorder.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The sample installation, written once per test program by the command and copied into every
// run's own folder.

// The folder is removed when the program ends; its name lives on the heap so that the exit
// handler still has it after static strings are gone.
const std::string& SampleMaster() {
  static const std::string* dir = [] {
    std::string tmpl = (fsys::temp_directory_path() / "zvmig-sweep-sample-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    auto* out = new std::string(tmpl + "/sample");
    std::string cmd = std::string(ZVMIG_BINARY_DIR) + "/bin/zvmig sample '" + *out + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot write the sample: %s\n", cmd.c_str());
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      fsys::remove_all(fsys::path(SampleMaster()).parent_path(), ec);
    });
    return out;
  }();
  return *dir;
}

constexpr const char* kOldTree = "servers/SRV/SYS/OLD";
constexpr const char* kLog = "c/WINDOWS/FAXINST.LOG";
constexpr const char* kCasRegistry = "cas-registry.txt";

std::vector<uint8_t> Context() {
  return HostContext("SRV", "SYS:OLD", "SYS:NEW", "SYS:FAX");
}

std::vector<uint8_t> ConversionRecord() {
  return HostConversionRecord(0x00C00001, 0x00000022, "ZENTRIVO.ACME", "ADMIN.ACME", 1);
}

// ---------------------------------------------------------------------------------------------
// Scenarios.

enum class Kind { kMigrate, kConvert, kRewrite, kDriver };

struct Scenario {
  const char* name;
  Kind kind;
  // Folders and files (relative to the installation root) the scenario may write.
  std::vector<std::string> destinations;
  // The host's own work before the library is called (not counted).
  std::function<void(const TestInstallation&)> prepare;
  // The entry calls; before each, boundary(i) is called so the run knows which call a file
  // system call belongs to.
  std::function<std::vector<int16_t>(const std::function<void()>& boundary)> run;
};

const std::vector<uint8_t>& Ctx() {
  static const std::vector<uint8_t> c = Context();
  return c;
}
const std::vector<uint8_t>& Rec() {
  static const std::vector<uint8_t> r = ConversionRecord();
  return r;
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> all = {
      {"migrate",
       Kind::kMigrate,
       {"servers/SRV/SYS/NEW/USER", "servers/SRV/SYS/NEW/CONTROL/FAX.SEQ"},
       [](const TestInstallation& inst) {
         // As the installation program does: the users' folders exist before the calls.
         for (const char* u : {"1", "JDOE", "ANN"})
           inst.MakeDirs("servers/SRV/SYS/NEW/USER/" + std::string(u));
       },
       [](const std::function<void()>& boundary) {
         std::vector<int16_t> st;
         // The list user first, so a full disk met there stops the two users after it.
         const char* users[][2] = {{"JOE", "JDOE"}, {"1", "1"}, {"ANN", "ANN"}};
         for (auto& u : users) {
           boundary();
           st.push_back(ZVMIGRATEUSERSTUFF(0, Ctx().data(), u[0], u[1], 15));
         }
         return st;
       }},
      {"ema",
       Kind::kConvert,
       {"servers/SRV/SYS/NEW/DB/OLDV2.EMA", "servers/SRV/SYS/NEW/DB/PUBLIC.EMA"},
       [](const TestInstallation&) {},
       [](const std::function<void()>& boundary) {
         std::vector<int16_t> st;
         for (const char* f : {"OLDV2.EMA", "PUBLIC.EMA"}) {
           boundary();
           st.push_back(ZVCONVERTFAXDB(("SRV/SYS:OLD/DB/" + std::string(f)).c_str(),
                                       ("SRV/SYS:NEW/DB/" + std::string(f)).c_str(), 1, 0x00000011,
                                       Rec().data()));
         }
         return st;
       }},
      {"ird",
       Kind::kConvert,
       {"servers/SRV/SYS/NEW/DB/OLDV2.IRD", "servers/SRV/SYS/NEW/DB/FAX.IRD"},
       [](const TestInstallation&) {},
       [](const std::function<void()>& boundary) {
         std::vector<int16_t> st;
         for (const char* f : {"OLDV2.IRD", "FAX.IRD"}) {
           boundary();
           st.push_back(ZVCONVERTFAXDB(("SRV/SYS:OLD/DB/" + std::string(f)).c_str(),
                                       ("SRV/SYS:NEW/DB/" + std::string(f)).c_str(), 1, 0x00000011,
                                       Rec().data()));
         }
         return st;
       }},
      {"drvcfg",
       Kind::kDriver,
       {"servers/SRV/SYS/NEW/CONTROL/FAXDRV.CFG"},
       [](const TestInstallation&) {},
       [](const std::function<void()>& boundary) {
         boundary();
         return std::vector<int16_t>{ZVUPDATEFAXDRVCFG("SRV/SYS:OLD/CONTROL/FAXDRV.CFG",
                                                       "SRV/SYS:NEW/CONTROL/FAXDRV.CFG",
                                                       "SRV/SYS:NEW/CONTROL/DRVCFG.MAP")};
       }},
      {"ini",
       Kind::kRewrite,
       {"servers/SRV/SYS/NEW/CLIENT/VODEZ.INI"},
       [](const TestInstallation& inst) { inst.MakeDirs("servers/SRV/SYS/NEW/CLIENT"); },
       [](const std::function<void()>& boundary) {
         boundary();
         return std::vector<int16_t>{ZVUPDATECLIENTFILE("SRV/SYS:OLD/USER/JOE/VODEZ.INI",
                                                        "SRV/SYS:NEW/CLIENT/VODEZ.INI", "SYS:OLD",
                                                        "SYS:FAX")};
       }},
      {"dbf",
       Kind::kRewrite,
       {"servers/SRV/SYS/NEW/CLIENT/KXADR.DBF"},
       [](const TestInstallation& inst) { inst.MakeDirs("servers/SRV/SYS/NEW/CLIENT"); },
       [](const std::function<void()>& boundary) {
         boundary();
         return std::vector<int16_t>{ZVUPDATECLIENTFILE("SRV/SYS:OLD/USER/JOE/KXADR.DBF",
                                                        "SRV/SYS:NEW/CLIENT/KXADR.DBF", "SYS:OLD",
                                                        "SYS:FAX")};
       }},
  };
  return all;
}

const Scenario& FindScenario(const std::string& name) {
  for (const auto& s : Scenarios()) {
    if (name == s.name) return s;
  }
  std::abort();
}

// ---------------------------------------------------------------------------------------------
// One run.

enum class Family { kFile, kCopy, kMemory };

struct Injection {
  Family family = Family::kFile;
  int first = 0;  // file system call, copy or memory request number; 0: a clean run
  int last = 0;   // file system calls only: both attempts of a path operation fail
  Fault fault = Fault::kENOSPC;
  FsOp op = FsOp::kOpen;
  FaultyNetWare::CopyFault copyFault = FaultyNetWare::CopyFault::kFail;
  bool sticky = false;  // memory: every request from the first on fails
};

struct RunResult {
  std::vector<int16_t> statuses;
  std::vector<int> boundaries;  // file system calls made before each entry call
  std::vector<SweepCall> calls;
  std::vector<SweepRequest> requests;
  std::vector<SweepEvent> events;
  std::map<int, std::string> openHandles;
  size_t blocksHeld = 0;
  int copies = 0;
  int memoryRequests = 0;
  int fired = 0;
  bool continueFlag = true;
  std::string log;  // LogLines of FAXINST.LOG
  TreeSnapshot before, after;
  // Set when the continue flag was found clear: what one more user migration and one more
  // conversion answered, and whether they touched anything.
  int16_t laterMigrate = 0, laterConvert = 0;
  size_t laterCalls = 0;
  bool laterChangedTree = false;
  std::map<std::string, bool> exists;  // host existence of paths named by failure reports
};

RunResult RunScenario(const Scenario& sc, const Injection& inj) {
  RunResult r;
  TestInstallation inst;
  CopyTree(SampleMaster(), inst.root());
  sc.prepare(inst);
  r.before = SnapshotTree(inst.root());
  inst.Load();
  SweepPlatform sp = InstallSweepLayers(State().logPath.c_str());
  switch (inj.family) {
    case Family::kFile:
      if (inj.first > 0) sp.fs->FailCalls(inj.first, inj.last, inj.fault, inj.op);
      break;
    case Family::kCopy:
      sp.faults.netware->Arm(inj.copyFault, inj.first);
      break;
    case Family::kMemory:
      sp.faults.windows->FailNth(inj.first, inj.sticky);
      break;
  }
  r.statuses = sc.run([&] { r.boundaries.push_back(static_cast<int>(sp.fs->calls().size())); });
  r.fired = inj.family == Family::kCopy     ? sp.faults.netware->fired()
            : inj.family == Family::kMemory ? sp.faults.windows->fired()
                                            : sp.faults.fs->fired();
  sp.fs->FailCalls(0, 0, Fault::kENOSPC, FsOp::kOpen);
  sp.faults.fs->Disarm();
  sp.faults.netware->Disarm();
  sp.faults.windows->Disarm();
  r.calls = sp.fs->calls();
  r.requests = sp.windows->requests();
  r.events = sp.fs->events();
  r.openHandles = sp.fs->openHandles();
  r.blocksHeld = sp.windows->blocksHeld();
  r.copies = sp.faults.netware->copies();
  r.memoryRequests = sp.faults.windows->requests();
  r.continueFlag = State().continueFlag;
  for (const auto& e : r.events) {
    if (e.kind != SweepEvent::kReported && e.kind != SweepEvent::kCreateFailedLogged) continue;
    std::string host;
    r.exists[e.path] = Sys().fs->HostPath(e.path.c_str(), &host) && fsys::exists(host);
  }
  r.after = SnapshotTree(inst.root());
  std::string logBytes = inst.Log();
  r.log = LogLines(logBytes);
  if (!r.continueFlag) {
    // A first user migration of the load still writes its header (the log is all it may
    // touch); after it nothing at all may happen.
    size_t callsBefore = sp.fs->calls().size();
    r.laterMigrate = ZVMIGRATEUSERSTUFF(0, Ctx().data(), "ANN", "ANN", 15);
    for (size_t i = callsBefore; i < sp.fs->calls().size(); ++i) {
      r.laterCalls += sp.fs->calls()[i].isLog ? 0 : 1;
    }
    std::string logAfterMigrate = inst.Log();
    callsBefore = sp.fs->calls().size();
    r.laterConvert = ZVCONVERTFAXDB("SRV/SYS:OLD/DB/FAX.IRD", "SRV/SYS:NEW/DB/FAX.IRD", 1,
                                    0x00000011, Rec().data());
    r.laterCalls += sp.fs->calls().size() - callsBefore;
    TreeSnapshot again = SnapshotTree(inst.root());
    r.laterChangedTree = again.size() != r.after.size() || inst.Log() != logAfterMigrate ||
                         (sc.kind == Kind::kMigrate && logAfterMigrate != logBytes);
    for (const auto& [path, entry] : again) {
      auto it = r.after.find(path);
      if (path == kLog) continue;
      if (it == r.after.end() || it->second.bytes != entry.bytes ||
          it->second.dosAttr != entry.dosAttr) {
        r.laterChangedTree = true;
      }
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Reading the log.

bool StartsWith(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool IsReportHead(const std::string& line) {
  return StartsWith(line, "Failed to open file ") || StartsWith(line, "Failed to read file ") ||
         StartsWith(line, "Failed to write file ") || StartsWith(line, "Failed I/O on file ");
}

// Any line that says something went wrong: file reports, memory, directories, documents that
// could not be made, event handles, outcome lines of conversions with a nonzero status.
bool IsFailureLine(const std::string& line) {
  for (const char* word : {"Failed", "failed", "Error", "Invalid", "Sorry", "Wrong", "too long"}) {
    if (line.find(word) != std::string::npos) return true;
  }
  return line.size() > 7 && line[0] == '[' && line.compare(line.size() - 6, 6, "] Copy") == 0 &&
         line != "[0] Copy";
}

int CountLines(const std::string& log, const std::string& exact) {
  int n = 0;
  for (const auto& l : Lines(log)) n += l == exact;
  return n;
}

// Failure lines of the run that the clean run does not have (as many times).
int CountNewFailureLines(const std::string& log, const std::string& cleanLog) {
  std::map<std::string, int> was;
  for (const auto& l : Lines(cleanLog)) was[l] += IsFailureLine(l);
  int n = 0;
  for (const auto& l : Lines(log)) {
    if (!IsFailureLine(l)) continue;
    if (was[l] > 0) {
      --was[l];
    } else {
      ++n;
    }
  }
  return n;
}

// The detail line a report of this fault carries.
std::string DetailOf(Fault f) {
  switch (f) {
    case Fault::kENOSPC:
    case Fault::kShortWrite:
      return "no free space.";
    case Fault::kEACCES:
      return "file is being used.";
    case Fault::kEMFILE:
      return "no more file handles.";
    case Fault::kENOENT:
      return "file not found.";
    case Fault::kShortRead:
      return "";
  }
  return "";
}

int DetailId(const std::string& detail) {
  if (detail == "no free space.") return 413;
  if (detail == "file not found.") return 418;
  if (detail == "file is locked.") return 419;
  if (detail == "file is being used.") return 420;
  if (detail == "no more file handles.") return 421;
  return 417;
}

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kENOSPC:
      return "ENOSPC";
    case Fault::kEACCES:
      return "EACCES";
    case Fault::kEMFILE:
      return "EMFILE";
    case Fault::kENOENT:
      return "ENOENT";
    case Fault::kShortRead:
      return "short read";
    case Fault::kShortWrite:
      return "short write";
  }
  return "?";
}

const char* OpName(FsOp op) {
  static const char* names[] = {"Open",          "Read",   "Write",   "Close",  "FindFirst",
                                "FindNext",      "Access", "MakeDir", "Remove", "SetAttributes",
                                "GetAttributes", "Seek",   "Length"};
  return names[static_cast<size_t>(op)];
}

// ---------------------------------------------------------------------------------------------
// The clean run of each scenario, once per test program.

const RunResult& Clean(const Scenario& sc) {
  static std::map<std::string, RunResult> cache;
  auto it = cache.find(sc.name);
  if (it == cache.end()) it = cache.emplace(sc.name, RunScenario(sc, Injection{})).first;
  return it->second;
}

bool Under(const std::string& path, const std::string& area) {
  return path == area || StartsWith(path, (area + "/").c_str());
}

bool InDestination(const Scenario& sc, const std::string& path) {
  for (const auto& d : sc.destinations) {
    if (Under(path, d)) return true;
  }
  return false;
}

// Whether a path operation has a second form the library retries it with.
bool HasSecondForm(const SweepCall& c) {
  switch (c.op) {
    case FsOp::kOpen:
    case FsOp::kFindFirst:
    case FsOp::kAccess:
    case FsOp::kMakeDir:
    case FsOp::kRemove:
    case FsOp::kSetAttributes: {
      std::string alt;
      return AltPathForm(c.path.c_str(), &alt);
    }
    default:
      return false;
  }
}

std::string Describe(const Scenario& sc, const Injection& inj, const RunResult& clean) {
  std::ostringstream o;
  o << sc.name << ": ";
  switch (inj.family) {
    case Family::kFile: {
      const SweepCall& c = clean.calls[static_cast<size_t>(inj.first - 1)];
      o << "file call " << inj.first;
      if (inj.last > inj.first) o << "+" << inj.last;
      o << " " << OpName(c.op) << "(" << c.path;
      if (c.op == FsOp::kOpen) o << ", 0x" << std::hex << c.oflag << std::dec;
      o << ") " << FaultName(inj.fault);
      break;
    }
    case Family::kCopy:
      o << "server copy " << inj.first
        << (inj.copyFault == FaultyNetWare::CopyFault::kFail ? " fails" : " short");
      break;
    case Family::kMemory: {
      o << "memory request " << inj.first << (inj.sticky ? " and all after" : "");
      const SweepRequest& q = clean.requests.at(static_cast<size_t>(inj.first - 1));
      int n = q.afterCall;
      while (n > 0 && clean.calls.at(static_cast<size_t>(n - 1)).isLog) --n;
      o << " (" << q.bytes << " bytes";
      if (n > 0) {
        const SweepCall& c = clean.calls.at(static_cast<size_t>(n - 1));
        o << ", after " << OpName(c.op) << "(" << c.path << ")";
      }
      o << ")";
    } break;
  }
  return o.str();
}

// ---------------------------------------------------------------------------------------------
// The checks of one faulty run against the clean run.

struct Checker {
  const Scenario& sc;
  const Injection& inj;
  const RunResult& clean;
  const RunResult& r;
  std::vector<std::string>* problems;
  std::string label;

  void Problem(const std::string& what) { problems->push_back(label + ": " + what); }

  void Everything() {
    Determinism();
    Resources();
    OldInstallationUnchanged();
    NothingOutsideDestination();
    Reports();
    ContinueFlag();
    Statuses();
    PartialFilesRemoved();
  }

  // Up to the injected call the run must have made the same calls as the clean run, or the
  // call numbers mean nothing.
  void Determinism() {
    if (inj.family != Family::kFile) return;
    for (int i = 0; i + 1 < inj.first; ++i) {
      const auto& a = clean.calls[static_cast<size_t>(i)];
      if (static_cast<size_t>(i) >= r.calls.size() || r.calls[static_cast<size_t>(i)].op != a.op ||
          r.calls[static_cast<size_t>(i)].path != a.path) {
        Problem("calls differ from the clean run at call " + std::to_string(i + 1));
        return;
      }
    }
    if (r.fired == 0) Problem("the fault never fired");
  }

  void Resources() {
    for (const auto& [fd, path] : r.openHandles) {
      Problem("handle " + std::to_string(fd) + " left open: " + path);
    }
    if (r.blocksHeld != 0) {
      Problem(std::to_string(r.blocksHeld) + " memory block(s) not released");
    }
  }

  void OldInstallationUnchanged() {
    for (const auto& [path, was] : r.before) {
      if (!Under(path, kOldTree)) continue;
      auto it = r.after.find(path);
      if (it == r.after.end()) {
        Problem("old file removed: " + path);
        continue;
      }
      if (it->second.bytes != was.bytes) Problem("old file changed: " + path);
      // The migration resets the attributes of list files and hides event files: what the
      // clean run leaves is allowed too.
      auto cleanAfter = clean.after.find(path);
      if (it->second.dosAttr != was.dosAttr &&
          (cleanAfter == clean.after.end() || it->second.dosAttr != cleanAfter->second.dosAttr)) {
        Problem("old file's attributes changed: " + path + " " + was.dosAttr + " -> " +
                it->second.dosAttr);
      }
    }
  }

  void NothingOutsideDestination() {
    for (const auto& [path, now] : r.after) {
      if (Under(path, kOldTree) || InDestination(sc, path) || path == kLog) continue;
      auto it = r.before.find(path);
      if (path == kCasRegistry) {
        std::string was = it == r.before.end() ? "" : it->second.bytes;
        if (now.bytes.compare(0, was.size(), was) != 0) Problem("CAS registry rewritten");
        continue;
      }
      if (it == r.before.end()) {
        Problem("written outside the destination: " + path);
      } else if (it->second.bytes != now.bytes || it->second.dosAttr != now.dosAttr) {
        Problem("changed outside the destination: " + path);
      }
    }
    for (const auto& [path, was] : r.before) {
      if (!InDestination(sc, path) && path != kLog && !r.after.count(path)) {
        Problem("removed outside the destination: " + path);
      }
    }
  }

  int NewFailureLines() const { return CountNewFailureLines(r.log, clean.log); }

  void Reports() {
    // One failure is one report: the same report twice in a row is a failure reported by the
    // operation that met it and again by its caller. (The same path can fail again later, on
    // a later attempt: a document number that was not used up is tried by the next entry.)
    std::vector<std::string> lines = Lines(r.log);
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
      if (IsReportHead(lines[i]) && lines[i] == lines[i + 2] && lines[i + 1] == lines[i + 3]) {
        Problem("reported twice in a row: " + lines[i] + " / " + lines[i + 1]);
      }
    }
    for (size_t i = 0; i + 1 < lines.size() && !inj.sticky; ++i) {
      if (lines[i] == "Sorry, not enough memory to proceed." && lines[i] == lines[i + 1]) {
        Problem("memory failure reported twice in a row");
      }
    }
    if (inj.family == Family::kMemory && inj.sticky) return;
    // The injected failure's own detail line appears at most once more than in the clean run.
    if (inj.family == Family::kFile) {
      std::string detail = DetailOf(inj.fault);
      if (!detail.empty() && CountLines(r.log, detail) > CountLines(clean.log, detail) + 1) {
        Problem("detail \"" + detail + "\" logged more than once");
      }
    }
    if (NewFailureLines() > 0 || ExpectedSilent()) return;
    // Nothing reported: then nothing may have come of it either (a read loop that asked
    // again, a retry that worked, a memory request tried again smaller).
    std::string diff = OutcomeDifference();
    if (!diff.empty()) Problem("failure not logged, yet " + diff);
  }

  // "" when the run's destination, statuses and old attributes are those of the clean run.
  std::string OutcomeDifference() const {
    if (r.statuses != clean.statuses) return "the statuses differ";
    std::set<std::string> paths;
    for (const auto& [p, e] : r.after) paths.insert(p);
    for (const auto& [p, e] : clean.after) paths.insert(p);
    for (const auto& p : paths) {
      if (p == kLog) continue;
      auto a = r.after.find(p);
      auto b = clean.after.find(p);
      if (a == r.after.end()) return "missing: " + p;
      if (b == clean.after.end()) return "extra: " + p;
      if (a->second.bytes != b->second.bytes) return "differs: " + p;
      if (a->second.dosAttr != b->second.dosAttr) return "attributes differ: " + p;
    }
    return "";
  }

  // The failures that the library's contract makes silent, or that a retry masks.
  bool ExpectedSilent() const;
  bool MemorySilent() const;

  void ContinueFlag() {
    int noSpace = CountLines(r.log, "no free space.") - CountLines(clean.log, "no free space.");
    if (!r.continueFlag && noSpace <= 0) Problem("continue flag cleared without a report");
    if (r.continueFlag && noSpace > 0) Problem("no free space reported, continue flag still set");
    if (!r.continueFlag) {
      if (r.laterMigrate != ZVMIG_STATUS_STOPPED) {
        Problem("later ZVMIGRATEUSERSTUFF answered " + std::to_string(r.laterMigrate));
      }
      if (r.laterConvert != ZVMIG_STATUS_STOPPED) {
        Problem("later ZVCONVERTFAXDB answered " + std::to_string(r.laterConvert));
      }
      if (r.laterCalls != 0 || r.laterChangedTree) Problem("later calls touched files");
    }
  }

  // Index of the entry call the first "no free space" report was made in (-1: none).
  int EntryOfNoSpace() const {
    // The report is the first log entry carrying the line; find its call number.
    int call = -1;
    std::string text = r.log;
    size_t at = text.find("\nno free space.");
    if (at == std::string::npos) return -1;
    for (const auto& e : r.events) {
      if (e.kind == SweepEvent::kReported) {
        // The first report whose entry text is followed by the detail: the log is written in
        // call order, so the first reported event at or after the clean reports is enough.
        call = e.call;
        std::string head = "file " + e.path + "\nno free space.";
        if (text.find(head) != std::string::npos) break;
      }
    }
    if (call < 0) return -1;
    int entry = 0;
    for (size_t i = 0; i < r.boundaries.size(); ++i) {
      if (call > r.boundaries[i]) entry = static_cast<int>(i);
    }
    return entry;
  }

  void Statuses() {
    const auto& st = r.statuses;
    bool anyMinus9 = std::find(st.begin(), st.end(), ZVMIG_STATUS_STOPPED) != st.end();
    if (r.continueFlag && anyMinus9) Problem("-9 while the continue flag is set");
    if (sc.kind == Kind::kMigrate || sc.kind == Kind::kConvert) {
      if (!r.continueFlag) {
        int e = EntryOfNoSpace();
        if (e < 0) {
          Problem("continue flag cleared, no call found for it");
        } else {
          for (size_t i = static_cast<size_t>(e) + 1; i < st.size(); ++i) {
            if (st[i] != ZVMIG_STATUS_STOPPED)
              Problem("call after the full disk answered " + std::to_string(st[i]));
          }
          if (sc.kind == Kind::kMigrate && st[static_cast<size_t>(e)] != ZVMIG_STATUS_STOPPED) {
            Problem("migration that met the full disk answered " +
                    std::to_string(st[static_cast<size_t>(e)]));
          }
        }
      }
    }
    if (sc.kind == Kind::kRewrite || sc.kind == Kind::kDriver) RewriteStatus();
    if (sc.kind == Kind::kConvert) ConvertStatus();
  }

  // A single-file entry answers the detail id of the report that logged its failure (the
  // driver configuration: -1 for everything but its source), 406 after the memory message,
  // and 0 or -1 when nothing was reported.
  void RewriteStatus() {
    int16_t status = r.statuses.at(0);
    std::vector<std::string> lines = Lines(r.log);
    std::vector<std::string> cleanLines = Lines(clean.log);
    int expected = 0;
    bool reported = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (IsReportHead(lines[i]) && i + 1 < lines.size()) {
        reported = true;
        expected = DetailId(lines[i + 1]);
        // The driver configuration answers the detail id only for its source's open.
        if (sc.kind == Kind::kDriver && !(StartsWith(lines[i], "Failed to open file ") &&
                                          lines[i].find("OLD/CONTROL") != std::string::npos)) {
          expected = -1;
        }
      } else if (lines[i] == "Sorry, not enough memory to proceed.") {
        reported = true;
        expected = 406;
      }
    }
    if (reported) {
      if (status != expected) {
        Problem("status " + std::to_string(status) + ", the report says " +
                std::to_string(expected));
      }
    } else if (status != 0 && status != -1) {
      Problem("status " + std::to_string(status) + " without a report");
    }
  }

  void ConvertStatus() {
    // A conversion whose call logged a failure of its own file does not answer 0.
    for (size_t i = 0; i < r.statuses.size(); ++i) {
      int from = r.boundaries[i];
      int to = i + 1 < r.boundaries.size() ? r.boundaries[i + 1] : INT32_MAX;
      bool reported = false;
      for (const auto& e : r.events) {
        if (e.kind == SweepEvent::kReported && e.call > from && e.call <= to &&
            e.path.find("WSRM.CFG") == std::string::npos) {
          reported = true;
        }
      }
      if (reported && r.statuses[i] == 0) {
        Problem("conversion " + std::to_string(i + 1) + " reported a failure and answered 0");
      }
    }
  }

  // A failed server-side copy, a failed document assembly and a failed driver configuration
  // leave no destination, unless the same name was created again afterwards.
  void PartialFilesRemoved() {
    bool removeFaulted = inj.family == Family::kFile &&
                         clean.calls[static_cast<size_t>(inj.first - 1)].op == FsOp::kRemove;
    if (removeFaulted) return;
    // The last thing done to each path: a report that follows a server-side copy into it
    // (with no other opening for writing between) is that copy's failure.
    std::map<std::string, SweepEvent::Kind> last;
    for (size_t i = 0; i < r.events.size(); ++i) {
      const SweepEvent& e = r.events[i];
      bool mustGo = (e.kind == SweepEvent::kReported && last.count(e.path) &&
                     last[e.path] == SweepEvent::kCopiedInto) ||
                    e.kind == SweepEvent::kCreateFailedLogged;
      if (e.kind == SweepEvent::kCreated || e.kind == SweepEvent::kCopiedInto) {
        last[e.path] = e.kind;
      }
      if (!mustGo || !r.exists.at(e.path)) continue;
      bool createdAgain = false;
      for (size_t j = i + 1; j < r.events.size(); ++j) {
        if (r.events[j].kind == SweepEvent::kCreated && r.events[j].path == e.path) {
          createdAgain = true;
        }
      }
      if (!createdAgain) Problem("partial file left: " + e.path);
    }
    if (sc.kind == Kind::kDriver && r.statuses.at(0) != 0) {
      if (r.after.count("servers/SRV/SYS/NEW/CONTROL/FAXDRV.CFG")) {
        Problem("driver configuration failed and its destination is left");
      }
    }
  }
};

// The flags the path was last opened with before call n (1-based), 0 when none.
int OpenFlagsBefore(const std::vector<SweepCall>& calls, int n, const std::string& path) {
  for (int i = n - 2; i >= 0; --i) {
    const SweepCall& c = calls[static_cast<size_t>(i)];
    if (c.op == FsOp::kOpen && c.path == path) return c.oflag;
  }
  return 0;
}

// Memory requests the Parts let fail without a message: an item of a document's page list
// (the page is not added), the 4200-byte head of a document copied whole (its pages are not
// counted), and a table rewrite's record and header buffers (-1). A request is told by the
// file it follows: a descriptor's entries, or a table's descriptors.
bool Checker::MemorySilent() const {
  const SweepRequest& q = clean.requests.at(static_cast<size_t>(inj.first - 1));
  if (q.bytes == 4200) return true;
  // The file call before it, log entries passed over.
  int n = q.afterCall;
  while (n > 0 && clean.calls.at(static_cast<size_t>(n - 1)).isLog) --n;
  if (n <= 0) return false;
  const SweepCall& c = clean.calls.at(static_cast<size_t>(n - 1));
  if (c.op == FsOp::kRead && EndsWith(c.path, ".FXD")) return true;
  // The table handle's own blocks are reported (as the source failing to open); the two
  // buffers come after its last read, the terminator byte, and the look at its length that
  // sizes the record buffer.
  if ((c.op == FsOp::kRead || c.op == FsOp::kLength) && EndsWith(c.path, ".DBF")) return true;
  return false;
}

bool Checker::ExpectedSilent() const {
  if (inj.family == Family::kCopy) return false;
  // A memory request that fails once is asked again smaller (the document's work buffer), or
  // is one the Parts let fail without a word (a page list item, the document head, a table's
  // record buffer): the outcome decides.
  if (inj.family == Family::kMemory) return MemorySilent();
  const std::vector<SweepCall>& calls = clean.calls;
  const size_t at = static_cast<size_t>(inj.first - 1);
  const SweepCall& c = calls[at];
  const SweepCall* prev = at > 0 ? &calls[at - 1] : nullptr;
  const SweepCall* next = at + 1 < calls.size() ? &calls[at + 1] : nullptr;
  // The next call on the same file closes it: nothing after this write is written there.
  bool nextClosesIt = false;
  for (size_t i = at + 1; i < calls.size(); ++i) {
    if (calls[i].path != c.path) continue;
    nextClosesIt = calls[i].op == FsOp::kClose;
    break;
  }
  (void)next;
  const int flags = OpenFlagsBefore(calls, inj.first, c.path);
  // The log cannot report its own failures.
  if (c.isLog) return true;
  // One failed attempt of a path operation is retried in the second form.
  if (inj.last == inj.first && HasSecondForm(c)) return true;
  switch (c.op) {
    case FsOp::kClose:          // closing is never checked
    case FsOp::kFindFirst:      // a search that finds nothing is an empty directory
    case FsOp::kFindNext:       // ... or the end of one
    case FsOp::kRemove:         // removals of old copies are not checked
    case FsOp::kSetAttributes:  // attribute resets and hidden event files: results ignored
    case FsOp::kGetAttributes:
      return true;
    default:
      break;
  }
  // A table's source that cannot be positioned at its start, or whose header then arrives
  // short, fails the rewrite with -1 and no message.
  if (EndsWith(c.path, ".DBF") && flags == kOpenReadOnly &&
      (c.op == FsOp::kSeek || (c.op == FsOp::kRead && prev != nullptr && prev->op == FsOp::kSeek &&
                               prev->path == c.path))) {
    return true;
  }
  // Writes nobody checks: a rewritten table's end-of-file byte, the record counts of the
  // store's tables (opened without truncation or append), its counter files, and the one
  // byte an event handle marks in FAX.SEQ, with the positioning before it.
  if (c.op == FsOp::kWrite && nextClosesIt &&
      ((EndsWith(c.path, ".DBF") && flags == kOpenWriteCreateTrunc) ||
       (flags & (kO_CREAT | kO_APPEND | kO_TRUNC)) == kO_CREAT || EndsWith(c.path, ".COD"))) {
    return true;
  }
  if (c.op == FsOp::kSeek && (flags & (kO_CREAT | kO_APPEND | kO_TRUNC)) == kO_CREAT) return true;
  if ((c.op == FsOp::kSeek || c.op == FsOp::kWrite) && EndsWith(c.path, "FAX.SEQ") &&
      flags == kOpenReadWrite) {
    return true;
  }
  // The template record's existence test takes any failure for "no template".
  if (c.op == FsOp::kAccess && EndsWith(c.path, "ASRM.CFG")) return true;
  // The head of a document copied whole is read back without looking at the count.
  if (c.op == FsOp::kRead && EndsWith(c.path, ".DCX") && prev != nullptr &&
      prev->op == FsOp::kSeek && prev->path == c.path) {
    return true;
  }
  // A mail record shorter than 624 bytes is accepted as it is.
  if (inj.fault == Fault::kShortRead && EndsWith(c.path, "SRM.CFG")) return true;
  // List and descriptor entries are read whole or not at all: a read that brings fewer bytes
  // is taken for a trailing partial entry, the end of the list or descriptor.
  if (inj.fault == Fault::kShortRead && (EndsWith(c.path, ".FXL") || EndsWith(c.path, ".FXD"))) {
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The sweep: one test per scenario, family and shard.

struct SweepParam {
  const char* scenario;
  Family family;
  int shard;
  int shards;
};

std::string ParamName(const ::testing::TestParamInfo<SweepParam>& info) {
  const char* fam = info.param.family == Family::kFile   ? "File"
                    : info.param.family == Family::kCopy ? "Copy"
                                                         : "Memory";
  return std::string(info.param.scenario) + fam + std::to_string(info.param.shard);
}

// The faults tried at one file system call: every call fails with ENOSPC, and with one more
// kind that rotates through the others the call can meet.
std::vector<Fault> FaultsFor(const SweepCall& c, int n) {
  std::vector<Fault> others = {Fault::kEACCES, Fault::kEMFILE};
  if (c.op == FsOp::kRead) others.push_back(Fault::kShortRead);
  if (c.op == FsOp::kWrite) others.push_back(Fault::kShortWrite);
  if (std::getenv("ZVMIG_SWEEP_ALL_KINDS") != nullptr) {
    others.insert(others.begin(), Fault::kENOSPC);
    return others;
  }
  return {Fault::kENOSPC, others[static_cast<size_t>(n) % others.size()]};
}

class FaultSweep : public ::testing::TestWithParam<SweepParam> {};

TEST_P(FaultSweep, EveryFailureIsContained) {
  const SweepParam& p = GetParam();
  const Scenario& sc = FindScenario(p.scenario);
  const RunResult& clean = Clean(sc);
  ASSERT_FALSE(clean.calls.empty());
  ASSERT_TRUE(clean.continueFlag) << clean.log;
  ASSERT_TRUE(clean.openHandles.empty());
  ASSERT_EQ(clean.blocksHeld, 0u);

  std::vector<Injection> plan;
  if (p.family == Family::kFile) {
    for (int n = 1; n <= static_cast<int>(clean.calls.size()); ++n) {
      if (n % p.shards != p.shard) continue;
      const SweepCall& c = clean.calls[static_cast<size_t>(n - 1)];
      for (Fault f : FaultsFor(c, n)) {
        Injection inj;
        inj.family = Family::kFile;
        inj.first = inj.last = n;
        inj.fault = f;
        inj.op = c.op;
        if (HasSecondForm(c)) {
          // Both attempts fail; a single failed attempt (masked by the retry) once, with
          // ENOSPC.
          inj.last = n + 1;
          if (f == Fault::kENOSPC) {
            Injection once = inj;
            once.last = n;
            plan.push_back(once);
          }
        }
        plan.push_back(inj);
      }
    }
  } else if (p.family == Family::kCopy) {
    for (int k = 1; k <= clean.copies; ++k) {
      for (auto f : {FaultyNetWare::CopyFault::kFail, FaultyNetWare::CopyFault::kShortSilent}) {
        Injection inj;
        inj.family = Family::kCopy;
        inj.first = k;
        inj.copyFault = f;
        plan.push_back(inj);
      }
    }
  } else {
    for (int k = 1; k <= clean.memoryRequests; ++k) {
      for (bool sticky : {false, true}) {
        Injection inj;
        inj.family = Family::kMemory;
        inj.first = k;
        inj.sticky = sticky;
        plan.push_back(inj);
      }
    }
  }

  std::vector<std::string> problems;
  std::map<std::string, int> injected;
  for (const Injection& inj : plan) {
    RunResult r = RunScenario(sc, inj);
    Checker check{sc, inj, clean, r, &problems, Describe(sc, inj, clean)};
    check.Everything();
    // ZVMIG_SWEEP_SHOW=TEXT prints the log of every run whose description contains TEXT.
    if (const char* show = std::getenv("ZVMIG_SWEEP_SHOW");
        show != nullptr && check.label.find(show) != std::string::npos) {
      std::printf("=== %s\nstatuses:", check.label.c_str());
      for (int16_t s : r.statuses) std::printf(" %d", s);
      std::printf("\n%s\n", r.log.c_str());
    }
    std::string kind = inj.family == Family::kFile   ? FaultName(inj.fault)
                       : inj.family == Family::kCopy ? "server copy"
                                                     : "memory";
    injected[kind]++;
  }
  std::ostringstream summary;
  summary << sc.name << ": " << plan.size() << " faulty runs (clean run: " << clean.calls.size()
          << " file calls, " << clean.copies << " server copies, " << clean.memoryRequests
          << " memory requests):";
  for (const auto& [kind, n] : injected) summary << " " << kind << " " << n << ";";
  RecordProperty("injected", summary.str());
  std::printf("%s\n", summary.str().c_str());

  std::ostringstream all;
  for (size_t i = 0; i < problems.size() && i < 60; ++i) all << problems[i] << "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problem(s):\n" << all.str();
}

std::vector<SweepParam> AllParams() {
  std::vector<SweepParam> out;
  for (const auto& sc : Scenarios()) {
    int shards = sc.kind == Kind::kMigrate ? 8 : 1;
    for (int s = 0; s < shards; ++s) out.push_back({sc.name, Family::kFile, s, shards});
    out.push_back({sc.name, Family::kCopy, 0, 1});
    out.push_back({sc.name, Family::kMemory, 0, 1});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(AllParams()), ParamName);

}  // namespace
}  // namespace zvmig::testing
