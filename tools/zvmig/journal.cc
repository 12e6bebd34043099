#include "tools/zvmig/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace zvmig::cli {

std::string JournalTime() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string text = buf;
  if (text.size() > 4) text.insert(text.size() - 2, ":");
  return text;
}

bool ParseJournal(const std::string& text, std::vector<nlohmann::json>* lines, std::string* error) {
  (void)error;  // every text reads; the parameter keeps room for a reader that can fail
  lines->clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) break;  // cut short by a crash: never counted
    std::string line = text.substr(at, lf - at);
    at = lf + 1;
    if (line.empty()) continue;
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    // A line cut short by a crash that a later writer ended with an LF of its own is passed
    // over too: a cut end line leaves its attempt without an end (so it is redone), and a cut
    // start line was written before its user ran.
    if (!j.is_object() || !j.contains("event") || !j["event"].is_string() || !j.contains("old") ||
        !j["old"].is_string()) {
      continue;
    }
    lines->push_back(std::move(j));
  }
  return true;
}

namespace {

// End lines handed in within this long of the last sync wait for the next one (or for a
// FlushAhead round to write them).
constexpr double kSyncEvery = 1.0;

double MonotonicSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

template <typename T>
T Get(const nlohmann::json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return fallback;
  }
}

bool SameName(const std::string& a, const std::string& b) {
  return Upper(a) == Upper(b);
}

// A 16-bit number (a flag, an attribute, a handle) as the journal holds it; anything else, a
// negative or larger number included, is not one.
bool Word(const nlohmann::json& v, uint16_t* out) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v.get<uint64_t>());
  return true;
}

// The handles a line lists under key.
std::vector<uint16_t> HandlesOf(const nlohmann::json& line, const char* key) {
  std::vector<uint16_t> handles;
  if (auto it = line.find(key); it != line.end() && it->is_array()) {
    for (const auto& h : *it) {
      uint16_t handle = 0;
      if (Word(h, &handle)) handles.push_back(handle);
    }
  }
  return handles;
}

// The attempt a start line begins.
Attempt AttemptOf(const nlohmann::json& start) {
  Attempt a;
  a.oldName = Get<std::string>(start, "old", "");
  a.newName = Get<std::string>(start, "new", "");
  a.newHome = Get<std::string>(start, "newHome", "");
  if (auto it = start.find("flag"); it != start.end()) Word(*it, &a.flag);
  if (auto it = start.find("attributes"); it != start.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      uint16_t attr = 0;
      if (Word(value, &attr)) a.attributes[name] = attr;
    }
  }
  if (auto it = start.find("unregistered"); it != start.end() && it->is_array()) {
    a.hasUnregistered = true;
    a.unregistered = HandlesOf(start, "unregistered");
  }
  return a;
}

// An end line of another user that follows the start line of an attempt still without its end
// names handles that user took: never this attempt's, registered or not.
void NotTheAttempts(const nlohmann::json& end, Attempt* a) {
  if (!a->hasUnregistered || a->ended) return;
  for (uint16_t h : HandlesOf(end, "handles")) a->unregistered.push_back(h);
}

}  // namespace

FoundAttempt LatestAttempt(const std::vector<nlohmann::json>& lines, const std::string& oldName,
                           const std::string& newName, const std::string& newHome) {
  FoundAttempt f;
  for (const nlohmann::json& j : lines) {
    const std::string event = Get<std::string>(j, "event", "");
    const std::string n = Get<std::string>(j, "new", "");
    const std::string o = Get<std::string>(j, "old", "");
    if (!SameName(o, oldName)) {
      if (event == "end") NotTheAttempts(j, &f.attempt);
      continue;
    }
    if (!newName.empty() && !SameName(n, newName)) continue;
    if (event == "start") {
      if (!newHome.empty() && !SameName(Get<std::string>(j, "newHome", ""), newHome)) continue;
      f = FoundAttempt{};
      f.any = true;
      f.attempt = AttemptOf(j);
    } else if (!f.any || !SameName(n, f.attempt.newName)) {
      continue;
    } else if (event == "end" && !f.attempt.ended && !f.undone) {
      f.attempt.ended = true;
      f.attempt.handles = HandlesOf(j, "handles");
    } else if (event == "undo") {
      f.undone = true;
    }
  }
  return f;
}

