/*
 * Keeps a workstation's whole host file tree in memory and builds a Platform over it. Client calls
 * turn a workstation path into nodes of the tree through Map, which remembers its results and
 * checks them against a change counter, shape_. Code that adds or removes a name must therefore
 * call Reshaped on the folder, or drop all mappings with ForgetMapped. Open handles share
 * ownership of their node and keep sharing counts on it. KeepAsStart and RestoreStart save the
 * tree and set it back between runs, and the NetWare, profile, directory and CAS services read or
 * write the same tree.
 */
#include "platform/testing/memory_platform.h"

#include "platform/forwarding_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/cas.h"
#include "platform/directory_services.h"
#include "platform/host_file_system.h"
#include "platform/netware.h"
#include "platform/path_map.h"
#include "platform/profile.h"
#include "platform/windows_services.h"

namespace zvmig::testing {

namespace {

// The attribute bits kept beside a file's or folder's contents (a folder keeps read-only too,
// though it does not stop anything there, as on the host).
constexpr unsigned kKeptBits = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Calls each with every name of a host path of the tree ("/a/b" -> a, b), empty names left
// out, until it answers false; false then.
template <typename F>
bool ForEachHostName(std::string_view path, F each) {
  // The loop runs one step past the last character so that a final name without a slash after it
  // is also handed over. "//a//b/" gives a and b, and "" or "/" gives nothing and answers true.
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start && !each(path.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  return true;
}

// Appends text written in text mode as it is stored: each LF as CR LF. Appended by length:
// the iterator form goes through replace and its overlap checks.
void AppendStoredText(std::string* out, const char* bytes, size_t len) {
  // "a\nb" is stored as "a\r\nb". A CR already before the LF is not looked at, so "\r\n" becomes
  // "\r\r\n". In the worst case, all LFs, the output is twice the input, which is the bound Write
  // relies on.
  for (const char *at = bytes, *end = bytes + len; at < end;) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (lf == nullptr) {
      out->append(at, static_cast<size_t>(end - at));
      return;
    }
    out->append(at, static_cast<size_t>(lf - at));
    out->append("\r\n", 2);
    at = lf + 1;
  }
}

// Folds ASCII letters only and ignores the locale, so bytes above 0x7F equal only themselves and
// the order of a folder's names does not depend on the process's settings.
char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names ordered as a folder keeps them: by upper-case spelling, then byte order, so the names
// equal without case lie together, the smallest first. A Lowest probe comes before every name
// of its upper-case spelling.
struct Lowest {
  std::string_view name;
};
// The tie-break by bytes lets a folder hold spellings that differ only in case: "README",
// "Readme", "readme" are three keys, in that order. The is_transparent tag lets the map be
// searched with a string_view or a Lowest without building a std::string.
struct NameOrder {
  using is_transparent = void;
  static int CompareFolded(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      char x = Fold(a[i]), y = Fold(b[i]);
      // Compared as unsigned, so bytes above 0x7F come after the ASCII ones whether or not plain
      // char is signed.
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  bool operator()(std::string_view a, std::string_view b) const {
    int c = CompareFolded(a, b);
    return c != 0 ? c < 0 : a < b;
  }
  // The two Lowest overloads must agree: a probe is before every name with its folded spelling,
  // and none of those is before the probe. That makes lower_bound stop at the first of the group
  // rather than somewhere inside it.
  bool operator()(Lowest a, std::string_view b) const { return CompareFolded(a.name, b) <= 0; }
  bool operator()(std::string_view a, Lowest b) const { return CompareFolded(a, b.name) < 0; }
};

}  // namespace

// A file or folder of the tree. Its parent's map and any open handles share ownership, so a
// removed file lives until its last handle closes. The map keeps the addresses of its entries
// while others come and go, which is why mappings may hold plain pointers to nodes and slots.
struct MemoryFileSystem::Node {
  bool folder = false;
  std::string bytes;
  std::map<std::string, std::shared_ptr<Node>, NameOrder> children;
  unsigned kept = 0;  // kKeptBits
  time_t writeTime = 0;
  uint64_t namesChanged = 0;  // the file system's shape_ when a name was last made or removed here
  std::string creationDate;
  // The open handles on this file: how many read, write, deny reading, deny writing.
  int readers = 0, writers = 0, denyReaders = 0, denyWriters = 0;

  unsigned Attributes() const { return folder ? (kAttrDirectory | kept) : kept; }
  bool ReadOnly() const { return (kept & kAttrReadOnly) != 0; }
  // The entry name denotes: the exact name, else the smallest equal without case. The names
  // equal without case lie together from the first of them, so one search finds both.
  std::map<std::string, std::shared_ptr<Node>, NameOrder>::iterator Match(std::string_view name) {
    auto first = children.lower_bound(Lowest{name});
    if (first == children.end() || first->first == name) return first;
    // The probe may have landed on the next name in order, which means no spelling of the name is
    // present. With "README" and "Readme" in the folder, asking for "Readme" walks on to the exact
    // one, while asking for "readme" falls back to "README".
    if (NameOrder::CompareFolded(first->first, name) != 0) return children.end();
    for (auto it = std::next(first); it != children.end(); ++it) {
      if (NameOrder::CompareFolded(it->first, name) != 0) break;
      if (it->first == name) return it;
    }
    return first;
  }
};

// One slot of the handle table; the descriptor is the slot's index plus kFirstHandle. The flags
// are those added to the node's sharing counts at opening, and Close subtracts the same ones, so
// they must not change in between. pos counts stored bytes, also in text mode, and may lie past
// the end of the file.
struct MemoryFileSystem::Handle {
  bool open = false;
  std::shared_ptr<Node> node;
  bool canRead = false;
  bool canWrite = false;
  bool denyRead = false;
  bool denyWrite = false;
  bool append = false;
  bool text = false;
  uint64_t pos = 0;
};

// A workstation path in the tree: where it starts (a configured folder and, on a server, the
// volume as kept), the names below (as kept where they exist, as written past the first
// missing one), the node it names (null when missing) and, when its parent folder exists, that
// folder. The views point into the tree and the path mapped: good for one call.
struct MemoryFileSystem::Mapped {
  std::string_view folder;
  std::string_view volume;
  std::vector<std::string_view> names;
  std::vector<Node*> nodes;  // nodes[i + 1]: what names[0..i] lead to; nodes[0] the root
  std::vector<const std::shared_ptr<Node>*> slots;  // slots[i]: where nodes[i + 1] is held
  Node* node = nullptr;
  const std::shared_ptr<Node>* nodeSlot = nullptr;  // where node is held
  Node* parent = nullptr;
  Node* root = nullptr;  // set when the path names the root itself

