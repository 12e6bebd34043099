// Workstation paths onto host paths (path_map.h): this file holds the path forms (UNC, drive
// letter, NetWare and relative) and the canonical roots they find; the walk below a root is in
// confined_path.cc, the listing cache it asks in folder_names.cc.
#include "platform/path_map.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "platform/confined_path.h"
#include "platform/folder_names.h"

namespace zvmig {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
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

}  // namespace

PathMap::PathMap(const WorkstationConfig& cfg) : cfg_(cfg), folders_(new FolderNames) {}

PathMap::~PathMap() = default;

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
      return Resolve(out->root, {}, SplitWorkstation(path.substr(2)), &out->host, folders_.get());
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
  // The kernel names the working folder by its real path, so what was made canonical for
  // this name once stays so.
  std::string key = std::string("\n") + cwd.data();
  auto known = roots_.find(key);
  if (known != roots_.end()) {
    out->root = known->second;
  } else if (Canonical(cwd.data(), &out->root)) {
    roots_.emplace(std::move(key), out->root);
  } else {
    return ENOENT;
  }
  return Resolve(out->root, {}, SplitWorkstation(path), &out->host, folders_.get());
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
      std::string volumeName = MatchName(folder, std::string(volume), &found, &st, nullptr);
      if (!found || !Canonical(folder + "/" + volumeName, &out->root)) return ENOENT;
      roots_.emplace(std::move(key), out->root);
    }
    return Resolve(out->root, {}, SplitWorkstation(rest), &out->host, folders_.get());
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
  return Resolve(root, std::move(stack), {std::string(name)}, host, nullptr);
}

}  // namespace zvmig