std::map<std::string, UserHistory> Histories(const std::vector<nlohmann::json>& lines) {
  std::map<std::string, UserHistory> out;
  std::set<std::string> open;  // users whose latest attempt has no end line (yet)
  for (const auto& j : lines) {
    std::string event = Get<std::string>(j, "event", "");
    std::string old = Get<std::string>(j, "old", "");
    UserHistory& h = out[old];
    if (event == "start") {
      h.hasAttempt = true;
      h.attempt = AttemptOf(j);
      open.insert(old);
    } else if (event == "end") {
      for (const auto& other : open) {
        if (other != old) NotTheAttempts(j, &out[other].attempt);
      }
      open.erase(old);
      if (h.hasAttempt && !h.attempt.ended) {
        h.attempt.ended = true;
        h.attempt.handles = HandlesOf(j, "handles");
      }
      h.status = Get<int>(j, "status", -1);
      h.problems = Get<uint64_t>(j, "problems", 1);
      h.endTime = Get<std::string>(j, "time", "");
    } else if (event == "undo") {
      h.hasAttempt = false;
      h.attempt = Attempt{};
      open.erase(old);
    } else {
      continue;
    }
    h.lastEvent = event;
  }
  return out;
}

bool IsMigrated(const UserHistory& h, const std::string& newName, uint16_t flag,
                const std::string& newHome) {
  return h.hasAttempt && h.lastEvent == "end" && h.attempt.ended && h.status == 0 &&
         h.problems == 0 && h.attempt.newName == newName && h.attempt.flag == flag &&
         h.attempt.newHome == newHome;
}

RedoSet MakeRedoSet(const std::vector<std::string>& values) {
  RedoSet r;
  for (const auto& v : values) {
    if (Upper(v) == "ALL") {
      r.all = true;
    } else {
      r.users.insert(Upper(v));
    }
  }
  return r;
}

UserPlan PlanUser(const std::map<std::string, UserHistory>& histories, const std::string& oldName,
                  const std::string& newName, uint16_t flag, const std::string& newHome,
                  const RedoSet& redo, bool destHasFiles) {
  UserPlan plan;
  auto it = histories.find(oldName);
  const UserHistory* h = it != histories.end() && it->second.hasAttempt ? &it->second : nullptr;
  bool redone = redo.Has(Upper(oldName));
  if (h == nullptr) {
    if (destHasFiles && !redone) {
      plan.kind = UserPlan::kOccupied;
      return plan;
    }
    if (destHasFiles) {
      // Replacing a folder the journal does not know: undone as an attempt cut short, so
      // handles registered for its files are given back too.
      plan.kind = UserPlan::kRedo;
      plan.attempt.oldName = oldName;
      plan.attempt.newName = newName;
      plan.attempt.flag = flag;
      plan.attempt.newHome = newHome;
      plan.why = "redo asked for";
    }
    return plan;
  }
  bool clean = h->lastEvent == "end" && h->status == 0 && h->problems == 0;
  if (clean && h->attempt.newName != newName && !redone) {
    plan.kind = UserPlan::kOtherName;
    plan.since = h->attempt.newName;
    return plan;
  }
  if (!redone && IsMigrated(*h, newName, flag, newHome)) {
    plan.kind = UserPlan::kSkip;
    plan.since = h->endTime;
    return plan;
  }
  plan.kind = UserPlan::kRedo;
  plan.attempt = h->attempt;
  if (redone) {
    plan.why = "redo asked for";
  } else if (h->lastEvent == "start") {
    plan.why = "its last attempt was cut short";
  } else if (h->status != 0) {
    plan.why = "its last attempt ended with status " + std::to_string(h->status);
  } else if (h->problems != 0) {
    plan.why = "its last attempt logged " + std::to_string(h->problems) + " problems";
  } else {
    plan.why = "its last attempt was made with another flag or new home";
  }
  return plan;
}