  // The node the path leads to, root included, or null when it is missing. Callers that must
  // refuse a root look at root or at an empty name() instead.
  Node* Target() const { return root != nullptr ? root : node; }
  std::string_view name() const { return names.empty() ? std::string_view() : names.back(); }
  std::string Host() const {
    std::string host(folder);
    if (!volume.empty()) {
      host += '/';
      host += volume;
    }
    for (std::string_view name : names) {
      // Avoids a double slash when the configured folder is "/" itself: "/" and a name a give
      // "/a", while "/c" and a give "/c/a".
      if (host != "/") host += '/';
      host += name;
    }
    return host;
  }
};

// A remembered path. Entries are held by pointer because form and mapped hold views into path:
// moving an entry could move a short string's characters and leave those views dangling.
struct MemoryFileSystem::MapEntry {
  std::string path;
  unsigned forms = 0;  // the forms taken: 2 NetWare, 1 UNC
  size_t hash = 0;
  int parsed = 0;  // ParseWorkstationPath's answer
  PathForm form;   // its views point into path
  bool mappedOnce = false;
  uint64_t mappedAt = 0;  // shape_ when mapped was made
  int mappedRc = 0;
  Mapped mapped;
};

// scratch_ refers to the object scratchHolder_ owns. Files and folders made or written get their
// time from clock_, not from a fresh reading of the host's clock, so the writes of a run carry
// equal times as long as clock_ is not changed.
MemoryFileSystem::MemoryFileSystem(WorkstationConfig cfg, std::string workingFolder)
    : cfg_(std::move(cfg)),
      workingFolder_(std::move(workingFolder)),
      scratchHolder_(std::make_unique<Mapped>()),
      scratch_(*scratchHolder_),
      clock_(time(nullptr)) {
  Clear();
}

// Defined here because destroying the members needs the nested types complete, and their
// definitions are in this file.
MemoryFileSystem::~MemoryFileSystem() = default;

// Starts again with an empty tree that holds only the configured roots. Handles, finds and
// mappings go first, since the mappings point at nodes of the old tree. A root comes out null when
// a file stands in its way, and paths under it then fail with ENOENT. The copy made by KeepAsStart
// is left alone.
void MemoryFileSystem::Clear() {
  // Slots are added as handles are opened (up to kMaxHandles): most runs open a few at once.
  handles_.clear();
  finds_.Clear();
  ForgetMapped();
  tree_ = std::make_unique<Node>();
  tree_->folder = true;
  // The roots stay where they are: no call of the interface removes a folder.
  workingNode_ = MakeFolders(workingFolder_);
  driveNodes_.clear();
  for (const auto& [letter, folder] : cfg_.drives) driveNodes_.push_back(MakeFolders(folder));
  serverNodes_.clear();
  for (const auto& [name, folder] : cfg_.servers) serverNodes_.push_back(MakeFolders(folder));
}

// A deep copy that shares no node with the original. The open-handle counts and namesChanged start
// at 0, as nobody holds or has mapped the new nodes. Children arrive already in order, so the hint
// at the end makes each insertion cheap.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Copy(const Node& from) {
  auto node = std::make_shared<Node>();
  node->folder = from.folder;
  node->bytes = from.bytes;
  node->kept = from.kept;
  node->writeTime = from.writeTime;
  node->creationDate = from.creationDate;
  for (const auto& [name, child] : from.children) {
    node->children.emplace_hint(node->children.end(), name, Copy(*child));
  }
  return node;
}

// node and start are both files or both folders. The children of a folder are walked side by
// side in their common order: a name only the run made goes, one it removed comes back, a file
// that became a folder (or the other way round) is copied whole; the rest is set back in place.
void MemoryFileSystem::Restore(Node& node, const Node& start) {
  // Contents are assigned only when they differ, so files the run did not touch cost a comparison
  // and no copy, and nodes that stay keep their buffers.
  if (node.bytes != start.bytes) node.bytes = start.bytes;
  node.kept = start.kept;
  node.writeTime = start.writeTime;
  if (node.creationDate != start.creationDate) node.creationDate = start.creationDate;
  // Zeroing the counts is right only because RestoreStart has already dropped every handle; a
  // handle closed after this would take them below zero.
  node.readers = node.writers = node.denyReaders = node.denyWriters = 0;
  const NameOrder before;
  auto at = node.children.begin();
  // Suppose the tree has A, B, D and the start has A, C, D. A is restored in place, B is before C
  // and is erased, C is before D and is copied in ahead of it, and D is restored. Whatever is left
  // in the tree after the start's last name was made by the run and goes too.
  for (auto from = start.children.begin(); from != start.children.end();) {
    if (at != node.children.end() && before(at->first, from->first)) {
      KeepRoom(at->second);
      at = node.children.erase(at);
    } else if (at == node.children.end() || before(from->first, at->first)) {
      node.children.emplace_hint(at, from->first, Copy(*from->second));
      ++from;
    } else {
      if (at->second->folder != from->second->folder) {
        KeepRoom(at->second);
        at->second = Copy(*from->second);
      } else {
        Restore(*at->second, *from->second);
      }
      ++at;
      ++from;
    }
  }
  for (auto it = at; it != node.children.end(); ++it) KeepRoom(it->second);
  node.children.erase(at, node.children.end());
}

// Saves the largest buffer of the files being dropped, so that the next run's big file can grow
// into it without allocating. A node that someone else still holds is left alone, as its bytes are
// in use, and so is a folder, which has none.
void MemoryFileSystem::KeepRoom(const std::shared_ptr<Node>& going) {
  if (going.use_count() != 1 || going->folder) return;
  if (going->bytes.capacity() <= spareBytes_.capacity()) return;
  spareBytes_.swap(going->bytes);
  spareBytes_.clear();
}

// Gives data the spare buffer when its own is too small and the spare is big enough; otherwise it
// does nothing and the string grows as usual. The contents stay the same but move, so pointers
// into data taken earlier are no longer good. The old buffer becomes the spare.
void MemoryFileSystem::Room(std::string& data, size_t needed) {
  if (needed <= data.capacity() || needed > spareBytes_.capacity()) return;
  spareBytes_.assign(data);  // within its room
  spareBytes_.swap(data);
  spareBytes_.clear();
}

void MemoryFileSystem::KeepAsStart() {
  start_ = Copy(*tree_);
}

// Sets the tree back to the copy from KeepAsStart, or empties it when none was made. Handles must
// go before Restore, both for the sharing counts and so that KeepRoom finds dropped files
// unshared. ForgetMapped follows because Restore erases and replaces nodes without calling
// Reshaped.
void MemoryFileSystem::RestoreStart() {
  handles_.clear();  // the capacity stays: the next run's handles need no memory
  finds_.Clear();
  lastError_ = 0;
  skipped_ = nullptr;
  if (start_ == nullptr) {
    Clear();
    return;
  }
  Restore(*tree_, *start_);
  ForgetMapped();
  // No call removes a folder, so the roots are where they were; found again all the same.
  workingNode_ = MakeFolders(workingFolder_);
  for (size_t i = 0; i < cfg_.drives.size(); ++i) {
    driveNodes_[i] = MakeFolders(cfg_.drives[i].second);
  }
  for (size_t i = 0; i < cfg_.servers.size(); ++i) {
    serverNodes_[i] = MakeFolders(cfg_.servers[i].second);
  }
}

// Walks a host path by exact spelling, unlike the client calls, which match without case through
// Match. "." and ".." have no special meaning here. A file in the middle of the path ends the
// search with null, and an empty path gives the root.
MemoryFileSystem::Node* MemoryFileSystem::Find(std::string_view hostPath) const {
  Node* node = tree_.get();
  bool found = ForEachHostName(hostPath, [&](std::string_view name) {
    if (!node->folder) return false;
    auto it = node->children.find(name);
    if (it == node->children.end()) return false;
    node = it->second.get();
    return true;
  });
  return found ? node : nullptr;
}

// Finds or makes each folder on the way and returns the last one. Null means that a file stands
// where a folder is needed, be it in the middle or at the end. Each folder made marks its parent
// with Reshaped, so remembered paths that missed it are mapped again.
MemoryFileSystem::Node* MemoryFileSystem::MakeFolders(std::string_view hostPath) {
  Node* node = tree_.get();
  bool made = ForEachHostName(hostPath, [&](std::string_view name) {
    if (!node->folder) return false;
    auto it = node->children.find(name);
    if (it == node->children.end()) {
      auto child = std::make_shared<Node>();
      child->folder = true;
      child->writeTime = clock_;
      it = node->children.emplace(std::string(name), std::move(child)).first;
      Reshaped(node);
    }
    node = it->second.get();
    return true;
  });
  return made && node->folder ? node : nullptr;
}

bool MemoryFileSystem::MakeDirs(std::string_view hostPath) {
  return MakeFolders(hostPath) != nullptr;
}

// For "/a/b/x" the cut is at 4, the parent is "/a/b" and the name x; a path without a slash lands
// in the root. A path ending in a slash has no name and fails, though its folders have been made
// by then. An existing file keeps its node, so its attributes and creation date stay and open
// handles see the new bytes.
bool MemoryFileSystem::WriteFile(std::string_view hostPath, std::string bytes) {
  size_t cut = hostPath.rfind('/');
  std::string_view name = cut == std::string_view::npos ? hostPath : hostPath.substr(cut + 1);
  Node* parent = MakeFolders(cut == std::string_view::npos ? "" : hostPath.substr(0, cut));
  if (parent == nullptr || name.empty()) return false;
  auto it = parent->children.find(name);
  if (it == parent->children.end()) {
    it = parent->children.emplace(std::string(name), std::make_shared<Node>()).first;
    Reshaped(parent);
  }
  auto& slot = it->second;
  if (slot->folder) return false;
  slot->bytes = std::move(bytes);
  slot->writeTime = clock_;
  return true;
}

bool MemoryFileSystem::AppendFile(std::string_view hostPath, std::string_view bytes) {
  if (Node* node = Find(hostPath)) {
    if (node->folder) return false;
    node->bytes.append(bytes);
    return true;
  }
  return WriteFile(hostPath, std::string(bytes));
}

bool MemoryFileSystem::ReadFile(std::string_view hostPath, std::string* bytes) const {
  Node* node = Find(hostPath);
  if (node == nullptr || node->folder) return false;
  *bytes = node->bytes;
  return true;
}

bool MemoryFileSystem::Exists(std::string_view hostPath) const {
  return Find(hostPath) != nullptr;
}

bool MemoryFileSystem::SetCreationDateText(std::string_view hostPath, std::string text) {
  Node* node = Find(hostPath);
  if (node == nullptr) return false;
  node->creationDate = std::move(text);
  return true;
}

bool MemoryFileSystem::CreationDateText(std::string_view hostPath, std::string* text) const {
  Node* node = Find(hostPath);
  if (node == nullptr || node->creationDate.empty()) return false;
  *text = node->creationDate;
  return true;
}

bool MemoryFileSystem::SetHostAttributes(std::string_view hostPath, unsigned attrib) {
  Node* node = Find(hostPath);
  if (node == nullptr) return false;
  // The mask drops the directory bit, which Attributes derives from the node's kind, so a caller
  // cannot turn a file into a folder by setting it.
  node->kept = attrib & kKeptBits;
  return true;
}

// Lists everything below the path depth first, each folder with a slash at its end and ahead of
// its contents: "/c" may give "/c/D/" and then "/c/D/x". The path itself is not in the list, and a
// missing path or a file gives an empty one.
std::vector<std::string> MemoryFileSystem::List(std::string_view hostPath) const {
  std::vector<std::string> out;
  Node* top = Find(hostPath);
  if (top == nullptr) return out;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& n,
                                                                  const std::string& at) {
    for (const auto& [name, child] : n.children) {
      std::string path = at + "/" + name;
      out.push_back(child->folder ? path + "/" : path);
      if (child->folder) walk(*child, path);
    }
  };
  std::string base(hostPath);
  while (!base.empty() && base.back() == '/') base.pop_back();
  walk(*top, base);
  return out;
}

