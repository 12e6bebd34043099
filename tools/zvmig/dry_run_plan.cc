/*
 * Works out, without writing anything, what migrating one user's folder would produce.
 * Planner::Run makes its passes over the old tree, Walk filters and classifies what the search
 * finds, and Take hands it to the planning method for its rule, which reads the source and records
 * the outcome through Write or Problem. Order matters: planning the fax lists sets listsMigrated_
 * and fills hidden_, and both change how entries met later are treated. Bytes and kinds are summed
 * at the very end, because a later write to a destination replaces an earlier one.
 */
#include "tools/zvmig/dry_run_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "common/fixed_string.h"
#include "common/mail_record_format.h"
#include "common/paths.h"
#include "docstore/dcx_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/document.h"
#include "docstore/event_file_format.h"
#include "docstore/fax_list_format.h"
#include "docstore/store_layout.h"
#include "migrate/plain_file_name.h"
#include "migrate/routing_list_format.h"
#include "platform/find_record.h"
#include "tools/zvmig/host_folders.h"
#include "tools/zvmig/output_kinds.h"
#include "walk/walk_entry.h"
#include "walk/walk_rules.h"

namespace zvmig::cli {
namespace {

// The checks compare with >, so a path of exactly 127 characters still passes.
constexpr size_t kMaxPath = PathBuffer::kMaxLength;  // 127
constexpr uint16_t kCasOpenMode = 255;

// Gives the path without its last component and without the slash: "S/V/X.TXT" gives "S/V". A path
// with no slash gives an empty string.
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names a sibling of path: "S/V/X.TXT" with "G.TXT" gives "S/V/G.TXT". The name is not checked
// here, so callers test names taken from file contents with IsPlainFileName.
std::string WithName(const std::string& path, const std::string& name) {
  return DirOf(path) + "/" + name;
}

// Holds the state of one user's plan. It keeps references to the platform, options and user, so
// those must outlive it, and Run moves the plan out, so an instance serves for a single run.
class Planner {
 public:
  Planner(Platform& platform, const MigrationOptions& o, uint16_t flag, const UserPair& user)
      : p_(platform), fs_(platform.fs.get()), o_(o), flag_(flag), user_(user) {}

  UserTreePlan Run();

 private:
  // Reading, in the workstation's path form or else the UNC form.
  int Open(const std::string& path) {
    // A path with no UNC form keeps the first negative result. On success the caller owns the
    // descriptor and has to close it.
    int fd = fs_->Open(path.c_str(), kO_RDONLY | kO_BINARY, 0, 0);
    if (fd < 0) {
      std::string unc = UncForm(path);
      if (!unc.empty()) fd = fs_->Open(unc.c_str(), kO_RDONLY | kO_BINARY, 0, 0);
    }
    return fd;
  }
  // Up to limit bytes of the file (all of it with 0); false when it cannot be opened or read.
  bool Read(const std::string& path, std::string* bytes, uint64_t* length, size_t limit = 0) {
    bytes->clear();
    int fd = Open(path);
    if (fd < 0) return false;
    int64_t n = fs_->Length(fd);
    // Reports the length of the whole file even when limit cuts the read short; PlanMail and the
    // .DCX branch of ReadDescriptor depend on that. A negative length is reported as 0.
    if (length != nullptr) *length = n > 0 ? static_cast<uint64_t>(n) : 0;
    char buf[65536];
    bool ok = true;
    for (;;) {
      size_t want = sizeof buf;
      if (limit != 0) {
        if (bytes->size() >= limit) break;
        // Never asks for more than is left of the limit: with a limit of 70000 and full reads, the
        // requests are 65536 and then 4464 bytes.
        want = std::min(want, limit - bytes->size());
      }
      int got = fs_->Read(fd, buf, static_cast<uint32_t>(want));
      // A negative count fails the read and zero is the end of the file. Either ends the loop, so
      // the descriptor is still closed below, and bytes already read stay in the buffer.
      if (got < 0) ok = false;
      if (got <= 0) break;
      bytes->append(buf, static_cast<size_t>(got));
    }
    fs_->Close(fd);
    return ok;
  }
  // The file's length, or -1 when it cannot be opened.
  int64_t SizeOf(const std::string& path) {
    int fd = Open(path);
    if (fd < 0) return -1;
    int64_t n = fs_->Length(fd);
    fs_->Close(fd);
    return n;
  }
  int Find(const std::string& pattern, unsigned attrib, FindRecord* rec) {
    // rec is filled by whichever path form succeeds, and Walk continues the search from that same
    // record.
    int rc = fs_->FindFirst(pattern.c_str(), attrib, rec);
    if (rc != 0) {
      std::string unc = UncForm(pattern);
      if (!unc.empty()) rc = fs_->FindFirst(unc.c_str(), attrib, rec);
    }
    return rc;
  }
  // Host paths give one common form for comparing files, which is why hidden_ and the link checks
  // use them. The result is empty when neither path form can be mapped.
  std::string HostOf(const std::string& path) {
    std::string host;
    if (fs_->HostPath(path.c_str(), &host)) return host;
    std::string unc = UncForm(path);
    if (!unc.empty() && fs_->HostPath(unc.c_str(), &host)) return host;
    return "";
  }