Journal::~Journal() {
  FlushAhead(false);
  if (fd_ >= 0) {
    // Whoever needed the lines durable has called Sync; this only narrows what a system
    // crash right after the run could lose, and writes the end lines still held.
    bool pending = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      pending = (unsynced_ || !held_.empty()) && !broken_;
    }
    if (pending) {
      std::string ignored;
      Sync(&ignored);
    }
    close(fd_);
  }
  for (int fd : fileSystemFds_) close(fd);
  for (int fd : aheadFds_) close(fd);
}

void Journal::FlushAhead(bool on) {
  if (!on) {
    if (!flusher_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(flushMutex_);
      flushStop_ = true;
    }
    flushWake_.notify_all();
    flusher_.join();
    return;
  }
  if (flusher_.joinable() || aheadFds_.empty()) return;
  flushStop_ = false;
  // The descriptors stay open until the thread is joined (the destructor joins it first). A
  // thread that cannot be made leaves the syncs to do all the work, as they can.
  try {
    flusher_ = std::thread([this, fds = aheadFds_, sync = calls_.syncFileSystem] {
      std::unique_lock<std::mutex> hold(flushMutex_);
      while (!flushWake_.wait_for(hold, std::chrono::milliseconds(50),
                                  [this] { return flushStop_; })) {
        hold.unlock();
        FlushRound(fds, sync);
        hold.lock();
      }
    });
  } catch (const std::system_error&) {
  }
}

bool Journal::FlushRound(const std::vector<int>& fds, int (*sync)(int)) {
  uint64_t covers = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    covers = handedIn_;
  }
  // Every folder is written back, a failed one too: the round starts the disk's work early.
  bool synced = true;
  for (int fd : fds) {
    if (sync(fd) != 0) synced = false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (!synced) aheadFailed_ = true;
  if (aheadFailed_ || broken_) return false;
  std::string ignored;  // a line that cannot be written breaks the journal: Append and Sync say so
  return WriteHeldLocked(covers, &ignored);
}

void Journal::CloseInChild() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  for (int fd : fileSystemFds_) close(fd);
  fileSystemFds_.clear();
  for (int fd : aheadFds_) close(fd);
  aheadFds_.clear();
}

bool Journal::SyncsFilesBelow(const std::string& hostDir, std::string* error) {
  int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = "cannot open " + hostDir + " to make its new files durable: " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  // One folder for each file system: syncfs syncs the whole of it.
  for (int other : fileSystemFds_) {
    struct stat ost {};
    if (fstat(other, &ost) == 0 && ost.st_dev == st.st_dev) {
      close(fd);
      return true;
    }
  }
  // A file system's write-back error is told once to each open of it: FlushAhead's rounds
  // have their own, opened now, before any end line they could write was handed in.
  int ahead = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ahead < 0) {
    *error = "cannot open " + hostDir + " to make its new files durable: " + strerror(errno);
    close(fd);
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  fileSystemFds_.push_back(fd);
  aheadFds_.push_back(ahead);
  return true;
}

bool Journal::Open(const std::string& hostPath, std::string* error) {
  path_ = hostPath;
  struct stat st {};
  bool created = stat(hostPath.c_str(), &st) != 0 && errno == ENOENT;
  fd_ = open(hostPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot open the journal " + hostPath + ": " + strerror(errno);
    return false;
  }
  if (created) {
    // The new file's name is on the disk before any line in it counts.
    size_t slash = hostPath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash);
    if (slash == 0) dir = "/";
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0) {
      *error = "cannot sync the folder of the journal " + hostPath + ": " + strerror(errno);
      if (dfd >= 0) close(dfd);
      return false;
    }
    close(dfd);
  }
  std::string text;
  char buf[65536];
  off_t at = 0;
  while (true) {
    ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read the journal " + hostPath + ": " + strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  std::string why;
  if (!ParseJournal(text, &lines_, &why)) {
    *error = "the journal " + hostPath + " is damaged: " + why;
    return false;
  }
  size_t whole = text.rfind('\n');
  whole = whole == std::string::npos ? 0 : whole + 1;
  if (whole != text.size() && ftruncate(fd_, static_cast<off_t>(whole)) != 0) {
    *error =
        "cannot cut the unfinished last line of the journal " + hostPath + ": " + strerror(errno);
    return false;
  }
  lastSync_ = MonotonicSeconds();
  return true;
}

