#include "tools/zvmig/migration_runs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/find_record.h"
#include "tools/zvmig/host_folders.h"
#include "zvmig/zvmig.h"

namespace zvmig::cli {
namespace {

namespace fsys = std::filesystem;

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && Upper(s.substr(s.size() - n)) == tail;
}

int Find(FileSystem* fs, const std::string& pattern, unsigned attrib, FindRecord* rec) {
  int rc = fs->FindFirst(pattern.c_str(), attrib, rec);
  if (rc != 0) {
    std::string unc = UncForm(pattern);
    if (!unc.empty()) rc = fs->FindFirst(unc.c_str(), attrib, rec);
  }
  return rc;
}

// The event files below dir (prefix: dir's path below the old user's folder).
void EventFiles(FileSystem* fs, const std::string& dir, const std::string& prefix, int depth,
                std::map<std::string, uint16_t>* out) {
  if (depth > 32) return;
  const unsigned all = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
  FindRecord rec;
  if (Find(fs, dir + "/*.*", all, &rec) != 0) return;
  std::vector<std::string> folders;
  do {
    std::string name = rec.name();
    if (name.empty() || name[0] == '.') continue;
    if (rec.attrib() & kAttrDirectory) {
      folders.push_back(name);
    } else if (EndsWith(name, ".EVT")) {
      (*out)[prefix + name] = rec.attrib();
    }
  } while (fs->FindNext(&rec) == 0);
  for (const auto& f : folders) EventFiles(fs, dir + "/" + f, prefix + f + "/", depth + 1, out);
}

}  // namespace

bool FolderHoldsFiles(const std::string& hostDir) {
  std::error_code ec;
  if (hostDir.empty() || !fsys::is_directory(hostDir, ec)) return false;
  for (auto it = fsys::recursive_directory_iterator(hostDir, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

void DestinationTotals(const std::string& hostDir, uint64_t* files, uint64_t* bytes) {
  *files = *bytes = 0;
  std::error_code ec;
  if (hostDir.empty() || !fsys::is_directory(hostDir, ec)) return;
  for (auto it = fsys::recursive_directory_iterator(hostDir, ec);
       !ec && it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++*files;
    *bytes += static_cast<uint64_t>(st.st_size);
  }
}

std::map<std::string, uint16_t> AttributesToKeep(FileSystem* fs, const std::string& oldUserDir,
                                                 uint16_t flag) {
  std::map<std::string, uint16_t> out;
  if (!ChangesOldAttributes(flag)) return out;
  // The reset pass finds the .LCF files as the walk's file search does (attributes 0).
  FindRecord rec;
  if (Find(fs, oldUserDir + "/*.LCF", 0, &rec) == 0) {
    do {
      std::string name = rec.name();
      if (!name.empty() && name[0] != '.' && (rec.attrib() & kAttrDirectory) == 0) {
        out[name] = rec.attrib();
      }
    } while (fs->FindNext(&rec) == 0);
  }
  EventFiles(fs, oldUserDir, "", 0, &out);
  return out;
}

bool MigrationRun::Begin(Platform* platform, const MigrationOptions& o, std::string* error,
                         int* exitCode) {
  *exitCode = 1;
  FileSystem* fs = platform->fs.get();
  std::string control = o.server + "/" + o.tmp + "/CONTROL";
  if (!MakeDestination(fs, control, error)) return false;
  std::string controlHost;
  if (!fs->HostPath(control.c_str(), &controlHost)) {
    std::string unc = UncForm(control);
    if (unc.empty() || !fs->HostPath(unc.c_str(), &controlHost)) {
      *error = "cannot find " + control + " on this workstation";
      return false;
    }
  }
  *exitCode = TakeRunLock(&lock_, controlHost, o.server + "/" + o.tmp, error);
  if (*exitCode != 0) return false;
  *exitCode = 1;
  if (!journal_.Open(controlHost + "/ZVMIG.JNL", error)) return false;
  // The users' new files go below USER of the new installation: on the disk before an end
  // line says a user is done.
  if (!journal_.SyncsFilesBelow(controlHost + "/..", error)) return false;
  struct stat users {};
  if (stat((controlHost + "/../USER").c_str(), &users) == 0 && S_ISDIR(users.st_mode) &&
      !journal_.SyncsFilesBelow(controlHost + "/../USER", error)) {
    return false;
  }
  histories_ = Histories(journal_.lines());
  journal_.ReleaseLines();
  // No user runs yet, and the lock keeps other runs out: every handle in use without a
  // registration now is the installation's own or was left by a run before.
  struct stat st {};
  std::string why;
  knowsUnregistered_ = stat((controlHost + "/FAX.SEQ").c_str(), &st) == 0 &&
                       HandlesWithoutRegistration(platform, UndoPlace{o.server, o.oldHome, o.tmp},
                                                  &unregistered_, &why);
  if (!knowsUnregistered_) unregistered_.clear();
  return true;
}

bool MigrationRun::UndoNeedsQuiet(const std::string& oldName) const {
  auto it = histories_.find(oldName);
  return it != histories_.end() && it->second.hasAttempt && !it->second.attempt.ended &&
         it->second.attempt.hasUnregistered;
}

bool MigrationRun::Started(const std::string& oldName, const std::string& newName, uint16_t flag,
                           const std::string& newHome,
                           const std::map<std::string, uint16_t>& attributes, std::string* error) {
  nlohmann::json attrs = nlohmann::json::object();
  for (const auto& [name, a] : attributes) attrs[name] = a;
  nlohmann::json line = {{"event", "start"}, {"old", oldName},     {"new", newName},
                         {"flag", flag},     {"newHome", newHome}, {"attributes", attrs}};
  if (knowsUnregistered_) line["unregistered"] = unregistered_;
  return journal_.Append(std::move(line), error);
}

bool MigrationRun::Ended(const std::string& oldName, const std::string& newName, uint16_t flag,
                         const std::string& newHome, const nlohmann::json& status,
                         uint64_t problems, const std::vector<uint16_t>& handles, uint64_t files,
                         uint64_t bytes, std::string* error) {
  return journal_.Append({{"event", "end"},
                          {"old", oldName},
                          {"new", newName},
                          {"flag", flag},
                          {"newHome", newHome},
                          {"status", status},
                          {"problems", problems},
                          {"handles", handles},
                          {"files", files},
                          {"bytes", bytes}},
                         error);
}

bool MigrationRun::Undo(Platform* platform, const MigrationOptions& o, const Attempt& attempt,
                        std::string* error) {
  std::vector<uint16_t> given;
  UndoPlace place{o.server, o.oldHome, o.tmp};
  bool undone = UndoAttempt(platform, place, attempt, &given, error);
  std::string journalError;
  // What was given back is recorded even when some part could not be undone.
  bool recorded = journal_.Append(
      {{"event", "undo"}, {"old", attempt.oldName}, {"new", attempt.newName}, {"handles", given}},
      &journalError);
  if (!recorded && undone) *error = journalError;
  return undone && recorded;
}

void MigrationRun::CloseInChild() {
  // The lock's descriptor stays open: the child shares its open file description, so the run
  // lock is held until the parent and every child are gone. A killed parent's child that is
  // still finishing a write (the kill reaches it only as the parent dies) keeps the next run
  // out until it is gone too, so that run never undoes an attempt that is still writing.
  journal_.CloseInChild();
}

}  // namespace zvmig::cli