// Call this after every name made or removed in a folder. If a path was mapped when shape_ was 7,
// the next change stamps its folder 8, and 8 > 7 tells StillMapped that the mapping is stale;
// changes in unrelated folders leave it standing.
void MemoryFileSystem::Reshaped(Node* folder) {
  folder->namesChanged = ++shape_;
}

// Empties the index but keeps the entry objects, whose strings and vectors AddMapped uses again
// with the room they have.
void MemoryFileSystem::ForgetMapped() {
  mapUsed_ = 0;
  std::fill(mapIndex_.begin(), mapIndex_.end(), 0);
}

// Looks the path up by open addressing with linear steps. A slot holds the entry's number plus
// one, so 0 can mean free. The loop ends because AddMapped keeps at least half the slots free, and
// the mask works because the table's size is a power of two.
MemoryFileSystem::MapEntry* MemoryFileSystem::FindMapped(std::string_view path, unsigned forms,
                                                         size_t hash) const {
  if (mapIndex_.empty()) return nullptr;
  const size_t mask = mapIndex_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t slot = mapIndex_[at];
    if (slot == 0) return nullptr;
    MapEntry* e = mapEntries_[slot - 1].get();
    if (e->hash == hash && e->forms == forms && e->path == path) return e;
  }
}

MemoryFileSystem::MapEntry* MemoryFileSystem::AddMapped(std::string_view path, unsigned forms,
                                                        size_t hash) {
  // Past this many paths in one run they are mapped afresh each time.
  constexpr size_t kMaxMapEntries = 4096;
  if (mapUsed_ >= kMaxMapEntries) return nullptr;
  // Grows the index before it would be more than half full: 64 slots serve 32 entries, and the
  // 33rd doubles the table to 128. The old slots depend on the old mask, so every entry is placed
  // anew from its stored hash.
  if (2 * (mapUsed_ + 1) > mapIndex_.size()) {
    mapIndex_.assign(std::max<size_t>(64, 2 * mapIndex_.size()), 0);
    const size_t mask = mapIndex_.size() - 1;
    for (size_t i = 0; i < mapUsed_; ++i) {
      size_t at = mapEntries_[i]->hash & mask;
      while (mapIndex_[at] != 0) at = (at + 1) & mask;
      mapIndex_[at] = static_cast<uint32_t>(i + 1);
    }
  }
  if (mapUsed_ == mapEntries_.size()) mapEntries_.push_back(std::make_unique<MapEntry>());
  MapEntry* e = mapEntries_[mapUsed_++].get();
  e->path.assign(path);
  e->forms = forms;
  e->hash = hash;
  // The entry may have served another path before ForgetMapped, so its old mapping must not pass
  // for this one's. The caller fills in parsed and form.
  e->mappedOnce = false;
  const size_t mask = mapIndex_.size() - 1;
  size_t at = hash & mask;
  while (mapIndex_[at] != 0) at = (at + 1) & mask;
  mapIndex_[at] = static_cast<uint32_t>(mapUsed_);
  return e;
}

