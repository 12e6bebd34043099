/*
 * Compares each given user's folder in the old installation with its counterpart in the new one
 * and collects the differences as findings. One Verifier first reads FAX.SEQ and the CAS registry
 * into a shared HandleBook. Then a UserCheck per user repeats the migration's walk over the old
 * folder, notes which rule takes which file, and checks the taken files by their rules. The handle
 * book has to be filled before the first user is checked, because the checks of routing and list
 * files look their handles up in it. Problems decide the verdict; warnings are only reported.
 */
#include "tools/zvmig/verify_installation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

#include "base/coding.h"
#include "common/format_problem.h"
#include "common/mail_record_format.h"
#include "docstore/dcx_format.h"
#include "docstore/fax_list_format.h"
#include "docstore/pcx_format.h"
#include "docstore/store_layout.h"
#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "platform/cas.h"
#include "platform/find_record.h"
#include "rewrite/dbf_format.h"
#include "rewrite/dbf_reader.h"
#include "tools/zvmig/dry_run_plan.h"
#include "tools/zvmig/host_folders.h"
#include "walk/walk_entry.h"
#include "walk/walk_rules.h"

namespace zvmig::cli {

namespace {

using Bytes = std::vector<uint8_t>;

// Every path the library builds lives in a 128-byte buffer; the walk leaves out an entry whose
// paths would not fit.
constexpr size_t kMaxLibraryPath = 127;

// An empty host path stands for a workstation path that maps onto nothing, so it counts as no
// file. stat follows links: a link to a regular file passes.
bool IsRegularFile(const std::string& host) {
  struct stat st;
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& host) {
  struct stat st;
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Clears *out first, so a caller that goes on after a false for a missing file works with no bytes
// rather than with those of an earlier read. The regular-file test comes before the open because a
// stream can open a folder on some systems.
bool ReadWhole(const std::string& host, Bytes* out) {
  out->clear();
  if (!IsRegularFile(host)) return false;
  std::ifstream in(host, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether text names old home where it does not name new home: a stored path still beginning
// with the old installation (the new home may begin with the old one's text).
bool StillNamesOldHome(std::string_view text, std::string_view oldHome, std::string_view newHome) {
  // Searching for an empty text succeeds at position 0, so without this an unset old home would be
  // found in texts that do not name it.
  if (oldHome.empty()) return false;
  // Looks at each occurrence, not just the first. With old home OLD and new home OLDER, the text
  // "OLDER/A;OLD/B" matches at 0, where the new home stands and is passed over, and at 8, where it
  // does not, so the answer is true. Stepping by one character also finds overlapping occurrences.
  for (size_t at = text.find(oldHome); at != std::string_view::npos;
       at = text.find(oldHome, at + 1)) {
    if (text.compare(at, newHome.size(), newHome) != 0) return true;
  }
  return false;
}

// A right-aligned decimal field of a record ("    7"); -1 when it holds no number.
long NumberIn(const uint8_t* record, const store::FieldRule& field) {
  // Blanks are accepted only in front of the first digit: "   12" gives 12, while "12   " and a
  // field of blanks alone give -1. Callers compare the result with a number that is never
  // negative, so an unreadable field shows up as a mismatch.
  long value = 0;
  bool digits = false;
  for (size_t i = 0; i < field.width; ++i) {
    char c = static_cast<char>(record[field.offset + i]);
    if (c == ' ' && !digits) continue;
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    digits = true;
  }
  return digits ? value : -1;
}

class UserCheck;

// What the whole installation holds for the handle checks: FAX.SEQ and the CAS registry.
struct HandleBook {
  std::string seqPath;  // workstation path of FAX.SEQ
  Bytes seq;
  // True only when FAX.SEQ was read, has its signatures and has exactly the expected size. While
  // it is false, seqError holds the reason and seq must not be used for judging handles.
  bool seqOk = false;
  std::string seqError;       // why FAX.SEQ cannot be read, when it cannot
  std::string registryError;  // why the CAS registry cannot be read, when it cannot
  // Host path of a file -> the handles whose live registration names it.
  std::map<std::string, std::vector<uint16_t>> liveByFile;
  // Host path of a file -> handles registered for it since their last withdrawal (live or not).
  std::map<std::string, std::vector<uint16_t>> everByFile;
  // Handle -> the files (workstation paths as registered) given it since its last withdrawal,
  // when there is more than one.
  std::map<uint16_t, std::vector<std::string>> shared;
  // Of several registrations since the last withdrawal, the latest one counts as live.
  std::map<uint16_t, std::string> live;  // handle -> workstation path
};

// Holds what the checks of all users share. It keeps references to the platform and the options,
// and each UserCheck keeps a reference to it, so these have to outlive the run.
class Verifier {
 public:
  Verifier(Platform& platform, const MigrationOptions& o, uint16_t flag)
      : p_(platform), o_(o), flag_(flag) {}

  InstallationVerdict Run(const std::vector<UserPair>& users);

  FileSystem* fs() { return p_.fs.get(); }
  Platform& platform() { return p_; }
  const MigrationOptions& options() const { return o_; }
  uint16_t flag() const { return flag_; }
  const HandleBook& book() const { return book_; }

  // The host path of a workstation path, in the NetWare form or else the UNC form; "".
  std::string Host(const std::string& path) {
    std::string host;
    if (fs()->HostPath(path.c_str(), &host)) return host;
    std::string unc = UncForm(path);
    if (!unc.empty() && fs()->HostPath(unc.c_str(), &host)) return host;
    return "";
  }

 private:
  void ReadHandleBook();
  void HandleWarnings(InstallationVerdict* v);

  Platform& p_;
  const MigrationOptions& o_;
  uint16_t flag_;
  HandleBook book_;
};

// Checks one user. The walk state and the verdict belong to that user, and Run moves the verdict
// out, so an object serves for a single Run.
class UserCheck {
 public:
  UserCheck(Verifier& v, const UserPair& pair) : v_(v), o_(v.options()) { verdict_.pair = pair; }

  UserVerdict Run();

 private:
  // One file the migration takes, with the rule that took it. dst is the plain counterpart of src;
  // a rule that renames the file works out the final name in its own check.
  struct Taken {
    WalkRule rule;
    std::string src, dst;  // workstation paths, as the walk builds them
  };

  void Problem(const std::string& file, const std::string& what) {
    verdict_.problems.push_back({file, what});
  }
  void Warning(const std::string& file, const std::string& what) {
    verdict_.warnings.push_back({file, what});
  }

  void Collect(const std::string& dir, const std::string& dstDir, const char* pattern,
               unsigned attrib);
  std::string userRoot_;  // host folder of the old user directory
  void Check(const Taken& t);
  // Reads the counterpart of t: false (and a problem) when it is missing.
  bool ReadPair(const Taken& t, const std::string& dst, Bytes* oldBytes, Bytes* newBytes);
  void CheckCopy(const Taken& t);
  void CheckIni(const Taken& t);
  void CheckTable(const Taken& t, bool schedule);
  void CheckRouting(const Taken& t);
  void CheckList(const Taken& t);
  void CheckMail(const Taken& t);
  void CheckMailTemplate(const Taken& t);
  void CheckStore(const Taken& t);
  bool CheckStoreTable(const std::string& path, int table, uint32_t expected, Bytes* bytes,
                       dbf::TableHeader* header);
  void CheckHandles(const std::string& dst);
  void CheckPresent(const std::string& file, const std::string& what);

  Verifier& v_;
  const MigrationOptions& o_;
  UserVerdict verdict_;
  // Set once an entry has been classified as fax lists, and handed to ClassifyEntry for the
  // entries after it. It is kept across folders and passes, so the result depends on walking in
  // the migration's order.
  bool listsMigrated_ = false;
  std::vector<Taken> taken_;
};

// A missing old or new folder ends the check with that one problem, since going on would only add
// one for each file. Otherwise the files are first collected over all passes and then checked, so
// no check runs in the middle of the walk.
UserVerdict UserCheck::Run() {
  const UserPair& u = verdict_.pair;
  const std::string oldDir = o_.server + "/" + o_.oldHome + "/USER/" + u.oldName;
  const std::string newDir = DestinationDir(o_.server, o_.oldHome, o_.tmp, u.oldName, u.newName);
  if (!IsFolder(v_.Host(oldDir))) {
    Problem(oldDir, "the old user folder is not there");
    return std::move(verdict_);
  }
  if (!IsFolder(v_.Host(newDir))) {
    Problem(newDir, "the user's folder in the new installation is not there (not migrated?)");
    return std::move(verdict_);
  }
  // Has to be set before the first Collect, which hands it to JudgeLink to decide about links.
  userRoot_ = v_.Host(oldDir);
  // The passes of the user's migration, in its order: the lists first, then the whole tree.
  WalkPass passes[3];
  const int count = UserPasses(v_.flag(), passes);
  for (int i = 0; i < count; ++i) {
    if (passes[i].flag == kAttributeResetPass) continue;  // changes attributes, takes nothing
    Collect(oldDir, newDir, passes[i].pattern, WalkSearchAttributes(passes[i].withDirs));
  }
  for (const Taken& t : taken_) {
    // Counts the files taken, whether or not their checks find problems, in total and by rule
    // name.
    ++verdict_.files;
    ++verdict_.rules[WalkRuleName(t.rule)];
    Check(t);
  }
  // What the old user's files hold that a migration cannot carry over (a page that cannot be
  // opened, a path too long, ...) is missing from the new installation however well the rest
  // agrees: the plan of the user's migration, the dry run's, names each such loss.
  for (const std::string& what : PlanUserTree(v_.platform(), o_, v_.flag(), u).problems) {
    Problem(oldDir, "not carried over: " + what);
  }
  return std::move(verdict_);
}

// Walks one folder as the migration does and appends what it takes to taken_. The search is tried
// in the NetWare form and then in the UNC form; when neither finds an entry, the folder adds
// nothing.
void UserCheck::Collect(const std::string& dir, const std::string& dstDir, const char* pattern,
                        unsigned attrib) {
  FileSystem* fs = v_.fs();
  const std::string search = dir + "/" + pattern;
  FindRecord rec;
  int rc = fs->FindFirst(search.c_str(), attrib, &rec);
  if (rc != 0) {
    std::string unc = UncForm(search);
    if (unc.empty() || fs->FindFirst(unc.c_str(), attrib, &rec) != 0) return;
  }
  // The search runs to its end before an entry is handled, so the recursion below starts its own
  // search only after this one is through, and the entries keep the order in which they were
  // found.
  std::vector<std::pair<std::string, uint8_t>> entries;
  do {
    entries.emplace_back(rec.name(), rec.attrib());
  } while (fs->FindNext(&rec) == 0);
  const std::string hostDir = v_.Host(dir);
  for (const auto& [name, attr] : entries) {
    if (name.empty() || WalkSkipsName(name.c_str())) continue;
    const std::string src = dir + "/" + name;
    const std::string dst = dstDir + "/" + name;
    // Both paths are measured, since the new folder's path may be longer than the old one's. A
    // path of 127 characters still fits the 128-byte buffer with its terminator; one of 128 does
    // not.
    if (src.size() > kMaxLibraryPath || dst.size() > kMaxLibraryPath) {
      Problem(src, "its path is longer than 127 characters: the migration leaves it out");
      continue;
    }
    if (JudgeLink(hostDir, v_.Host(src), name.c_str(), attr, userRoot_) != LinkVerdict::kTaken) {
      continue;  // the walk passes it over
    }
    // Below the top folder the pattern of the pass no longer applies: a folder that is entered is
    // searched for everything. Its files land in taken_ before the entries that follow the folder
    // here, which matters because classification depends on what came earlier.
    if (WalkEntersFolder(attr)) Collect(src, dst, "*.*", kWalkSearchWithDirs);
    if (attr & kAttrDirectory) continue;  // the checks are of files
    // The flag changes only after the entry has been classified, so the entry that brings the fax
    // lists in is itself judged with the old value and those after it with the new one.
    const WalkRule rule = ClassifyEntry(src.c_str(), v_.flag(), listsMigrated_);
    if (rule == WalkRule::kFaxLists) listsMigrated_ = true;
    if (rule != WalkRule::kNone) taken_.push_back({rule, src, dst});
  }
}

// Hands the file to the check that fits its rule. Client tables and schedule tables share one
// check; the flag says whether a renumbered field has to be left out of the comparison. kNone is
// never collected and stands here only to complete the switch.
void UserCheck::Check(const Taken& t) {
  switch (t.rule) {
    case WalkRule::kRoutingFile:
      CheckRouting(t);
      break;
    case WalkRule::kListFile:
      CheckList(t);
      break;
    case WalkRule::kMailConfig:
      CheckMail(t);
      break;
    case WalkRule::kClientIni:
      CheckIni(t);
      break;
    case WalkRule::kScheduleTable:
      CheckTable(t, true);
      break;
    case WalkRule::kClientTable:
      CheckTable(t, false);
      break;
    case WalkRule::kFaxLists:
      CheckStore(t);
      break;
    case WalkRule::kClientCopy:
    case WalkRule::kFileCopy:
    case WalkRule::kFlrCopy:
      CheckCopy(t);
      break;
    case WalkRule::kNone:
      break;
  }
}

// dst is passed separately because a renamed copy has another name than t.dst. The old file is
// read first, and at most one problem is recorded: when the old file cannot be read, the new one
// is not looked at.
bool UserCheck::ReadPair(const Taken& t, const std::string& dst, Bytes* oldBytes, Bytes* newBytes) {
  if (!ReadWhole(v_.Host(t.src), oldBytes)) {
    Problem(t.src, "cannot be read");
    return false;
  }
  if (!ReadWhole(v_.Host(dst), newBytes)) {
    Problem(dst, "missing: the migration of " + t.src + " writes it");
    return false;
  }
  return true;
}

// Tests only that a regular file is there; its content is not compared.
void UserCheck::CheckPresent(const std::string& file, const std::string& what) {
  if (!IsRegularFile(v_.Host(file))) Problem(file, "missing: " + what);
}

void UserCheck::CheckCopy(const Taken& t) {
  std::string dst = t.dst;
  // The migration changes one letter of such a file's name, so the copy is looked for under the
  // changed name. Without a position to change, the name stays as it is.
  if (t.rule == WalkRule::kFlrCopy) {
    size_t at = FlrRenamePosition(dst);
    if (at != std::string::npos) dst[at] = 'D';
  }
  Bytes a, b;
  if (!ReadPair(t, dst, &a, &b)) return;
  // A copy has to be equal byte for byte. Equal sizes in the message therefore mean that the
  // content differs.
  if (a != b) {
    Problem(dst, "differs from " + t.src + " (" + std::to_string(b.size()) + " bytes against " +
                     std::to_string(a.size()) + ")");
  }
}

// Lines of an INI text, each without its CR LF (the last one as it ends).
std::vector<std::string_view> IniLines(std::string_view text) {
  // "a\r\nb" gives the lines "a" and "b", and "a\r\n" gives just "a", with no empty line behind
  // it. A lone line feed does not end a line. The views point into the caller's text, which must
  // stay alive as long as they are used.
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

void UserCheck::CheckIni(const Taken& t) {
  Bytes a, b;
  if (!ReadPair(t, t.dst, &a, &b)) return;
  const std::string_view oldText(reinterpret_cast<const char*>(a.data()), a.size());
  const std::string_view newText(reinterpret_cast<const char*>(b.data()), b.size());
  const std::vector<std::string_view> oldLines = IniLines(oldText);
  const std::vector<std::string_view> newLines = IniLines(newText);
  // Lines are compared by their index, so with different counts a single added line would make
  // each one after it look wrong. The check stops with one problem instead.
  if (oldLines.size() != newLines.size()) {
    Problem(t.dst, std::to_string(newLines.size()) + " lines, " + t.src + " has " +
                       std::to_string(oldLines.size()));
    return;
  }
  for (size_t i = 0; i < oldLines.size(); ++i) {
    const std::string line = "line " + std::to_string(i + 1) + ": ";
    const std::string_view was = oldLines[i];
    const std::string_view is = newLines[i];
    // With old home OLD and new home NEW1, the old line "Path=OLD/X" matches at 5; the new line
    // must then begin with "Path=" and hold "NEW1" at 5. The text in front is compared first for a
    // second reason: it fails for a new line shorter than the match position, where the compare
    // after it would throw.
    const size_t match = was.find(o_.oldHome);
    if (match == std::string_view::npos) {
      if (was != is) Problem(t.dst, line + "differs from the old file, which names no path there");
    } else if (is.substr(0, match) != was.substr(0, match) ||
               is.compare(match, o_.newHome.size(), o_.newHome) != 0) {
      Problem(t.dst, line + "the path is not the old one moved to " + o_.newHome);
    }
    // The comparison above covers only the first path of a line. This one looks through the whole
    // line and so finds a second path that was left behind.
    if (StillNamesOldHome(is, o_.oldHome, o_.newHome)) {
      Problem(t.dst, line + "a stored path still begins with the old home " + o_.oldHome);
    }
  }
}

// The number field of a schedule record (behind the deletion flag: the first three fields'
// lengths, then the fourth field's), as the table rewrite renumbers it; width 0 when the table
// has fewer than four fields.
void ScheduleField(const Bytes& b, const dbf::TableHeader& t, size_t* offset, size_t* width) {
  *offset = 0;
  *width = 0;
  // A table header is one block of descriptor size, then one descriptor for each field, then a
  // terminator byte that the division drops. With the 32-byte descriptors of the DBF format, a
  // header of 193 bytes gives 193 / 32 = 6, less the first block, so 5 fields.
  const size_t fields = t.headerLength / dbf::kFieldDescriptorSize - 1;
  if (fields < 4) return;
  // A record starts with its deletion flag, one byte in the DBF format, and the fields follow
  // without gaps. Field lengths of 8, 10 and 4 therefore put the fourth field at 1 + 22 = 23.
  size_t at = dbf::kFirstFieldInRecord;
  for (size_t i = 0; i < 3; ++i) {
    at += b[dbf::kFirstFieldOffset + i * dbf::kFieldDescriptorSize + dbf::kFieldLengthOffset];
  }
  *offset = at;
  *width = b[dbf::kFirstFieldOffset + 3 * dbf::kFieldDescriptorSize + dbf::kFieldLengthOffset];
}

// Problems a table's reader finds that make its records untrustworthy, and a record count that
// is not the number of records the file holds. False when the records cannot be read at all.
bool TableHolds(const Bytes& b, const std::string& file, dbf::TableHeader* t,
                std::vector<VerifyFinding>* problems) {
  // Only a problem that makes the reader refuse the file is passed on to the caller; others it
  // reports are dropped here.
  bool refused = false;
  *t = dbf::ReadTable(b.data(), b.size(), [&](const FormatProblem& p) {
    if (p.action == ProblemAction::kRefusesFile) {
      refused = true;
      problems->push_back({file, p.what});
    }
  });
  if (refused || !t->read) return false;
  // The counts are compared only when the record length is not 0. Callers compute record positions
  // from the header's count, so a table whose count disagrees with its content must not get past
  // this point.
  if (t->recordLength != 0 && t->held != t->records) {
    problems->push_back({file, "the header counts " + std::to_string(t->records) +
                                   " records, the file holds " + std::to_string(t->held)});
    return false;
  }
  return true;
}

void UserCheck::CheckTable(const Taken& t, bool schedule) {
  Bytes a, b;
  if (!ReadPair(t, t.dst, &a, &b)) return;
  dbf::TableHeader was, is;
  // What is wrong with the old table is not the migration's doing, so those findings are thrown
  // away. The new table is still judged before the check gives up on an unreadable old one, so its
  // own defects are reported either way.
  std::vector<VerifyFinding> ignored;
  const bool oldReadable = TableHolds(a, t.src, &was, &ignored);
  if (!TableHolds(b, t.dst, &is, &verdict_.problems)) return;
  if (!oldReadable) return;  // the migration carried what it could; nothing to compare with
  // The rewrite changes records, never the header, so the headers must agree byte for byte. The
  // lengths are compared first because std::equal reads as many bytes of the new file as the old
  // header is long. Equal record lengths and counts also let one offset serve both files below.
  if (is.headerLength != was.headerLength || is.recordLength != was.recordLength ||
      is.records != was.records ||
      !std::equal(a.begin(), a.begin() + was.headerLength, b.begin())) {
    Problem(t.dst, "its header differs from that of " + t.src);
    return;
  }
  // Stays 0 for a table that is not a schedule and for a schedule with fewer than four fields;
  // nothing is blanked out then.
  size_t numberAt = 0, numberWidth = 0;
  if (schedule) ScheduleField(b, is, &numberAt, &numberWidth);
  const std::string_view oldHome = o_.oldHome;
  for (uint32_t r = 0; r < is.records; ++r) {
    // With a header of 193 bytes and records of 50, the third record starts at 193 + 2 * 50 = 293.
    // The index is widened before the multiplication so that the product is not cut to 32 bits in
    // a large table.
    const size_t at = is.headerLength + size_t{r} * is.recordLength;
    const std::string_view rw(reinterpret_cast<const char*>(a.data() + at), is.recordLength);
    // Both records are copied because the number field is blanked in the copies. The view rw keeps
    // the old record as it was, and the search for the old home uses that.
    std::string ri(reinterpret_cast<const char*>(b.data() + at), is.recordLength);
    const std::string where = "record " + std::to_string(r + 1) + ": ";
    std::string wasText(rw);
    if (numberWidth > 0 && numberAt + numberWidth <= wasText.size()) {
      // Renumbered through the user's list handles: not compared.
      wasText.replace(numberAt, numberWidth, numberWidth, ' ');
      ri.replace(numberAt, numberWidth, numberWidth, ' ');
    }
    // A deleted record is treated as one without a path even if its text holds the old home: it
    // has to come over unchanged. Only a record in use is expected to have its path moved.
    const size_t match = rw[dbf::kDeletionFlagOffset] == dbf::kDeletedRecord
                             ? std::string_view::npos
                             : rw.find(oldHome);
    if (match == std::string_view::npos) {
      if (wasText != ri) Problem(t.dst, where + "differs from the old record, which names no path");
      continue;
    }
    // The text up to the first old home must be unchanged and the new home must stand in its
    // place. What follows the path is not compared, because a new home of another length shifts it
    // within the fixed record.
    if (ri.compare(0, match, wasText, 0, match) != 0 ||
        ri.compare(match, o_.newHome.size(), o_.newHome) != 0) {
      Problem(t.dst, where + "the path is not the old one moved to " + o_.newHome);
    }
    if (StillNamesOldHome(ri, oldHome, o_.newHome)) {
      Problem(t.dst, where + "a stored path still begins with the old home " + o_.oldHome);
    }
  }
}

void UserCheck::CheckRouting(const Taken& t) {
  Bytes a, b;
  if (!ReadPair(t, t.dst, &a, &b)) {
    // The registration is looked up by path, not by content, so it is checked even when one of the
    // two files cannot be read.
    CheckHandles(t.dst);
    return;
  }
  const routing_list::RoutingContents was = routing_list::ReadRoutingFile(a.data(), a.size());
  const routing_list::RoutingContents is = routing_list::ReadRoutingFile(b.data(), b.size());
  // The three flags together say that the path was found and read whole. Without that, is.path and
  // is.pathOffset are no basis for the comparisons in the other branch.
  if (!is.holdsRecordOffset || !is.pathInside || !is.pathTerminated) {
    Problem(t.dst, "does not decode: no whole referenced path");
  } else {
    // The path is the part that the migration rewrites, so only the bytes in front of it are
    // compared. The file must keep its size all the same.
    if (b.size() != a.size() || !std::equal(b.begin(), b.begin() + is.pathOffset, a.begin())) {
      Problem(t.dst, "differs from " + t.src + " outside its referenced path");
    }
    if (is.path.compare(0, o_.newHome.size(), o_.newHome) != 0) {
      Problem(t.dst,
              "its referenced path " + is.path + " does not point into the new home " + o_.newHome);
    }
    // The new file's path says where the referenced file should be, but the name is taken from the
    // old path: for "A\B\MEMO.TXT", MEMO.TXT has to lie beside the new routing file. An old path
    // that does not lie inside its file gives no name to look for.
    if (was.pathInside) {
      std::string old = was.path;
      std::replace(old.begin(), old.end(), '\\', '/');
      CheckPresent(DirOf(t.dst) + "/" + NameOf(old), "the file " + t.dst + " refers to");
    }
  }
  CheckHandles(t.dst);
}

void UserCheck::CheckList(const Taken& t) {
  Bytes a, b;
  if (!ReadPair(t, t.dst, &a, &b)) {
    CheckHandles(t.dst);
    return;
  }
  const routing_list::ListContents was = routing_list::ReadListFile(a.data(), a.size());
  const routing_list::ListContents is = routing_list::ReadListFile(b.data(), b.size());
  // The group name field is the half-open range from kGroupNameOffset to fieldEnd. Its raw bytes
  // may differ; the decoded names are compared further down instead. All other bytes have to
  // match.
  const size_t fieldEnd = routing_list::kGroupNameOffset + routing_list::kGroupNameWidth;
  bool same = a.size() == b.size();
  for (size_t i = 0; same && i < a.size(); ++i) {
    if ((i < routing_list::kGroupNameOffset || i >= fieldEnd) && a[i] != b[i]) same = false;
  }
  if (!same) Problem(t.dst, "differs from " + t.src + " outside its group file name");
  // An old list without a group file asks nothing more of the new one. Otherwise the new list must
  // give the same name, and the group file must lie beside it. Its content is compared only when
  // the old group file can still be read.
  if (was.groupFile) {
    if (!is.groupFile || *is.groupFile != *was.groupFile) {
      Problem(t.dst, "its group file name is not " + *was.groupFile);
    }
    const std::string group = DirOf(t.dst) + "/" + *was.groupFile;
    Bytes g0, g1;
    if (!ReadWhole(v_.Host(group), &g1)) {
      Problem(group, "missing: the group file " + t.dst + " uses");
    } else if (ReadWhole(v_.Host(DirOf(t.src) + "/" + *was.groupFile), &g0) && g0 != g1) {
      Problem(group, "differs from the old group file");
    }
  }
  CheckHandles(t.dst);
}

void UserCheck::CheckMail(const Taken& t) {
  Bytes a, b;
  if (!ReadPair(t, t.dst, &a, &b)) return;
  // The size of the old file decides. For a refused record neither the fields nor the template
  // beside it are checked.
  if (!mail_record::RecordFileAccepted(a.size())) return;  // the migration refuses it
  const mail_record::MailFields was = mail_record::ReadMailFields(a.data(), a.size());
  const mail_record::MailFields is = mail_record::ReadMailFields(b.data(), b.size());
  if (b.size() != a.size()) {
    Problem(t.dst,
            std::to_string(b.size()) + " bytes, " + t.src + " has " + std::to_string(a.size()));
  }
  // A directory with a drive letter, such as "C:\MAIL", is not expected to move, whatever text
  // follows. The size test comes first so that the second character is only read when there is
  // one.
  const bool underOldHome = (was.mailDirectory.size() < 2 || was.mailDirectory[1] != ':') &&
                            was.mailDirectory.find(o_.oldHome) != std::string::npos;
  if (underOldHome && is.mailDirectory.compare(0, o_.newHome.size(), o_.newHome) != 0) {
    Problem(t.dst, "its mail directory " + is.mailDirectory + " does not point into the new home " +
                       o_.newHome);
  }
  if (StillNamesOldHome(is.mailDirectory, o_.oldHome, o_.newHome)) {
    Problem(t.dst, "its mail directory still begins with the old home " + o_.oldHome);
  }
  if (!is.companionFile.empty()) {
    CheckPresent(DirOf(t.dst) + "/" + is.companionFile, "the companion file " + t.dst + " names");
  }
  CheckMailTemplate(t);
}

// The template record beside the user's (the same name with "A" first) is converted with it.
void UserCheck::CheckMailTemplate(const Taken& t) {
  // The first letter of the file name is overwritten, not pushed along: "DIR/XMAIL.CFG" becomes
  // "DIR/AMAIL.CFG". A path without a slash, or with nothing behind it, is returned unchanged.
  auto templateOf = [](const std::string& path) {
    std::string p = path;
    size_t slash = p.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < p.size()) p[slash + 1] = 'A';
    return p;
  };
  const std::string src = templateOf(t.src);
  const std::string dst = templateOf(t.dst);
  Bytes a, b;
  if (!ReadWhole(v_.Host(src), &a)) return;  // no template: nothing converted
  if (!mail_record::RecordFileAccepted(a.size())) return;
  if (!ReadWhole(v_.Host(dst), &b)) {
    Problem(dst, "missing: the migration of " + src + " writes it");
    return;
  }
  const mail_record::MailFields is = mail_record::ReadMailFields(b.data(), b.size());
  // The converted template is compared with fixed texts and not with the old template, since its
  // directory and login name are placeholders that hold for no particular user.
  if (is.mailDirectory != mail_record::kTemplateMailDir ||
      is.loginName != mail_record::kTemplateLoginName) {
    Problem(dst, "does not hold the template's placeholder texts");
  }
  if (!is.companionFile.empty()) {
    CheckPresent(DirOf(dst) + "/" + is.companionFile, "the companion file " + dst + " names");
  }
}

// An old list's entries in use, in their order.
std::vector<FaxListEntry> EntriesInUse(const Bytes& b) {
  // The result's order matters: CheckStore derives list positions and document numbers from it.
  // Entries not in use are left out and leave no gap in the numbering. A list whose entries do not
  // all lie inside the file gives none.
  std::vector<FaxListEntry> out;
  const fax_list::ListLayout l = fax_list::ReadListLayout(b.data(), b.size());
  if (!l.entriesInside) return out;
  for (size_t i = 0; i < l.entries; ++i) {
    FaxListEntry e;
    // The entry is copied out of the byte buffer, so the result does not depend on the buffer
    // staying alive.
    std::memcpy(e.data(), b.data() + fax_list::EntryOffset(l, i), FaxListEntry::kSize);
    if (e.inUse() != 0) out.push_back(e);
  }
  return out;
}

// On true, *bytes and *header describe a table with exactly the expected number of records, and
// the caller may take records from it. On false the caller leaves the table out of its record
// checks.
bool UserCheck::CheckStoreTable(const std::string& path, int table, uint32_t expected, Bytes* bytes,
                                dbf::TableHeader* header) {
  if (!ReadWhole(v_.Host(path), bytes)) {
    Problem(path, "missing: the document store's table");
    return false;
  }
  if (!TableHolds(*bytes, path, header, &verdict_.problems)) return false;
  // A length of 0 means there is no fixed length to compare with, and an empty table is not judged
  // by its record length either.
  const uint16_t length = store::RecordLengthOf(table);
  if (length != 0 && header->records > 0 && header->recordLength != length) {
    Problem(path, "records of " + std::to_string(header->recordLength) + " bytes, not " +
                      std::to_string(length));
    return false;
  }
  if (header->records != expected) {
    Problem(path, "holds " + std::to_string(header->records) + " records; the old lists give " +
                      std::to_string(expected));
    return false;
  }
  return true;
}

// One taken entry stands for the whole store: both old lists of the folder are read here,
// whichever of them the walk came upon. A list that cannot be read counts as having no entries.
void UserCheck::CheckStore(const Taken& t) {
  const std::string oldDir = DirOf(t.src);
  const std::string docDir = DirOf(t.dst) + std::string(store::kDocumentDirectoryName);
  Bytes txl, rxl;
  const bool hasTransmit = ReadWhole(v_.Host(oldDir + "/TRANSMIT.FXL"), &txl);
  const bool hasReceive = ReadWhole(v_.Host(oldDir + "/RECEIVE.FXL"), &rxl);
  const std::vector<FaxListEntry> sent =
      hasTransmit ? EntriesInUse(txl) : std::vector<FaxListEntry>{};
  const std::vector<FaxListEntry> got =
      hasReceive ? EntriesInUse(rxl) : std::vector<FaxListEntry>{};
  const uint32_t total = static_cast<uint32_t>(sent.size() + got.size());
  if (!IsFolder(v_.Host(docDir))) {
    Problem(docDir, "missing: the document store of the lists in " + oldDir);
    return;
  }
  auto path = [&docDir](int index) { return docDir + store::kStoreFileNames[index]; };
  Bytes tables[store::kTableCount];
  dbf::TableHeader headers[store::kTableCount];
  // With 2 sent and 3 received entries the tables must hold 2, 3, 5, 5 and 0 records, in the order
  // of their index. Each list has a table of its own, while documents and document files are
  // counted over both.
  const uint32_t expected[store::kTableCount] = {
      static_cast<uint32_t>(sent.size()), static_cast<uint32_t>(got.size()), total, total, 0};
  bool ok[store::kTableCount];
  for (int i = 0; i < store::kTableCount; ++i) {
    ok[i] = CheckStoreTable(path(i), i, expected[i], &tables[i], &headers[i]);
  }
  // Gives the record at a zero-based index, or null when its table failed its check. Each use
  // below tests for null, so one bad table does not stop the checks of the others.
  auto record = [&](int table, size_t index) -> const uint8_t* {
    if (!ok[table] || index >= headers[table].records) return nullptr;
    return tables[table].data() + headers[table].headerLength + index * headers[table].recordLength;
  };
  using store::NumberFieldOf;
  using store::Value;
  const store::FieldRule listPosition = NumberFieldOf(store::kListRecord, Value::kListPosition);
  const store::FieldRule listDocument = NumberFieldOf(store::kListRecord, Value::kDocumentNumber);
  const store::FieldRule listPages = NumberFieldOf(store::kListRecord, Value::kPageCount);
  const store::FieldRule docNumber = NumberFieldOf(store::kDocumentRecord, Value::kDocumentNumber);
  const store::FieldRule docPages = NumberFieldOf(store::kDocumentRecord, Value::kPageCount);
  const store::FieldRule fileNumber =
      NumberFieldOf(store::kDocumentFileRecord, Value::kDocumentNumber);

  // Documents are numbered from 1 through the sent entries and on through the received ones. With
  // 2 sent and 3 received, document 4 is received entry 2: got[1], record 2 of the receive table,
  // and record 4 of the document and document file tables.
  for (size_t n = 1; n <= total; ++n) {
    const bool transmit = n <= sent.size();
    const FaxListEntry& entry = transmit ? sent[n - 1] : got[n - 1 - sent.size()];
    const size_t position = transmit ? n : n - sent.size();
    const int listTable = transmit ? store::kTransmitListTable : store::kReceiveListTable;
    const std::string entryName =
        (transmit ? "transmit" : "receive") + std::string(" entry ") + std::to_string(position);
    const uint8_t* list = record(listTable, position - 1);
    const uint8_t* doc = record(store::kDocumentTable, n - 1);
    const uint8_t* file = record(store::kDocumentFileTable, n - 1);
    if (list != nullptr && (NumberIn(list, listPosition) != static_cast<long>(position) ||
                            NumberIn(list, listDocument) != static_cast<long>(n))) {
      Problem(path(listTable), "record " + std::to_string(position) + " is not that of " +
                                   entryName + " (document " + std::to_string(n) + ")");
    }
    if (doc != nullptr && NumberIn(doc, docNumber) != static_cast<long>(n)) {
      Problem(path(store::kDocumentTable),
              "record " + std::to_string(n) + " is not that of document " + std::to_string(n));
    }
    if (file != nullptr && NumberIn(file, fileNumber) != static_cast<long>(n)) {
      Problem(path(store::kDocumentFileTable),
              "record " + std::to_string(n) + " is not that of document " + std::to_string(n));
    }

    // The file name is the document number padded with zeros to eight digits: document 12 is
    // 00000012.DCX.
    std::string number = std::to_string(n);
    std::string dcxPath = docDir + "/" + std::string(8 - number.size(), '0') + number + ".DCX";
    Bytes dcxBytes;
    if (!ReadWhole(v_.Host(dcxPath), &dcxBytes)) {
      if (transmit) {
        Problem(dcxPath, "missing: the document of " + entryName);
      } else {
        // A received document made of page images only is given no file by the migration.
        Warning(dcxPath, "no document file for " + entryName +
                             " (the migration writes none for a received document of page "
                             "images only)");
      }
      continue;
    }
    // Counts the documents whose file could be read, including those in which problems are found
    // afterwards.
    ++verdict_.documents;
    std::vector<std::string> dcxProblems;
    const dcx::DcxContents c =
        dcx::ReadDcx(dcxBytes.data(), dcxBytes.size(), [&](const FormatProblem& p) {
          dcxProblems.push_back(p.where.empty() ? p.what : p.where + " " + p.what);
        });
    const bool pageTableInside =
        c.identifierOk && c.tableEnded && dcx::HeaderLengthFor(c.offsets.size()) <= dcxBytes.size();
    for (const std::string& what : dcxProblems) {
      Problem(dcxPath, what + " (" + std::to_string(dcxBytes.size()) + " bytes)");
    }
    // Without a whole page table the offsets neither delimit the images nor give a page count to
    // compare, so the document is left at the problems already recorded.
    if (!pageTableInside) continue;
    // A page reaches to the next offset, the last one to the end of the file. Offsets 100 and 400
    // in a file of 900 bytes give the pages 100 to 400 and 400 to 900. The range is tested before
    // the image is read, so the decoder gets only bytes inside the buffer.
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      const size_t begin = c.offsets[i];
      const size_t end = i + 1 < c.offsets.size() ? c.offsets[i + 1] : dcxBytes.size();
      if (begin < end && end <= dcxBytes.size() &&
          pcx::EncodedImageLength(dcxBytes.data() + begin, end - begin) == 0) {
        Problem(dcxPath,
                "page " + std::to_string(i + 1) + " is not a whole PCX image (cut short?)");
      }
    }
    // The records give the page count the document was made with; a received entry that had
    // a page count of its own keeps it.
    const long pages = static_cast<long>(c.offsets.size());
    // For a document of 3 pages whose old entry says 5, the records must say 3 if it was sent and
    // 5 if it was received. A received entry that says 0 has no count of its own and takes the 3.
    const long expectedPages = transmit || entry.pageCount() == 0 ? pages : entry.pageCount();
    if (list != nullptr && NumberIn(list, listPages) != expectedPages) {
      Problem(path(listTable), "record " + std::to_string(position) + " gives " +
                                   std::to_string(NumberIn(list, listPages)) + " pages, " +
                                   dcxPath + " holds " + std::to_string(pages));
    }
    if (doc != nullptr && NumberIn(doc, docPages) != expectedPages) {
      Problem(path(store::kDocumentTable),
              "record " + std::to_string(n) + " gives " + std::to_string(NumberIn(doc, docPages)) +
                  " pages, " + dcxPath + " holds " + std::to_string(pages));
    }
  }
}

// Expects the file to be registered under exactly one handle, with that handle's bit set in
// FAX.SEQ and no other file registered for it. Files are looked up by host path, so the form in
// which a registration spells its path does not matter.
void UserCheck::CheckHandles(const std::string& dst) {
  const HandleBook& book = v_.book();
  if (!book.registryError.empty()) {
    Problem(dst, "its registration cannot be checked: " + book.registryError);
    return;
  }
  const std::string host = v_.Host(dst);
  auto live = book.liveByFile.find(host);
  // No handle has this file as its latest registration. If one was registered for it since its
  // last withdrawal, a later registration gave that handle to another file, and the message names
  // the file that has it now. Otherwise the file has no handle at all.
  if (live == book.liveByFile.end() || live->second.empty()) {
    auto ever = book.everByFile.find(host);
    if (ever != book.everByFile.end() && !ever->second.empty()) {
      const uint16_t h = ever->second.front();
      auto now = book.live.find(h);
      Problem(dst, "its event handle " + std::to_string(h) + " was given to another file too" +
                       (now != book.live.end() ? ": " + now->second : std::string()));
    } else {
      Problem(dst, "registered under no event handle");
    }
    return;
  }
  const std::vector<uint16_t>& handles = live->second;
  verdict_.handles += handles.size();
  if (handles.size() > 1) {
    std::string list;
    for (uint16_t h : handles) list += (list.empty() ? "" : ", ") + std::to_string(h);
    Problem(dst, "registered under " + std::to_string(handles.size()) + " event handles: " + list);
  }
  // Each handle is checked, also when there is more than one. An unusable FAX.SEQ is a problem for
  // each of them, because its bit cannot be confirmed.
  for (uint16_t h : handles) {
    if (!book.seqOk) {
      Problem(dst,
              "its event handle " + std::to_string(h) + " cannot be checked: " + book.seqError);
    } else if (!fax_seq::HandleInUse(book.seq.data(), book.seq.size(), static_cast<int>(h))) {
      Problem(dst, "its event handle " + std::to_string(h) + " is not set in " + book.seqPath);
    }
    auto shared = book.shared.find(h);
    if (shared != book.shared.end()) {
      std::string others;
      for (const std::string& p : shared->second) {
        // The same file may have been registered several times, or in different spellings.
        // Comparing host paths drops these, and only registrations of other files are reported.
        if (v_.Host(p) == host) continue;
        others += (others.empty() ? "" : ", ") + p;
      }
      if (!others.empty()) {
        Problem(dst,
                "its event handle " + std::to_string(h) + " is registered for " + others + " too");
      }
    }
  }
}

// Joins neighbouring numbers: 3, 4, 5, 9 becomes "3-5, 9". The values must be in ascending order
// without duplicates, as the caller's counting loop delivers them.
std::string Ranges(const std::vector<int>& values) {
  std::string out;
  for (size_t i = 0; i < values.size();) {
    size_t j = i;
    while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
    out += (out.empty() ? "" : ", ") + std::to_string(values[i]);
    if (j > i) out += "-" + std::to_string(values[j]);
    i = j + 1;
  }
  return out;
}

void Verifier::ReadHandleBook() {
  // What cannot be read is a problem of every file whose handle it leaves unchecked (none when
  // the run converted no routing or list file).
  book_.seqPath = o_.server + "/" + o_.tmp + "/CONTROL/FAX.SEQ";
  if (!ReadWhole(Host(book_.seqPath), &book_.seq)) {
    book_.seqError = book_.seqPath + " is missing or cannot be read";
  } else if (!fax_seq::SignatureOk(book_.seq.data(), book_.seq.size()) ||
             book_.seq.size() != fax_seq::kFileSize) {
    book_.seqError = book_.seqPath + " is not an event-handle allocation file (signature or size)";
  } else {
    book_.seqOk = true;
  }
  std::string text;
  if (!ReadRegistryText(p_.config.casRegistry, &text, &book_.registryError)) return;
  // The paths of a handle stand in the order of their registration. For a handle given to A and
  // then to B, B is live, both files get the handle in everByFile, and the handle is shared. The
  // check of A then finds no live handle and names B, while the check of B reports A as registered
  // too.
  for (auto& [handle, paths] : RegistrationsSinceClear(text)) {
    std::set<std::string> files;
    for (const std::string& path : paths) {
      const std::string host = Host(path);
      auto& ever = book_.everByFile[host];
      if (std::find(ever.begin(), ever.end(), handle) == ever.end()) ever.push_back(handle);
      // A set of host paths, so two spellings of the same file count as one and do not make the
      // handle shared.
      files.insert(host);
    }
    book_.live[handle] = paths.back();
    book_.liveByFile[Host(paths.back())].push_back(handle);
    if (files.size() > 1) book_.shared[handle] = paths;
  }
}

// Covers what concerns the installation and not one user: bits set without a live registration,
// and live registrations whose file is gone. These go to the installation's own warnings and leave
// the result of clean() as it is.
void Verifier::HandleWarnings(InstallationVerdict* v) {
  if (book_.seqOk) {
    std::vector<int> leaked;
    // The upper bound follows from the size of the bytes read, so no handle is looked up beyond
    // the bitmap.
    for (int h = fax_seq::kFirstHandle; h < fax_seq::HandlesHeld(book_.seq.size()); ++h) {
      if (fax_seq::HandleInUse(book_.seq.data(), book_.seq.size(), h) &&
          book_.live.count(static_cast<uint16_t>(h)) == 0) {
        leaked.push_back(h);
      }
    }
    if (!leaked.empty()) {
      v->warnings.push_back({book_.seqPath,
                             "event handles set but registered for no file "
                             "(leaked): " +
                                 Ranges(leaked)});
    }
  }
  for (const auto& [handle, path] : book_.live) {
    if (!IsRegularFile(Host(path))) {
      v->warnings.push_back({path, "registered under event handle " + std::to_string(handle) +
                                       ", but the file does not exist"});
    }
  }
}

InstallationVerdict Verifier::Run(const std::vector<UserPair>& users) {
  InstallationVerdict v;
  // Comes before the users, whose handle checks see the book only through a const reference and do
  // not fill it themselves.
  ReadHandleBook();
  for (const UserPair& u : users) {
    UserCheck check(*this, u);
    v.users.push_back(check.Run());
  }
  HandleWarnings(&v);
  return v;
}

nlohmann::json FindingsJson(const std::vector<VerifyFinding>& findings) {
  // Created as an array explicitly: a default json value is null, and a list without findings
  // should appear as [].
  nlohmann::json a = nlohmann::json::array();
  for (const VerifyFinding& f : findings) a.push_back({{"file", f.file}, {"what", f.what}});
  return a;
}

}  // namespace

// Only the users' problems count. Warnings, whether a user's or the installation's, leave it true,
// and so does an empty list of users.
bool InstallationVerdict::clean() const {
  for (const UserVerdict& u : users) {
    if (!u.problems.empty()) return false;
  }
  return true;
}

// The Verifier lives for this call only, and the verdict is returned by value, so platform and
// options need not outlive the call.
InstallationVerdict VerifyInstallation(Platform& platform, const MigrationOptions& o, uint16_t flag,
                                       const std::vector<UserPair>& users) {
  Verifier verifier(platform, o, flag);
  return verifier.Run(users);
}

nlohmann::json VerdictJson(const InstallationVerdict& v) {
  nlohmann::json j;
  nlohmann::json users = nlohmann::json::array();
  // The warnings start from the installation's own, to which those of the users are added. For
  // three users with 0, 2 and 1 problems the summary gives ok 1, withProblems 2 and problems 3.
  size_t ok = 0, problems = 0, warnings = v.warnings.size();
  for (const UserVerdict& u : v.users) {
    nlohmann::json x;
    x["old"] = u.pair.oldName;
    x["new"] = u.pair.newName;
    x["ok"] = u.problems.empty();
    x["files"] = u.files;
    x["documents"] = u.documents;
    x["handles"] = u.handles;
    x["rules"] = u.rules;
    x["problems"] = FindingsJson(u.problems);
    x["warnings"] = FindingsJson(u.warnings);
    users.push_back(x);
    if (u.problems.empty()) ++ok;
    problems += u.problems.size();
    warnings += u.warnings.size();
  }
  j["users"] = users;
  j["warnings"] = FindingsJson(v.warnings);
  j["summary"] = {{"users", v.users.size()},
                  {"ok", ok},
                  {"withProblems", v.users.size() - ok},
                  {"problems", problems},
                  {"warnings", warnings},
                  {"clean", v.clean()}};
  return j;
}

}  // namespace zvmig::cli