std::string Journal::BrokenLocked() const {
  return "the journal " + path_ + " could not be written before" +
         (brokenWhy_.empty() ? std::string() : " (" + brokenWhy_ + ")");
}

bool Journal::WriteLocked(const std::string& text, std::string* error) {
  // O_APPEND: one write puts the whole line at the end. A short write is not completed: the
  // journal takes no further line, and the next run's open cuts the unfinished one off.
  ssize_t n;
  do {
    n = write(fd_, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size())) {
    broken_ = true;
    *error = "cannot write to the journal " + path_ + ": " +
             (n < 0 ? std::string(strerror(errno)) : std::string("short write"));
    brokenWhy_ = *error;
    return false;
  }
  unsynced_ = true;
  return true;
}

bool Journal::WriteHeldLocked(uint64_t covers, std::string* error) {
  size_t done = 0;
  bool written = true;
  while (done < held_.size() && held_[done].ticket <= covers) {
    if (!WriteLocked(held_[done].text, error)) {
      written = false;
      break;
    }
    ++done;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
  return written;
}

bool Journal::HoldsLineOfLocked(const std::string& upperOldName) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const Held& h) { return h.oldName == upperOldName; });
}

bool Journal::SyncFileSystemsLocked(std::string* error) {
  for (int fs : fileSystemFds_) {
    if (calls_.syncFileSystem(fs) != 0) {
      broken_ = true;
      *error =
          "cannot make the new files durable before the journal " + path_ + ": " + strerror(errno);
      brokenWhy_ = *error;
      return false;
    }
  }
  return true;
}

bool Journal::Sync(std::string* error) {
  std::lock_guard<std::mutex> hold(mutex_);
  return SyncLocked(error);
}

bool Journal::SyncLocked(std::string* error) {
  if (broken_) {
    *error = BrokenLocked();
    return false;
  }
  if (!unsynced_ && held_.empty()) return true;
  // The files first: were the lines on the disk before them, a crash in between would leave
  // a user counted as migrated whose files are lost. The held end lines were all handed in
  // before this syncfs began.
  if (unsyncedClaim_ || !held_.empty()) {
    if (!SyncFileSystemsLocked(error)) return false;
    unsyncedClaim_ = false;
    // Every write-back error FlushAhead's rounds were told of was told to this syncfs too,
    // and it met none: the rounds may write lines again.
    aheadFailed_ = false;
    if (!WriteHeldLocked(handedIn_, error)) return false;
  }
  // fdatasync: the lines and the file's length, which is all a reader needs.
  if (calls_.syncLines(fd_) != 0) {
    broken_ = true;
    *error = "cannot sync the journal " + path_ + ": " + strerror(errno);
    brokenWhy_ = *error;
    return false;
  }
  unsynced_ = false;
  lastSync_ = MonotonicSeconds();
  return true;
}

bool Journal::Append(nlohmann::json line, std::string* error) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (broken_) {
    *error = BrokenLocked();
    return false;
  }
  line["time"] = JournalTime();
  const std::string event = Get<std::string>(line, "event", "");
  const std::string oldName = Upper(Get<std::string>(line, "old", ""));
  std::string text = line.dump() + "\n";
  if (event == "end" && !fileSystemFds_.empty()) {
    held_.push_back({++handedIn_, std::move(text), oldName});
    if (MonotonicSeconds() - lastSync_ >= kSyncEvery) return SyncLocked(error);
    return true;
  }
  // The user's own end line first: its lines stay in the order they were handed in.
  if (HoldsLineOfLocked(oldName) &&
      (!SyncFileSystemsLocked(error) || !WriteHeldLocked(handedIn_, error))) {
    return false;
  }
  if (!WriteLocked(text, error)) return false;
  if (event == "undo") {
    unsyncedClaim_ = true;
    return SyncLocked(error);
  }
  if (event == "end" && MonotonicSeconds() - lastSync_ >= kSyncEvery) return SyncLocked(error);
  return true;
}

}  // namespace zvmig::cli