// What a mapping looked at: the server's volumes (for a volume path) and, from the root down,
// each existing folder a name was looked up in. While none of them has had a name made or
// removed since, the mapping stands; each folder checked is a child of the one before, still
// in the tree, so the next one is too.
bool MemoryFileSystem::StillMapped(const MapEntry& e) const {
  if (!e.mappedOnce) return false;
  if (e.form.base == PathForm::Base::kVolume) {
    const Node* server = serverNodes_[e.form.index];
    if (server != nullptr && server->namesChanged > e.mappedAt) return false;
  }
  if (e.mappedRc != 0) return true;  // refused by the volume or by ".." above the root
  const Mapped& m = e.mapped;
  for (size_t i = 0; i < m.names.size(); ++i) {
    const Node* folder = m.nodes[i];
    // Beyond the first missing name, or below a file, nothing was looked up, so nothing there can
    // have changed the result. A missing name that appears later stamps its parent, which was
    // checked in the step before.
    if (folder == nullptr || !folder->folder) break;
    if (folder->namesChanged > e.mappedAt) return false;
  }
  return true;
}

// Maps a workstation path and returns 0 or an errno value. Parsing is done once per path and set
// of accepted forms, and a refusal is remembered too; only the walk through the tree is repeated
// when StillMapped says so. The result belongs to the file system: use it before the next Map call
// and before changing the tree.
int MemoryFileSystem::Map(const char* path, bool netware, bool unc, const Mapped** out) {
  if (path == nullptr) return ENOENT;
  const std::string_view text(path);
  const unsigned forms = (netware ? 2u : 0u) | (unc ? 1u : 0u);
  // The accepted forms are part of the key, since a path may parse with one set and be refused
  // with another.
  const size_t hash = std::hash<std::string_view>()(text) ^ forms;
  MapEntry* e = FindMapped(text, forms, hash);
  if (e == nullptr) {
    e = AddMapped(text, forms, hash);
    if (e == nullptr) {
      // Parsed into the reused form, whose names have room already.
      if (ParseWorkstationPath(cfg_, text, netware, unc, &form_) != 0) return ENOENT;
      *out = &scratch_;
      return MapForm(form_, &scratch_);
    }
    // Parses the entry's own copy of the path, not the caller's text, because the views kept in
    // the form must outlive this call.
    e->parsed = ParseWorkstationPath(cfg_, e->path, netware, unc, &e->form);
  }
  if (e->parsed != 0) return ENOENT;
  if (!StillMapped(*e)) {
    e->mappedRc = MapForm(e->form, &e->mapped);
    e->mappedAt = shape_;
    e->mappedOnce = true;
  }
  *out = &e->mapped;
  return e->mappedRc;
}

