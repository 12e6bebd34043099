#include "platform/path_map.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace zvmig {

namespace {

// A chain of symbolic links longer than this is taken for a loop.
constexpr int kMaxLinks = 40;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Components of a workstation path: either slash separates, empty components vanish.
std::deque<std::string> SplitWorkstation(std::string_view text) {
  std::deque<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Components of a host path (a symbolic link's target): only '/' separates there.
std::deque<std::string> SplitHost(std::string_view text) {
  std::deque<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string Join(const std::string& root, const std::vector<std::string>& stack) {
  std::string path = root;
  for (const std::string& part : stack) {
    path += '/';
    path += part;
  }
  return path;
}

// The entry of folder dir that name denotes: the exact name when it exists, otherwise the
// name that is equal without case and smallest in byte order (the all-capitals spelling when
// there is one, which is also the one find reports), otherwise nothing (*found false).
// *st is the entry's lstat when found.
std::string MatchName(const std::string& dir, const std::string& name, bool* found,
                      struct stat* st) {
  std::string exact = dir + "/" + name;
  if (lstat(exact.c_str(), st) == 0) {
    *found = true;
    return name;
  }
  *found = false;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return name;
  std::string best;
  while (struct dirent* e = readdir(d)) {
    if (EqualNoCase(e->d_name, name) && (!*found || best.compare(e->d_name) > 0)) {
      best = e->d_name;
      *found = true;
    }
  }
  closedir(d);
  if (*found && lstat((dir + "/" + best).c_str(), st) != 0) *found = false;
  return *found ? best : name;
}

bool Canonical(const std::string& path, std::string* out) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  free(real);
  struct stat st;
  return stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Walks pending components down from root/stack. Every existing component is looked up
// without case and, when it is a symbolic link, replaced by its target, which must stay in
// root; ".." never climbs above root. Components past the first missing one are kept as
// written.
int Resolve(const std::string& root, std::vector<std::string> stack,
            std::deque<std::string> pending, std::string* out) {
  size_t existing = stack.size();  // leading components of stack known to exist
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return ENOENT;
      stack.pop_back();
      if (existing > stack.size()) existing = stack.size();
      continue;
    }
    if (existing < stack.size()) {
      stack.push_back(std::move(part));
      continue;
    }
    std::string dir = Join(root, stack);
    bool found = false;
    struct stat st;
    std::string name = MatchName(dir, part, &found, &st);
    std::string full = dir + "/" + name;
    if (!found) {
      stack.push_back(std::move(part));
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      stack.push_back(std::move(name));
      existing = stack.size();
      continue;
    }
    if (++links > kMaxLinks) return ENOENT;
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = readlink(full.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return ENOENT;
    std::string target(buffer.data(), static_cast<size_t>(n));
    if (target[0] == '/') {
      // An absolute target is taken only when it names the root or something below it.
      if (target.compare(0, root.size(), root) != 0 ||
          (target.size() > root.size() && target[root.size()] != '/')) {
        return ENOENT;
      }
      target.erase(0, root.size());
      stack.clear();
      existing = 0;
    }
    std::deque<std::string> parts = SplitHost(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  *out = Join(root, stack);
  return 0;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

int PathMap::Map(std::string_view path, MappedPath* out) const {
  return MapForms(path, cfg_.acceptNetWareForm, cfg_.acceptUncForm, out);
}

int PathMap::MapAnyForm(std::string_view path, MappedPath* out) const {
  return MapForms(path, true, true, out);
}

int PathMap::MapOnServer(size_t serverIndex, std::string_view volumePath, MappedPath* out) const {
  if (!cfg_.loaded || serverIndex >= cfg_.servers.size()) return ENOENT;
  size_t colon = volumePath.find(':');
  if (colon == std::string_view::npos || colon == 0) return ENOENT;
  std::string_view volume = volumePath.substr(0, colon);
  for (char c : volume) {
    if (IsSeparator(c)) return ENOENT;
  }
  return MapServer(cfg_.servers[serverIndex].first, volume, volumePath.substr(colon + 1), out);
}

int PathMap::MapForms(std::string_view path, bool netware, bool unc, MappedPath* out) const {
  if (!cfg_.loaded || path.empty()) return ENOENT;

  // \\SERVER\VOLUME\dir
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    if (!unc) return ENOENT;
    std::deque<std::string> parts = SplitWorkstation(path.substr(2));
    if (parts.size() < 2) return ENOENT;
    std::string server = parts[0];
    std::string volume = parts[1];
    std::string rest;
    for (size_t i = 2; i < parts.size(); ++i) rest += "/" + parts[i];
    return MapServer(server, volume, rest, out);
  }

  // C:\dir
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    char letter = AsciiUpper(path[0]);
    for (const auto& [drive, folder] : cfg_.drives) {
      if (AsciiUpper(drive) != letter) continue;
      auto known = roots_.find(folder);
      if (known != roots_.end()) {
        out->root = known->second;
      } else if (Canonical(folder, &out->root)) {
        roots_.emplace(folder, out->root);
      } else {
        return ENOENT;
      }
      return Resolve(out->root, {}, SplitWorkstation(path.substr(2)), &out->host);
    }
    return ENOENT;
  }

  // SERVER/VOLUME:dir or VOLUME:dir
  size_t colon = path.find(':');
  if (colon != std::string_view::npos) {
    if (!netware || colon == 0) return ENOENT;
    std::string_view prefix = path.substr(0, colon);
    std::string_view server = cfg_.defaultServer;
    std::string_view volume = prefix;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (IsSeparator(prefix[i])) {
        server = prefix.substr(0, i);
        volume = prefix.substr(i + 1);
        break;
      }
    }
    if (server.empty() || volume.empty()) return ENOENT;
    for (char c : volume) {
      if (IsSeparator(c)) return ENOENT;
    }
    return MapServer(server, volume, path.substr(colon + 1), out);
  }

  // A single leading separator names the root of no drive we know.
  if (IsSeparator(path[0])) return ENOENT;

  // Relative to the working folder.
  std::vector<char> cwd(PATH_MAX + 1);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return ENOENT;
  if (!Canonical(cwd.data(), &out->root)) return ENOENT;
  return Resolve(out->root, {}, SplitWorkstation(path), &out->host);
}

int PathMap::MapServer(std::string_view server, std::string_view volume, std::string_view rest,
                       MappedPath* out) const {
  if (volume == "." || volume == "..") return ENOENT;
  for (const auto& [name, folder] : cfg_.servers) {
    if (!EqualNoCase(name, server)) continue;
    // A volume's canonical folder is looked up once; the configuration does not change.
    std::string key = folder + '\n' + std::string(volume);
    auto known = roots_.find(key);
    if (known != roots_.end()) {
      out->root = known->second;
    } else {
      bool found = false;
      struct stat st;
      std::string volumeName = MatchName(folder, std::string(volume), &found, &st);
      if (!found || !Canonical(folder + "/" + volumeName, &out->root)) return ENOENT;
      roots_.emplace(std::move(key), out->root);
    }
    return Resolve(out->root, {}, SplitWorkstation(rest), &out->host);
  }
  return ENOENT;
}

int PathMap::ResolveIn(const std::string& root, const std::string& dir, std::string_view name,
                       std::string* host) {
  if (dir.compare(0, root.size(), root) != 0 ||
      (dir.size() > root.size() && dir[root.size()] != '/')) {
    return ENOENT;
  }
  std::deque<std::string> below = SplitHost(std::string_view(dir).substr(root.size()));
  std::vector<std::string> stack(below.begin(), below.end());
  return Resolve(root, std::move(stack), {std::string(name)}, host);
}

}  // namespace zvmig