  void Problem(const std::string& text) { plan_.problems.push_back(text); }
  void Write(const std::string& src, const std::string& dst, const char* action, const char* rule,
             uint64_t bytes);

  void Walk(const std::string& dir, const std::string& pattern, const std::string& dstDir,
            int withDirs, uint16_t flag);
  void Take(WalkRule rule, const std::string& src, const std::string& dst, uint32_t size);

  void PlanRouting(const std::string& src, const std::string& dst);
  void PlanList(const std::string& src, const std::string& dst);
  void PlanMail(const std::string& src, const std::string& dst, bool isTemplate);
  void PlanCompanion(const std::string& src, const std::string& dst, const std::string& field);
  void PlanFaxLists(const std::string& src, const std::string& dst);
  // One list: its documents get the numbers from *counter + 1 on, and *counter ends at the
  // last number used.
  void PlanFaxList(const std::string& listPath, bool transmit, const std::string& docDir,
                   uint32_t* counter, bool casOpen, int16_t cas, bool casOk);
  // The document of one entry as document number: true when the entry is migrated.
  bool PlanDocument(const FaxListEntry& entry, bool transmit, const std::string& listPath,
                    const std::string& docPath, uint16_t* pageCount);
  // Reads the descriptor at path: pages into *pages, a .DCX piece's copy into *copied; the
  // status of its last entry (0 fine, nonzero the document fails).
  int ReadDescriptor(const std::string& path, const std::string& listPath,
                     std::vector<std::string>* chain, std::vector<std::string>* pages, bool* copied,
                     uint64_t* copiedBytes, uint16_t* pageCount);