// Walks the parsed names from the root and fills out completely, as it may hold an earlier result.
// Missing names are no error: they leave node null, so that Open and MakeDir can create them.
// ENOENT means a missing root or volume, or ".." above the root.
int MemoryFileSystem::MapForm(const PathForm& form, Mapped* out) {
  Node* rootNode = nullptr;
  out->volume = {};
  switch (form.base) {
    case PathForm::Base::kDrive:
      rootNode = driveNodes_[form.index];
      out->folder = cfg_.drives[form.index].second;
      break;
    case PathForm::Base::kVolume: {
      Node* server = serverNodes_[form.index];
      if (server == nullptr) return ENOENT;
      auto volume = server->Match(form.volume);
      if (volume == server->children.end() || !volume->second->folder) return ENOENT;
      rootNode = volume->second.get();
      out->folder = cfg_.servers[form.index].second;
      out->volume = volume->first;
      break;
    }
    case PathForm::Base::kWorkingFolder:
      rootNode = workingNode_;
      out->folder = workingFolder_;
      break;
  }
  if (rootNode == nullptr) return ENOENT;
  while (out->folder.size() > 1 && out->folder.back() == '/') out->folder.remove_suffix(1);

  out->names.clear();
  out->nodes.clear();
  out->slots.clear();
  out->nodes.push_back(rootNode);
  for (std::string_view part : form.parts) {
    if (part == ".") continue;
    // ".." takes back the last name without asking whether it exists, so the parts x, "..", y lead
    // to y even when there is no x. The three lists shrink together to keep nodes one longer than
    // names.
    if (part == "..") {
      if (out->names.empty()) return ENOENT;
      out->names.pop_back();
      out->nodes.pop_back();
      out->slots.pop_back();
      continue;
    }
    Node* at = out->nodes.back();
    Node* next = nullptr;
    const std::shared_ptr<Node>* slot = nullptr;
    if (at != nullptr && at->folder) {
      auto it = at->Match(part);
      if (it != at->children.end()) {
        // Replaces the spelling asked for by the one in the folder, which is what lets Remove find
        // the entry by exact name. If the root holds only Data, the parts data, new, x give the
        // names Data, new, x and the nodes root, Data, null, null.
        part = it->first;
        next = it->second.get();
        slot = &it->second;
      }
    }
    out->names.push_back(part);
    out->nodes.push_back(next);
    out->slots.push_back(slot);
  }
  out->node = nullptr;
  out->nodeSlot = nullptr;
  out->parent = nullptr;
  out->root = nullptr;
  if (out->names.empty()) {
    out->root = rootNode;
    return 0;
  }
  // The next to last node is the parent. It is null when two or more names are missing, and then
  // out->parent stays null too, so only the last name of a path can be created. A file as parent
  // counts as no parent.
  Node* parent = out->nodes[out->nodes.size() - 2];
  if (parent != nullptr && parent->folder) {
    out->parent = parent;
    if (out->slots.back() != nullptr) {
      out->nodeSlot = out->slots.back();
      out->node = out->nodeSlot->get();
    }
  }
  return 0;
}

// Maps with the forms the configuration accepts and records a failure in lastError_. Callers
// therefore only turn a non-zero answer into their own failure value.
int MemoryFileSystem::MapAsClient(const char* path, const Mapped** out) {
  int rc = Map(path, cfg_.acceptNetWareForm, cfg_.acceptUncForm, out);
  if (rc != 0) lastError_ = rc;
  return rc;
}

// The slot of an open descriptor, or null for one that is out of range or closed. The pointer goes
// into the handle table, so do not keep it across an Open, which may add a slot.
MemoryFileSystem::Handle* MemoryFileSystem::Get(int fd) {
  int i = fd - kFirstHandle;
  if (i < 0 || static_cast<size_t>(i) >= handles_.size() ||
      !handles_[static_cast<size_t>(i)].open) {
    return nullptr;
  }
  return &handles_[static_cast<size_t>(i)];
}

// Opens or creates a file in the C runtime's manner. The new handle is built in a local and put in
// its slot only after all checks, so a refused call changes neither the file nor the sharing
// counts. The lowest free slot is taken, so closed descriptors are used again.
int MemoryFileSystem::Open(const char* path, int oflag, int shflag, int pmode) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return -1;
  const Mapped& mapped = *found;
  int access = oflag & 3;
  if (access == 3 || (shflag & ~0x70) != 0 || (shflag & 0x70) > kSH_DENYNO) return Fail(kEINVAL);
  auto slot = std::find_if(handles_.begin(), handles_.end(), [](auto& h) { return !h.open; });
  if (slot == handles_.end()) {
    if (handles_.size() >= static_cast<size_t>(kMaxHandles)) return Fail(kEMFILE);
    handles_.emplace_back();
    slot = handles_.end() - 1;
  }
  if (mapped.root != nullptr) return Fail(kEACCES);  // a root is a folder

  Handle opened;
  Handle* h = &opened;
  h->canRead = access != kO_WRONLY;
  h->canWrite = access != kO_RDONLY;
  h->append = (oflag & kO_APPEND) != 0;
  h->text = (oflag & kO_TEXT) != 0;
  h->denyRead = shflag == kSH_DENYRW || shflag == kSH_DENYRD;
  h->denyWrite = shflag == kSH_DENYRW || shflag == kSH_DENYWR;
  const bool truncate = (oflag & kO_TRUNC) != 0;
  const bool create = (oflag & kO_CREAT) != 0;
  bool created = false;

  std::shared_ptr<Node> node = mapped.nodeSlot != nullptr ? *mapped.nodeSlot : nullptr;
  if (node == nullptr) {
    if (!create || mapped.parent == nullptr) return Fail(kENOENT);
    node = std::make_shared<Node>();
    // A file made without write permission is read-only from the next opening on. The handle that
    // creates it may still write, because the read-only check below passes over files just
    // created.
    if ((pmode & kS_IWRITE) == 0) node->kept = kAttrReadOnly;
    node->writeTime = clock_;
    created = true;
  } else if (create && (oflag & kO_EXCL) != 0) {
    return Fail(kEEXIST);
  }
  if (node->folder) return Fail(kEACCES);
  if (!created && (h->canWrite || truncate) && node->ReadOnly()) return Fail(kEACCES);
  // Sharing is checked in both directions: what this handle wants against what others deny, and
  // what it denies against what others already do. A second opening that denies writing thus fails
  // while any writer is open, even if that writer denied nothing.
  if ((h->canRead && node->denyReaders > 0) || (h->canWrite && node->denyWriters > 0) ||
      (h->denyRead && node->readers > 0) || (h->denyWrite && node->writers > 0)) {
    return Fail(kEACCES);
  }
  if (created) {
    mapped.parent->children.emplace(std::string(mapped.name()), node);
    Reshaped(mapped.parent);
  }
  // Only now that the sharing check has passed may the file lose its contents.
  if (truncate && !node->bytes.empty()) {
    node->bytes.clear();
    node->writeTime = clock_;
  }
  node->readers += h->canRead;
  node->writers += h->canWrite;
  node->denyReaders += h->denyRead;
  node->denyWriters += h->denyWrite;
  h->node = std::move(node);
  h->open = true;
  *slot = std::move(opened);
  return kFirstHandle + static_cast<int>(slot - handles_.begin());
}

// Puts n bytes at the handle's position, or at the current end for an appending handle, and moves
// the position behind them. It stores all or nothing: past the size limit it sets lastError_ and
// leaves the file as it was.
bool MemoryFileSystem::Store(Handle& h, const char* bytes, size_t n) {
  std::string& data = h.node->bytes;
  if (h.append) h.pos = data.size();
  // The first test keeps the subtraction in the second from wrapping, since Seek can put the
  // position beyond the limit.
  if (h.pos > kMemoryFileLimit || n > kMemoryFileLimit - h.pos) {
    lastError_ = kENOSPC;
    return false;
  }
  Room(data, std::max<size_t>(data.size(), h.pos + n));
  // Writing past the end fills the gap with zero bytes. Then, with 10 bytes in the file, position
  // 8 and n = 5, the last 2 bytes are replaced and 3 appended, giving 13.
  if (h.pos > data.size()) data.resize(h.pos, '\0');
  size_t at = static_cast<size_t>(h.pos);
  size_t over = std::min(n, data.size() - at);
  data.replace(at, over, bytes, over);
  data.append(bytes + over, n - over);
  h.pos += n;
  h.node->writeTime = clock_;
  return true;
}

int MemoryFileSystem::Read(int fd, void* buffer, uint32_t count) {
  Handle* h = Get(fd);
  if (h == nullptr || !h->canRead) return Fail(kEBADF);
  const std::string& data = h->node->bytes;
  // The count is returned as an int, so a larger request is cut to what an int can hold.
  size_t len = std::min<size_t>(count, INT_MAX);
  char* out = static_cast<char*>(buffer);
  if (h->pos >= data.size()) return 0;
  if (!h->text) {
    size_t n = std::min(len, data.size() - static_cast<size_t>(h->pos));
    std::memcpy(out, data.data() + h->pos, n);
    h->pos += n;
    return static_cast<int>(n);
  }
  size_t got = 0;
  // Turns CR LF into LF and leaves a lone CR as it is. The LF is looked for in the file, not in
  // the buffer, so a pair is never split: reading 2 bytes of "a\r\nb" gives "a\n" and leaves the
  // position at 3.
  while (got < len && h->pos < data.size()) {
    char c = data[h->pos++];
    if (c == '\r' && h->pos < data.size() && data[h->pos] == '\n') {
      ++h->pos;
      c = '\n';
    }
    out[got++] = c;
  }
  return static_cast<int>(got);
}

int MemoryFileSystem::Write(int fd, const void* buffer, uint32_t count) {
  Handle* h = Get(fd);
  if (h == nullptr || !h->canWrite) return Fail(kEBADF);
  // Half of INT_MAX, because text mode may double the length. A longer request is written in part,
  // and the return value, which counts the caller's bytes and not the stored ones, tells how much.
  size_t len = std::min<size_t>(count, INT_MAX / 2);
  if (len == 0) return 0;
  const char* bytes = static_cast<const char*>(buffer);
  if (!h->text) return Store(*h, bytes, len) ? static_cast<int>(len) : -1;
  std::string& data = h->node->bytes;
  const uint64_t at = h->append ? data.size() : h->pos;
  if (at == data.size() && at <= kMemoryFileLimit && 2 * len <= kMemoryFileLimit - at) {
    // At the end (where a log is written), with room for every LF doubled: stored as it is
    // converted, without a copy on the side.
    Room(data, data.size() + 2 * len);
    AppendStoredText(&data, bytes, len);
    h->pos = data.size();
    h->node->writeTime = clock_;
    return static_cast<int>(len);
  }
  // Elsewhere than at the end, the converted length decides how many old bytes are overwritten, so
  // the text is converted first: "ab\n" at position 0 replaces four bytes, not three.
  std::string& stored = textScratch_;
  stored.clear();
  AppendStoredText(&stored, bytes, len);
  return Store(*h, stored.data(), stored.size()) ? static_cast<int>(len) : -1;
}

// Moves the position, counted in stored bytes, so in text mode it can differ from the number of
// bytes read or written. A place past the end is allowed and does not lengthen the file; a later
// write does. A negative or overflowing target fails and leaves the position unchanged.
int64_t MemoryFileSystem::Seek(int fd, int64_t offset, int origin) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(kEBADF);
  int64_t base;
  if (origin == kSEEK_SET) {
    base = 0;
  } else if (origin == kSEEK_CUR) {
    base = static_cast<int64_t>(h->pos);
  } else if (origin == kSEEK_END) {
    base = static_cast<int64_t>(h->node->bytes.size());
  } else {
    return Fail(kEINVAL);
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return Fail(kEINVAL);
  h->pos = static_cast<uint64_t>(target);
  return target;
}

int64_t MemoryFileSystem::Length(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(kEBADF);
  return static_cast<int64_t>(h->node->bytes.size());
}

// Takes the handle's share out of the node's counts before the slot is reset, because the reset
// drops the handle's hold on the node and may free a file already removed from its folder.
int MemoryFileSystem::Close(int fd) {
  Handle* h = Get(fd);
  if (h == nullptr) return Fail(kEBADF);
  Node& node = *h->node;
  node.readers -= h->canRead;
  node.writers -= h->canWrite;
  node.denyReaders -= h->denyRead;
  node.denyWriters -= h->denyWrite;
  *h = Handle();
  return 0;
}

// There is nothing to flush in memory, so only the descriptor is checked.
int MemoryFileSystem::Commit(int fd) {
  return Get(fd) == nullptr ? Fail(kEBADF) : 0;
}

int MemoryFileSystem::CloseCommitted(int fd) {
  return Close(fd);
}