  Platform& p_;
  FileSystem* fs_;
  const MigrationOptions& o_;
  uint16_t flag_;
  const UserPair& user_;
  UserTreePlan plan_;
  std::map<std::string, size_t> byDst_;  // upper-cased destination -> index in plan_.files
  // Host path of the user's old folder. Run sets it before the walk, since the skipped-name
  // observer and JudgeLink both need it.
  std::string userRoot_;
  // Set once a fax list entry has been taken, and passed to ClassifyEntry and LeftBehind, so it
  // affects entries found after that point.
  bool listsMigrated_ = false;
  int descriptorsRead_ = 0;       // for the document being planned
  std::set<std::string> hidden_;  // host paths of event files the lists migration hides
  std::string pendingSrc_, pendingDst_;
  uint32_t pendingSize_ = 0;
};

// Records one output, keyed by its upper-cased destination so that names differing only in case
// count as the same file. A second write to ".../a.txt" after ".../A.TXT" replaces the first entry
// in place and keeps its position in the list.
void Planner::Write(const std::string& src, const std::string& dst, const char* action,
                    const char* rule, uint64_t bytes) {
  std::string key = dst;
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which a
  // plain char above 127 can have.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  PlannedFile f{src, dst, action, rule, OutputKind(NameOf(DirOf(dst)), NameOf(dst)), bytes};
  auto it = byDst_.find(key);
  if (it != byDst_.end()) {
    plan_.files[it->second] = f;
    return;
  }
  byDst_[key] = plan_.files.size();
  plan_.files.push_back(f);
}

UserTreePlan Planner::Run() {
  std::string srcDir = o_.server + "/" + o_.oldHome + "/USER/" + user_.oldName;
  std::string dstDir = DestinationDir(o_.server, o_.oldHome, o_.tmp, user_.oldName, user_.newName);
  userRoot_ = HostOf(srcDir);

  // Names a DOS client cannot see, and hidden entries, are passed over by the search itself.
  // They are told by host path; below the user's folder, by the workstation path instead.
  fs_->SetSkippedNameObserver([this, &srcDir](const std::string& hostPath, const char* reason) {
    std::string path = hostPath;
    // Swaps the host prefix for the workstation one: with userRoot_ "/h/ann" and a host path
    // "/h/ann/a b", the result is srcDir + "/a b".
    if (IsBelowFolder(hostPath, userRoot_)) path = srcDir + hostPath.substr(userRoot_.size());
    plan_.passedOver[reason].insert(path);
  });
  WalkPass passes[3];
  // The flag decides which passes run. They share this object's state, so what an early pass
  // learns, such as the event files in hidden_, applies to the later ones.
  const int count = UserPasses(flag_, passes);
  for (int i = 0; i < count; ++i) {
    Walk(srcDir, passes[i].pattern, dstDir + "/", passes[i].withDirs, passes[i].flag);
  }
  // The observer captures this object and the local srcDir, so it has to be removed before Run
  // returns; otherwise a later search would call into dead objects.
  fs_->SetSkippedNameObserver(nullptr);

  // The schedule table waits for the end of the walk; only the last one met is written.
  if (!pendingDst_.empty()) {
    Write(pendingSrc_, pendingDst_, "rewrite", WalkRuleName(WalkRule::kScheduleTable),
          pendingSize_);
  }
  // Counted here and not in Write, because Write may replace an entry and its old size and kind
  // would then have been counted too.
  for (const auto& f : plan_.files) {
    ++plan_.kinds[f.kind];
    plan_.bytes += f.bytes;
    if (f.kind == kDocumentKind) ++plan_.documents;
  }
  // plan_ is a member, so without std::move the return would copy the whole plan.
  return std::move(plan_);
}

// Walks one folder and, through recursion, those below it. dir comes without a trailing slash and
// dstDir with one, as the concatenations below expect. A search that finds nothing ends quietly.
void Planner::Walk(const std::string& dir, const std::string& pattern, const std::string& dstDir,
                   int withDirs, uint16_t flag) {
  const std::string hostDir = HostOf(dir);
  FindRecord rec;
  if (Find(dir + "/" + pattern, WalkSearchAttributes(withDirs), &rec) != 0) return;
  // In a do-while loop, continue jumps to the condition, so each skipped entry still moves the
  // search on through FindNext.
  do {
    const char* name = rec.name();
    if (WalkSkipsName(name)) continue;
    const std::string src = dir + "/" + name;
    const std::string dst = dstDir + name;
    // Both sides are checked, since a source that fits may have a destination that does not, for
    // example when the new user name is longer.
    if (src.size() > kMaxPath || dst.size() > kMaxPath) {
      Problem("path too long (more than 127 characters), entry skipped: " + src);
      continue;
    }
    const std::string hostEntry = HostOf(src);
    const LinkVerdict link = JudgeLink(hostDir, hostEntry, name, rec.attrib(), userRoot_);
    if (link != LinkVerdict::kTaken) {
      if (flag != kAttributeResetPass) plan_.passedOver[LinkVerdictReason(link)].insert(src);
      continue;
    }
    // This pass plans attribute changes and nothing else: it enters no folder and classifies no
    // entry. Entries whose attributes are already 0 need no change and are not listed.
    if (flag == kAttributeResetPass) {
      if (rec.attrib() != 0) {
        plan_.attributes.push_back({src, rec.attrib(), 0, "list file's attributes reset"});
      }
      continue;
    }
    // The plan hides nothing on disk, so the search still returns event files that a real run
    // would have hidden by now. This check makes the plan match.
    if (hidden_.count(hostEntry) != 0) {
      // The lists' migration hid it before this pass: the search does not find it.
      plan_.passedOver["hidden"].insert(src);
      continue;
    }
    if (WalkEntersFolder(rec.attrib())) {
      plan_.folders.push_back(dst);
      if (src.size() + 4 > kMaxPath || dst.size() + 1 > kMaxPath) {
        Problem("path too long (more than 127 characters), not walked: " + src + "/*.*");
      } else {
        Walk(src, "*.*", dst + "/", 1, flag);
      }
    } else if (rec.attrib() & kAttrDirectory) {
      plan_.passedOver[FolderNotWalkedReason(rec.attrib())].insert(src);
    }
    // Folders reach this point too, after their contents were walked, so listsMigrated_ may have
    // changed during the recursion.
    const WalkRule rule = ClassifyEntry(src.c_str(), flag, listsMigrated_);
    if (rule == WalkRule::kNone) {
      if (LeftBehind(src.c_str(), rec.attrib(), listsMigrated_)) {
        plan_.passedOver["no rule for the kind"].insert(src);
      }
      continue;
    }
    Take(rule, src, dst, rec.size());
  } while (fs_->FindNext(&rec) == 0);
}

// Sends the entry to the planner for its rule. The size comes from the search record and is used
// for plain copies and rewrites; the converting rules measure what they read themselves.
void Planner::Take(WalkRule rule, const std::string& src, const std::string& dst, uint32_t size) {
  const char* name = WalkRuleName(rule);
  switch (rule) {
    case WalkRule::kRoutingFile:
      PlanRouting(src, dst);
      return;
    case WalkRule::kListFile:
      PlanList(src, dst);
      return;
    case WalkRule::kMailConfig:
      PlanMail(src, dst, false);
      return;
    case WalkRule::kClientIni:
    case WalkRule::kClientTable:
      // The size is asked for just to learn whether the file opens; the planned byte count is the
      // one from the search.
      if (SizeOf(src) < 0) {
        Problem("cannot be opened, not rewritten: " + src);
        return;
      }
      Write(src, dst, "rewrite", name, size);
      return;
    case WalkRule::kScheduleTable:
      // Nothing is planned yet. A schedule table met later overwrites these three values, and Run
      // writes the last one after the passes.
      pendingSrc_ = src;
      pendingDst_ = dst;
      pendingSize_ = size;
      return;
    case WalkRule::kFaxLists:
      PlanFaxLists(src, dst);
      // Set whatever PlanFaxLists managed to plan, even when it returned early with a problem.
      listsMigrated_ = true;
      return;
    case WalkRule::kFlrCopy:
    case WalkRule::kClientCopy:
    case WalkRule::kFileCopy: {
      std::string to = dst;
      if (rule == WalkRule::kFlrCopy) {
        // The position is an index into the destination path, where one character becomes 'D'.
        // With npos the name stays as it is.
        size_t at = FlrRenamePosition(to);
        if (at != std::string_view::npos) to[at] = 'D';
      }
      if (SizeOf(src) < 0) {
        Problem("cannot be opened, not copied: " + src);
        return;
      }
      Write(src, to, "copy", name, size);
      return;
    }
    case WalkRule::kNone:
      return;
  }
}

// Plans two files, the fax file the routing file refers to and the routing file itself. Every
// check comes before the first Write, so the plan gets both or neither.
void Planner::PlanRouting(const std::string& src, const std::string& dst) {
  std::string bytes;
  uint64_t length = 0;
  if (!Read(src, &bytes, &length)) {
    Problem("cannot be read, not converted: " + src);
    return;
  }
  const routing_list::ReferenceField ref =
      routing_list::FindReference(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  switch (ref.state) {
    case routing_list::ReferenceState::kTooShort:
      Problem("routing file too short (" + std::to_string(bytes.size()) +
              " bytes), not converted: " + src);
      return;
    case routing_list::ReferenceState::kPastEnd:
      Problem("referenced path lies past the end of the file, not converted: " + src);
      return;
    case routing_list::ReferenceState::kUnterminated:
      Problem("referenced path has no terminator, not converted: " + src);
      return;
    case routing_list::ReferenceState::kFound:
      break;
  }
  // The field ends at its first zero byte, and kFound is reached only after the unterminated case
  // has been turned away.
  const std::string field(bytes.c_str() + ref.at);
  std::string old = o_.server + "/" + field;
  // The stored path may use backslashes, while NameOf and DirOf split at '/'. With server S, a
  // field "V\FAX\A.PCX" becomes "S/V/FAX/A.PCX".
  std::replace(old.begin(), old.end(), '\\', '/');
  const std::string refName = NameOf(old);
  if (!routing_list::NamesVolumeFirst(field) || old.size() > kMaxPath ||
      !IsPlainFileName(refName)) {
    Problem("bad fax path [" + field + "], not converted: " + src);
    return;
  }
  const std::string copy = WithName(dst, refName);
  // The field is rewritten to the copy as the new installation names it; it must fit.
  std::string moved = copy.substr(copy.find('/') + 1);
  std::transform(moved.begin(), moved.end(), moved.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The server was cut off above; here the first component left is swapped for the new home. A
  // copy at "S/V/USER/BOB/A.PCX" with new home N gives "N/USER/BOB/A.PCX".
  size_t rest = moved.find('/');
  moved = o_.newHome + (rest == std::string::npos ? "" : moved.substr(rest));
  // The extra 1 is for the terminating zero: a field with a capacity of 40 bytes takes at most 39
  // characters.
  if (copy.size() > kMaxPath || moved.size() + 1 > ref.capacity) {
    Problem("rewritten fax path [" + moved + "] does not fit, not converted: " + src);
    return;
  }
  int64_t refSize = SizeOf(old);
  if (refSize < 0) {
    Problem("referenced file " + old + " cannot be opened, not converted: " + src);
    return;
  }
  Write(old, copy, "copy", WalkRuleName(WalkRule::kRoutingFile), static_cast<uint64_t>(refSize));
  Write(src, dst, "convert", WalkRuleName(WalkRule::kRoutingFile), bytes.size());
  ++plan_.handles;
}

// Plans the converted list and, if it uses one, its group file. Trouble with the group file is
// reported but does not stop the list, which is still planned and still takes an event handle.
void Planner::PlanList(const std::string& src, const std::string& dst) {
  std::string bytes;
  if (!Read(src, &bytes, nullptr)) {
    Problem("cannot be read, not converted: " + src);
    return;
  }
  if (bytes.size() < routing_list::kMinListFileSize) {
    Problem("list file too short (" + std::to_string(bytes.size()) +
            " bytes), not converted: " + src);
    return;
  }
  // The loaded contents end with a zero, as the conversion's do.
  std::string field(bytes.c_str() + routing_list::kGroupNameOffset);
  if (routing_list::UsesGroupFile(field.c_str())) {
    std::string group = field.substr(0, routing_list::kGroupNameMaxLength);
    const std::string from = WithName(src, group);
    const std::string to = WithName(dst, group);
    // The name comes from the file's bytes, so it is opened only when it is a plain file name; one
    // with folder parts could lead out of the list's folder.
    int64_t size = IsPlainFileName(group) ? SizeOf(from) : -1;
    if (!IsPlainFileName(group) || from.size() > kMaxPath || to.size() > kMaxPath) {
      Problem("bad group file name [" + group + "], not copied: " + src);
    } else if (size < 0) {
      Problem("group file " + from + " cannot be opened, not copied");
    } else {
      Write(from, to, "copy", WalkRuleName(WalkRule::kListFile), static_cast<uint64_t>(size));
    }
  }
  Write(src, dst, "convert", WalkRuleName(WalkRule::kListFile), bytes.size());
  ++plan_.handles;
}

// Plans the copy of the file a mail record names beside itself. An empty field means there is none
// and is no problem. A failure here leaves the record's own conversion in the plan, as PlanMail
// has already written it.
void Planner::PlanCompanion(const std::string& src, const std::string& dst,
                            const std::string& field) {
  if (field.empty()) return;
  if (field.size() > mail_record::kCompanionMaxLength || !IsPlainFileName(field)) {
    Problem("bad companion file name [" + field + "], not copied: " + src);
    return;
  }
  const std::string from = WithName(src, field);
  int64_t size = SizeOf(from);
  if (size < 0) {
    Problem("companion file " + from + " cannot be opened, not copied");
    return;
  }
  Write(from, WithName(dst, field), "copy", WalkRuleName(WalkRule::kMailConfig),
        static_cast<uint64_t>(size));
}

void Planner::PlanMail(const std::string& src, const std::string& dst, bool isTemplate) {
  std::string bytes;
  uint64_t length = 0;
  // Reads no more than one record, while length still tells the size of the whole file, which the
  // format check and the planned byte count use.
  if (!Read(src, &bytes, &length, mail_record::kRecordSize)) {
    Problem("cannot be read, not converted: " + src);
    return;
  }
  bool refused = false;
  // The check may report several problems. Those for which RefusesFile is false do not stop the
  // conversion and are not told.
  mail_record::CheckRecordFile(length, [&](const FormatProblem& p) {
    if (RefusesFile(p)) {
      refused = true;
      Problem(src + ": " + ProblemLine(p));
    }
  });
  if (refused) return;
  // Pads a short record with zeros, so the fields at fixed offsets below can be read without
  // running past the buffer.
  bytes.resize(mail_record::kRecordSize, '\0');
  const char* dirField = bytes.data() + mail_record::kMailDirOffset;
  // strnlen stops at the field's width, so a field filled to the last byte without a terminator
  // does not run into the next one.
  const mail_record::ConvertedMailDir dir = mail_record::ConvertMailDirectory(
      std::string_view(dirField, strnlen(dirField, mail_record::kMailDirWidth)), o_.oldHome,
      o_.newHome, user_.newName, isTemplate);
  if (dir.dir.size() > mail_record::kMailDirMaxLength) {
    Problem("mail directory [" + dir.dir + "] would be longer than " +
            std::to_string(mail_record::kMailDirMaxLength) + " characters, not converted: " + src);
    return;
  }
  Write(src, dst, "convert", WalkRuleName(WalkRule::kMailConfig), length);
  const char* companion = bytes.data() + mail_record::kCompanionOffset;
  PlanCompanion(src, dst, std::string(companion, strnlen(companion, mail_record::kCompanionWidth)));
  if (isTemplate) return;
  // The template record beside it, when there is one.
  std::string templateSrc = src;
  std::string templateDst = dst;
  // The template's name differs from the record's in its first letter: beside "S/V/X1.DAT" it
  // would be "S/V/A1.DAT". The recursive call passes isTemplate, which returns just above, so it
  // goes one level deep. When no such file opens, nothing is reported.
  templateSrc[templateSrc.rfind('/') + 1] = 'A';
  templateDst[templateDst.rfind('/') + 1] = 'A';
  if (SizeOf(templateSrc) >= 0) PlanMail(templateSrc, templateDst, true);
}

void Planner::PlanFaxLists(const std::string& src, const std::string& dst) {
  const std::string docDir = DirOf(dst) + std::string(store::kDocumentDirectoryName);
  // Tested once with the longest name the store uses, so the paths built from docDir need no check
  // of their own.
  if (docDir.size() + store::kLongestStoreName > kMaxPath) {
    Problem("document store path too long: " + docDir);
    return;
  }
  plan_.folders.push_back(docDir);
  // The templates lie in MISC beside the installation's USER folder.
  std::string templateDir;
  // What lies before the USER segment is taken as the installation's root. Without that segment
  // templateDir stays empty, and no store table is planned.
  size_t user = docDir.find(store::kUserSegment);
  if (user == std::string::npos) {
    Problem("no template folder for the document store " + docDir);
  } else {
    templateDir = docDir.substr(0, user) + "/" + std::string(store::kTemplateDirectoryName);
  }
  int64_t templateSize[store::kTableCount] = {};
  for (int t = 0; t < store::kTableCount && !templateDir.empty(); ++t) {
    templateSize[t] = SizeOf(templateDir + store::kStoreFileNames[t]);
    if (templateSize[t] < 0) {
      Problem("store template " + templateDir + store::kStoreFileNames[t] + " cannot be opened");
      // The empty string also ends this loop and keeps the table writes further down from running,
      // so the tables are planned all together or not at all.
      templateDir.clear();  // the set-up stops at the first copy that fails
    }
  }

  // A negative handle means the open failed. The lists are then still planned, just without their
  // event files, and there is no handle to close.
  int16_t cas = p_.cas->Open(o_.cas, kCasOpenMode);
  const bool casOpen = cas >= 0;
  bool casOk = false;
  if (!casOpen) {
    Problem("the CAS library cannot be opened (" + std::to_string(cas) +
            "): the list entries' event files are not looked up");
  } else {
    casOk = p_.cas->SetServer(cas, o_.server.c_str()) == 0;
    if (!casOk) Problem("the CAS server " + o_.server + " cannot be set");
  }
  // Both lists draw on one counter, so document numbers do not repeat. With 3 transmit and 2
  // receive entries migrated, transmit documents get 1 to 3 and receive documents 4 and 5.
  uint32_t counter = 0;
  PlanFaxList(WithName(src, "TRANSMIT.FXL"), true, docDir, &counter, casOpen, cas, casOk);
  const uint32_t transmitted = counter;
  PlanFaxList(WithName(src, "RECEIVE.FXL"), false, docDir, &counter, casOpen, cas, casOk);
  if (casOpen) p_.cas->Close(cas);

  if (!templateDir.empty()) {
    // Each table is its template with the run's records appended.
    const uint64_t appended[store::kTableCount] = {
        transmitted * uint64_t{store::kListRecordLength},
        (counter - transmitted) * uint64_t{store::kListRecordLength},
        counter * uint64_t{store::kDocumentRecordLength},
        counter * uint64_t{store::kDocumentFileRecordLength}, 0};
    for (int t = 0; t < store::kTableCount; ++t) {
      // The sizes in appended follow the order of store::kStoreFileNames. With 3 transmit and 2
      // receive entries, the first two tables grow by 3 and 2 list records, the next two by 5
      // records each, and the last stays at its template's size.
      Write(templateDir + store::kStoreFileNames[t], docDir + store::kStoreFileNames[t], "store",
            "store", static_cast<uint64_t>(templateSize[t]) + appended[t]);
    }
  }
  plan_.entries += counter;
}

void Planner::PlanFaxList(const std::string& listPath, bool transmit, const std::string& docDir,
                          uint32_t* counter, bool casOpen, int16_t cas, bool casOk) {
  std::string bytes;
  // Opened once just to tell an absent list from an unreadable one. LastError has to be asked
  // right after the failed open, before another call can change it.
  int fd = Open(listPath);
  if (fd < 0) {
    // A missing list is no problem; one that is there and does not open is.
    if (fs_->LastError() != kENOENT) Problem("cannot be opened: " + listPath);
    return;
  }
  fs_->Close(fd);
  if (!Read(listPath, &bytes, nullptr)) {
    Problem("cannot be read: " + listPath);
    return;
  }
  if (bytes.size() < fax_list::kHeaderSize) {
    Problem("list header cut short, no entry migrated: " + listPath);
    return;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The gap word is signed: 0xFFF0 is -16, which puts the first entry 16 bytes before the end of
  // the header. Hence the wide signed type and the test for a negative start.
  const int64_t gap = static_cast<int16_t>(DecodeFixed16(data + fax_list::kGapWordOffset));
  const int64_t first = static_cast<int64_t>(fax_list::kHeaderSize) + gap;
  if (first < 0) {
    Problem("list's first entry would lie before its start, no entry migrated: " + listPath);
    return;
  }
  // Reported without returning: the loop below then finds no entry, and lastOk keeps the value it
  // starts with.
  if (static_cast<uint64_t>(first) > bytes.size()) {
    Problem("list's first entry would begin past the end of the file: " + listPath);
  }
  // The list status is that of its last non-empty entry; the counter file is written when it
  // is 0 (or, for a list without entries, when the CAS server was set).
  bool lastOk = casOk;
  // A last entry that is cut short is ignored, since the condition asks for a whole entry.
  for (uint64_t at = static_cast<uint64_t>(first); at + fax_list::kEntrySize <= bytes.size();
       at += fax_list::kEntrySize) {
    FaxListEntry entry;
    std::memcpy(entry.data(), data + at, FaxListEntry::kSize);
    // An unused slot takes no number and leaves lastOk alone, so empty slots at the end do not
    // change the list's status.
    if (entry.inUse() == 0) continue;
    // Document numbers are 16 bits wide. The counter spans both lists, so the limit holds for
    // their sum: number 65535 is still given, and the next used entry stops the list.
    if (*counter == UINT16_MAX) {
      Problem("more than 65535 documents; the rest of " + listPath + " is not migrated");
      lastOk = false;
      break;
    }
    if (casOpen) {
      const char* name = p_.cas->NameEventFile(cas, entry.casEventHandle());
      if (name != nullptr) {
        std::string eventName = name;
        const std::string eventPath = WithName(listPath, eventName);
        if (!IsPlainFileName(eventName) || eventName.find("..") != std::string::npos) {
          Problem("event file name [" + eventName + "] is not a plain file name: " + listPath);
        } else if (eventPath.size() > kMaxPath) {
          Problem("path too long: " + eventPath);
        } else {
          unsigned attrib = 0;
          int rc = fs_->GetAttributes(eventPath.c_str(), &attrib);
          if (rc != 0 && transmit) {
            Problem("event file " + eventPath + " cannot be opened; entry keeps its event values");
          } else if (transmit) {
            std::string event;
            event_file::EventValues values;
            if (!Read(eventPath, &event, nullptr)) {
              Problem("event file " + eventPath + " cannot be read");
            } else {
              event_file::ReadEventValues(reinterpret_cast<const uint8_t*>(event.data()),
                                          event.size(), &values);
            }
          }
          // Applies to receive entries as well as transmit ones. The file goes into hidden_ even
          // when its attribute is already right, so a later pass leaves it out either way.
          if (rc == 0) {
            if (attrib != kAttrHidden) {
              plan_.attributes.push_back({eventPath, attrib, kAttrHidden, "event file hidden"});
            }
            hidden_.insert(HostOf(eventPath));
          }
        }
      }
    }
    // The number is tentative, as the counter moves only when the entry is migrated. An entry that
    // fails leaves no gap; the next one tries the same number.
    const uint16_t number = static_cast<uint16_t>(*counter + 1);
    std::string docPath = docDir + std::string(store::kDocumentFileName);
    std::string digits = std::to_string(number);
    // Writes the digits over the characters just before the name's last four. For a name of the
    // form "X00000.EXT", number 123 gives "X00123.EXT".
    docPath.replace(docPath.size() - 4 - digits.size(), digits.size(), digits);
    uint16_t pageCount = entry.pageCount();
    lastOk = PlanDocument(entry, transmit, listPath, docPath, &pageCount);
    if (!lastOk) continue;
    ++*counter;
    plan_.pages += pageCount;
  }
  if (lastOk) {
    // The list's counter file: KXSCH.COD for the transmit list, KXRXL.COD for the receive list.
    const int file = transmit ? store::kTransmitCounter : store::kReceiveCounter;
    Write(listPath, docDir + store::kStoreFileNames[file], "store", "store", 2);
  }
}

bool Planner::PlanDocument(const FaxListEntry& entry, bool transmit, const std::string& listPath,
                           const std::string& docPath, uint16_t* pageCount) {
  const std::string source =
      descriptor::StoredPathText(entry.documentPath(), o_.server, o_.oldHome, listPath);
  if (source.size() > kMaxPath) {
    Problem("path too long: " + source + " (an entry of " + listPath + " is left out)");
    return false;
  }
  std::vector<std::string> chain;
  descriptorsRead_ = 0;
  std::vector<std::string> pages;
  bool copied = false;
  uint64_t copiedBytes = 0;
  uint16_t count = 1;
  // A nonzero status drops the entry before anything is written for it.
  if (ReadDescriptor(source, listPath, &chain, &pages, &copied, &copiedBytes, &count) != 0) {
    return false;
  }
  if (!transmit) {
    if (copied) Write(source, docPath, "copy", WalkRuleName(WalkRule::kFaxLists), copiedBytes);
    // The entry's own page count wins; the count found through the descriptor fills in only when
    // the entry says 0. The entry counts as migrated even if no piece was copied.
    if (entry.pageCount() == 0) *pageCount = count;
    return true;
  }
  // Goes to the same destination as the assembled document below, which therefore replaces it in
  // the plan. If the entry is given up before that, this copy stays planned.
  if (copied) Write(source, docPath, "copy", WalkRuleName(WalkRule::kFaxLists), copiedBytes);
  if (pages.empty()) {
    Problem("transmit entry without pages is left out (descriptor " + source + ")");
    return false;
  }
  if (pages.size() > kMaxDocumentPages) {
    Problem("descriptor " + source + " names more than " + std::to_string(kMaxDocumentPages) +
            " pages, more than a document holds; " + docPath + " is not created");
    return false;
  }
  uint64_t total = 0;
  size_t made = 0;
  for (const auto& page : pages) {
    // A page that is empty or does not open is left out with a problem, and the document is still
    // made from the others.
    int64_t size = SizeOf(page);
    if (size < 0) {
      Problem("page " + page + " cannot be opened; left out of " + docPath);
    } else if (size == 0) {
      Problem("page " + page + " is empty; left out of " + docPath);
    } else {
      total += static_cast<uint64_t>(size);
      ++made;
    }
  }
  if (made == 0) {
    Problem("no page of " + source + " can be added; " + docPath + " is not created");
    return false;
  }
  // The header is sized for all the pages named, but the page count covers those added. Pages of
  // 1000, 0 and 2000 bytes give the header length for 3 pages plus 3000 bytes, and a count of 2.
  Write(source, docPath, "assemble", WalkRuleName(WalkRule::kFaxLists),
        dcx::HeaderLengthFor(pages.size()) + total);
  *pageCount = static_cast<uint16_t>(made);
  return true;
}

// Reads a descriptor and, through recursion, those it names, adding to the same pages and copy
// results. chain holds the descriptors now being read, from the entry's own down to this one.
int Planner::ReadDescriptor(const std::string& path, const std::string& listPath,
                            std::vector<std::string>* chain, std::vector<std::string>* pages,
                            bool* copied, uint64_t* copiedBytes, uint16_t* pageCount) {
  ++descriptorsRead_;
  std::string bytes;
  if (!Read(path, &bytes, nullptr)) {
    Problem("descriptor " + path + " cannot be read");
    // An unreadable descriptor is reported but gives status 0, so it does not fail the entry by
    // itself. A transmit entry that ends up with no pages because of it is left out by
    // PlanDocument.
    return 0;
  }
  if (bytes.size() < descriptor::kHeaderSize) {
    Problem("descriptor " + path + " has no whole header");
    return 0;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t entrySize =
      descriptor::EntrySizeFor(DecodeFixed16(data + descriptor::kEntryFormWordOffset));
  // Pushed after the early returns and popped at the end, so the chain is balanced on every way
  // out.
  chain->push_back(path);
  int status = 0;
  for (size_t at = descriptor::kHeaderSize; at + entrySize <= bytes.size(); at += entrySize) {
    const uint8_t* entry = data + at;
    const std::string resolved = descriptor::StoredPathText(descriptor::EntryPath(entry, entrySize),
                                                            o_.server, o_.oldHome, listPath);
    if (resolved.size() > kMaxPath) {
      Problem("path too long: " + resolved);
      // Each entry sets the status anew, so the last one decides: a path too long followed by a
      // good page ends with 0, the reverse order with -1.
      status = -1;
      continue;
    }
    switch (descriptor::ClassifyPiece(entry[descriptor::kKindOffset], resolved)) {
      case descriptor::PieceKind::kDescriptor: {
        // Looks only at descriptors still being read. One named twice side by side is no cycle and
        // is read twice.
        bool cycle = false;
        for (const auto& c : *chain)
          cycle = cycle || descriptor::SameDescriptorFile(c.c_str(), resolved.c_str());
        if (cycle) {
          Problem("descriptor " + resolved + " names itself; cycle cut");
          status = -1;
        } else if (static_cast<int>(chain->size()) >= kMaxDescriptorDepth) {
          Problem("descriptor " + resolved + " nested too deep; not read");
          status = -1;
        } else if (descriptorsRead_ >= kMaxDescriptorsPerDocument) {
          Problem("descriptor " + resolved + " past " + std::to_string(kMaxDescriptorsPerDocument) +
                  " descriptors for one document; not read");
          status = -1;
        } else {
          status = ReadDescriptor(resolved, listPath, chain, pages, copied, copiedBytes, pageCount);
        }
        break;
      }
      case descriptor::PieceKind::kPage:
        // One past the most a document holds is enough to know it cannot be built.
        if (pages->size() <= kMaxDocumentPages) pages->push_back(resolved);
        status = 0;
        break;
      case descriptor::PieceKind::kDocument: {
        std::string head;
        uint64_t length = 0;
        if (!Read(resolved, &head, &length, kCopyHeadSize)) {
          Problem("document " + resolved + " cannot be copied");
          status = -1;
          break;
        }
        // Zero padding lets CountPages work on a full-size buffer even when the file is shorter
        // than the head.
        head.resize(kCopyHeadSize, '\0');
        *pageCount = static_cast<uint16_t>(
            dcx::CountPages(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
        // A page table longer than the file is reported, yet the document is still counted as
        // copied. If a descriptor names several documents, the last one read sets the page count
        // and the byte count.
        if (length < dcx::HeaderLengthFor(*pageCount)) {
          Problem("page table of " + resolved + " runs past the end of the file");
        }
        *copied = true;
        *copiedBytes = length;
        status = 0;
        break;
      }
      case descriptor::PieceKind::kOther:
        // A piece of another kind adds nothing, but like a page it clears the status an earlier
        // entry left.
        status = 0;
        break;
    }
  }
  chain->pop_back();
  return status;
}

}  // namespace

// Makes a new Planner for each call, so numbering, hidden files and pending tables do not carry
// over from one user to the next.
UserTreePlan PlanUserTree(Platform& platform, const MigrationOptions& o, uint16_t flag,
                          const UserPair& user) {
  Planner planner(platform, o, flag, user);
  return planner.Run();
}

}  // namespace zvmig::cli