// Lists the folder in full, in the tree's name order, and lets ChooseFound pick the entries for
// finds_. FindNext asks finds_ alone and does not look at the tree again. A pattern that cannot be
// split and a folder that is missing give the same error.
int MemoryFileSystem::FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) {
  if (pattern == nullptr || rec == nullptr) return lastError_ = kENOENT;
  // Must live until the call returns: when the path table is full, the mapping's names can be
  // views into this string.
  std::string folder;
  std::string_view namePattern;
  const Mapped* found = nullptr;
  if (!SplitFindPattern(pattern, &folder, &namePattern) ||
      Map(folder.c_str(), cfg_.acceptNetWareForm, cfg_.acceptUncForm, &found) != 0) {
    return lastError_ = kENOENT;
  }
  const Mapped& dir = *found;
  Node* node = dir.Target();
  if (node == nullptr || !node->folder) return lastError_ = kENOENT;
  std::vector<FolderEntry> entries;
  entries.reserve(node->children.size());
  for (const auto& [name, child] : node->children) {
    FolderEntry e;
    e.name = name;
    e.present = true;
    e.attrib = child->Attributes();
    e.time = DosTime(child->writeTime);
    e.date = DosDate(child->writeTime);
    e.size = child->folder ? 0 : child->bytes.size();
    entries.push_back(std::move(e));
  }
  SkippedEntryCall skipped;
  std::string host;
  if (skipped_) {
    host = dir.Host();
    skipped = [&](size_t i, FindSkip why) {
      skipped_(host + "/" + entries[i].name,
               why == FindSkip::kHidden ? "hidden" : "not a DOS name");
    };
  }
  int rc = finds_.First(ChooseFound(entries, namePattern, attrib, skipped), rec);
  if (rc != 0) lastError_ = rc;
  return rc;
}

int MemoryFileSystem::FindNext(FindRecord* rec) {
  int rc = finds_.Next(rec);
  if (rc != 0) lastError_ = rc;
  return rc;
}

int MemoryFileSystem::Access(const char* path, int mode) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return -1;
  const Mapped& mapped = *found;
  Node* node = mapped.Target();
  if (node == nullptr) return Fail(kENOENT);
  // Only a request to write can be refused, and only for a read-only file; the read-only bit on a
  // folder does not count.
  if ((mode & 2) && !node->folder && node->ReadOnly()) return Fail(kEACCES);
  return 0;
}

int MemoryFileSystem::MakeDir(const char* path) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return -1;
  const Mapped& mapped = *found;
  // An existing name, be it a file or a folder, and the root itself are refused as access denied;
  // a missing parent is reported as not found.
  if (mapped.node != nullptr || mapped.name().empty()) return Fail(kEACCES);
  if (mapped.parent == nullptr) return Fail(kENOENT);
  auto node = std::make_shared<Node>();
  node->folder = true;
  node->writeTime = clock_;
  mapped.parent->children.emplace(std::string(mapped.name()), std::move(node));
  Reshaped(mapped.parent);
  return 0;
}

int MemoryFileSystem::Remove(const char* path) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return -1;
  const Mapped& mapped = *found;
  if (mapped.name().empty()) return Fail(kEACCES);  // the root itself is a folder
  if (mapped.node == nullptr) return Fail(kENOENT);
  if (mapped.node->folder || mapped.node->ReadOnly()) return Fail(kEACCES);
  // An open handle keeps the file's bytes, as the host keeps an unlinked file's.
  mapped.parent->children.erase(mapped.parent->children.find(mapped.name()));
  Reshaped(mapped.parent);
  return 0;
}

// Returns the error code itself, not -1 as Open and Remove do. Roots can be given attributes too,
// and bits outside kKeptBits are dropped without an error.
int MemoryFileSystem::SetAttributes(const char* path, unsigned attrib) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return lastError_;
  const Mapped& mapped = *found;
  Node* node = mapped.Target();
  if (node == nullptr) return lastError_ = kENOENT;
  node->kept = attrib & kKeptBits;
  return 0;
}

int MemoryFileSystem::GetAttributes(const char* path, unsigned* attrib) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return lastError_;
  const Mapped& mapped = *found;
  Node* node = mapped.Target();
  if (node == nullptr) return lastError_ = kENOENT;
  if (attrib != nullptr) *attrib = node->Attributes();
  return 0;
}

int MemoryFileSystem::HostDescriptor(int fd) {
  (void)fd;
  return Fail(kEBADF);
}

// Also answers for a path that does not exist yet: the names present are spelled as the tree keeps
// them and the rest as the caller wrote them.
bool MemoryFileSystem::HostPath(const char* path, std::string* hostPath) {
  const Mapped* found = nullptr;
  if (MapAsClient(path, &found) != 0) return false;
  const Mapped& mapped = *found;
  *hostPath = mapped.Host();
  return true;
}

// Copies between two open files at the offsets given, without reading or moving the handles'
// positions. The bytes are stored as they are, even for text handles. From a 10-byte file, offset
// 6 and count 8 copy 4 bytes, set *copied to 4 and return EIO, as the count was not met.
int MemoryFileSystem::CopyBetween(int srcFd, int dstFd, uint64_t srcOffset, uint64_t dstOffset,
                                  uint64_t count, uint64_t* copied) {
  *copied = 0;
  Handle* in = Get(srcFd);
  Handle* out = Get(dstFd);
  if (in == nullptr || out == nullptr) return kEBADF;
  if (!in->canRead || !out->canWrite) return kEACCES;
  // Taken first: source and destination may be one file.
  const std::string& from = in->node->bytes;
  std::string piece =
      srcOffset < from.size()
          ? from.substr(srcOffset, std::min<uint64_t>(count, from.size() - srcOffset))
          : std::string();
  std::string& to = out->node->bytes;
  if (dstOffset > kMemoryFileLimit || piece.size() > kMemoryFileLimit - dstOffset) return kENOSPC;
  if (!piece.empty()) {
    if (dstOffset > to.size()) to.resize(dstOffset, '\0');
    size_t over = std::min<size_t>(piece.size(), to.size() - dstOffset);
    to.replace(dstOffset, over, piece, 0, over);
    to.append(piece, over, std::string::npos);
    out->node->writeTime = clock_;
  }
  *copied = piece.size();
  return piece.size() == count ? 0 : EIO;
}

// Gathers the facts NetWare calls need about a path, taken either on the server at serverIndex or
// as a workstation path. Both path forms are accepted here whatever the configuration says, and
// lastError_ is not set. The name is the last part of the host path, so a volume's own path gives
// the volume's name as kept.
bool MemoryFileSystem::Stat(const char* path, bool volumeOnServer, size_t serverIndex,
                            Facts* facts) {
  const Mapped* found = &scratch_;
  int rc;
  if (volumeOnServer) {
    rc = ParseVolumePath(cfg_, serverIndex, path, &form_);
    if (rc == 0) rc = MapForm(form_, &scratch_);
  } else {
    rc = Map(path, true, true, &found);
  }
  if (rc != 0) return false;
  const Mapped& mapped = *found;
  Node* node = mapped.Target();
  if (node == nullptr) return false;
  std::string host = mapped.Host();
  facts->name = host.substr(host.rfind('/') + 1);
  facts->folder = node->folder;
  facts->attrib = node->Attributes();
  facts->size = node->folder ? 0 : node->bytes.size();
  facts->writeTime = node->writeTime;
  facts->creationDate = node->creationDate;
  return true;
}

// Leaves connections and object lookups to the implementation from MakeNetWare, which reads its
// files from the memory tree through the given reader. With a configuration that was not loaded
// servers_ is 0, so ScanFileInformation refuses every connection. The file system is not owned and
// must outlive this object.
MemoryNetWare::MemoryNetWare(const WorkstationConfig& cfg, MemoryFileSystem* fs)
    : host_(MakeNetWare(
          cfg, fs,
          [fs](const std::string& path, std::string* text) { return fs->ReadFile(path, text); })),
      fs_(fs),
      servers_(cfg.loaded ? cfg.servers.size() : 0),
      owner_(static_cast<uint32_t>(getuid())) {}

uint16_t MemoryNetWare::GetConnectionID(const char* server, int mode, uint16_t* conn) {
  return host_->GetConnectionID(server, mode, conn);
}

uint16_t MemoryNetWare::GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) {
  return host_->GetObjectID(conn, name, type, id);
}

uint16_t MemoryNetWare::ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                                            uint8_t searchAttrib, int16_t* iterHandle,
                                            uint8_t info[36]) {
  (void)dirHandle;
  // Connections are numbered from 1: connection 1 is the first configured server, hence the conn -
  // 1u passed to Stat.
  if (conn < 1 || conn > servers_) return kNwBadConnection;
  if (path == nullptr || info == nullptr) return kNwNoSuchFile;
  MemoryFileSystem::Facts facts;
  if (!fs_->Stat(path, IsVolumeOnlyPath(path), conn - 1u, &facts)) return kNwNoSuchFile;
  // A folder is reported only when the caller's search attributes ask for folders; otherwise it
  // looks like a missing file.
  if (facts.folder && !(searchAttrib & kAttrDirectory)) return kNwNoSuchFile;
  FileFacts record;
  record.name = facts.name;
  record.attrib = facts.attrib;
  record.size = facts.size;
  record.creationDate = ParseCreationDate(facts.creationDate);
  // The tree keeps one time for each node, so the last access is reported as the last write.
  record.accessTime = facts.writeTime;
  record.writeTime = facts.writeTime;
  record.owner = owner_;
  FillFileInformation(record, info);
  if (iterHandle != nullptr) *iterHandle = 0;
  return kNwSuccess;
}

uint16_t MemoryNetWare::FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset,
                                           uint32_t dstOffset, uint32_t count, uint32_t* copied) {
  uint64_t done = 0;
  int rc = fs_->CopyBetween(srcFd, dstFd, srcOffset, dstOffset, count, &done);
  // Set on failure too, so the caller learns how much of an incomplete copy was made.
  if (copied != nullptr) *copied = static_cast<uint32_t>(done);
  if (rc == kEBADF) return kNwBadHandle;
  return rc == 0 ? kNwSuccess : kNwCopyFailed;
}

// A ready configuration with one drive and one server, both rooted in the memory tree. The file
// system makes the folders /c and /servers/SRV when it is built, but no volumes: those are folders
// below /servers/SRV that the user of the tree has to add.
WorkstationConfig MemoryInstallationConfig() {
  WorkstationConfig cfg;
  cfg.loaded = true;
  cfg.configPath = "/workstation.ini";
  cfg.configDir = "/";
  cfg.windowsDir = "C:\\WINDOWS";
  cfg.acceptNetWareForm = true;
  cfg.acceptUncForm = true;
  cfg.defaultServer = "SRV";
  cfg.drives = {{'C', "/c"}};
  cfg.servers = {{"SRV", "/servers/SRV"}};
  cfg.directoryFile = "/directory.ini";
  cfg.casRegistry = "/cas-registry.txt";
  cfg.casEventFileFormat = "%04X.EVT";
  return cfg;
}

namespace {

// The services of a memory platform around raw, which files becomes the platform's file system.
std::unique_ptr<Platform> MakeServices(const WorkstationConfig& cfg, MemoryFileSystem* raw,
                                       std::unique_ptr<FileSystem> files) {
  auto p = std::make_unique<Platform>();
  p->config = cfg;
  // The services get raw while the platform owns files, which may be raw itself or a wrapper
  // around it. Raw must live as long as the services use it.
  HostFileReader read = [raw](const std::string& path, std::string* text) {
    return raw->ReadFile(path, text);
  };
  p->windows = std::make_unique<HostWindowsServices>(cfg.windowsDir, raw, read);
  p->netware = std::make_unique<MemoryNetWare>(cfg, raw);
  p->directory = std::make_unique<HostDirectoryServices>(cfg.directoryFile, read);
  // Lines go through AppendFile, which creates the file and its folders on first use and asks for
  // no open handle.
  p->cas = std::make_unique<HostCas>(cfg, [raw](const std::string& path, const std::string& line) {
    return raw->AppendFile(path, line);
  });
  p->fs = std::move(files);
  return p;
}

}  // namespace

// Builds a platform over a file system the caller keeps. The platform owns just the forwarding
// object, so the tree outlives it and can serve the next platform; the caller must not destroy fs
// first.
std::unique_ptr<Platform> MakeMemoryPlatformOn(MemoryFileSystem* fs) {
  return MakeServices(fs->config(), fs,
                      std::make_unique<ForwardingFileSystem>(static_cast<FileSystem*>(fs)));
}

std::unique_ptr<Platform> MakeMemoryPlatform(const WorkstationConfig& cfg,
                                             const std::string& workingFolder,
                                             MemoryFileSystem** fs) {
  auto files = std::make_unique<MemoryFileSystem>(cfg, workingFolder);
  // Taken before the move: handing over the unique_ptr does not move the object, so the pointer
  // stays good. The one given back through fs is valid only while the platform owns the file
  // system.
  MemoryFileSystem* raw = files.get();
  if (fs != nullptr) *fs = raw;
  return MakeServices(cfg, raw, std::move(files));
}

}  // namespace zvmig::testing
