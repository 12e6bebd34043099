// Workstation paths onto host paths (path_map.h): this file holds the path forms (UNC, drive
// letter, NetWare and relative) and the canonical roots they find; the walk below a root is in
// confined_path.cc, the listing cache it asks in folder_names.cc.
#include "platform/path_map.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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

// The first c in [from, end), or end.
const char* Next(const char* from, const char* end, char c) {
  if (from == end) return end;
  const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
  return at != nullptr ? static_cast<const char*>(at) : end;
}

// Where the first slash of either kind is, or text.size().
size_t FirstSeparator(std::string_view text) {
  const char* end = text.data() + text.size();
  return static_cast<size_t>(std::min(Next(text.data(), end, '/'), Next(text.data(), end, '\\')) -
                             text.data());
}

bool HasSeparator(std::string_view text) {
  return FirstSeparator(text) != text.size();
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

namespace {

// Components of a workstation path as views into it: either slash separates, empty components
// vanish.
void SplitWorkstationViews(std::string_view text, std::vector<std::string_view>* parts) {
  // Every file operation maps its path, most of them twice (the alternative form): the scan
  // looks for the next slash of each kind (memchr) rather than at every byte.
  if (text.empty()) return;
  const char* at = text.data();
  const char* end = at + text.size();
  const char* slash = Next(at, end, '/');
  const char* backslash = Next(at, end, '\\');
  while (at < end) {
    if (slash < at) slash = Next(at, end, '/');
    if (backslash < at) backslash = Next(at, end, '\\');
    const char* cut = std::min(slash, backslash);
    if (cut > at) parts->emplace_back(at, static_cast<size_t>(cut - at));
    if (cut == end) break;
    at = cut + 1;
  }
}

void SetForm(PathForm::Base base, size_t index, std::string_view volume, std::string_view rest,
             PathForm* out) {
  out->base = base;
  out->index = index;
  out->volume = volume;
  out->parts.clear();
  SplitWorkstationViews(rest, &out->parts);
}

// The server named server (without case) in [servers], volume and the rest below it.
int ParseOnServer(const WorkstationConfig& cfg, std::string_view server, std::string_view volume,
                  std::string_view rest, PathForm* out) {
  if (volume == "." || volume == "..") return ENOENT;
  for (size_t i = 0; i < cfg.servers.size(); ++i) {
    if (!EqualNoCase(cfg.servers[i].first, server)) continue;
    SetForm(PathForm::Base::kVolume, i, volume, rest, out);
    return 0;
  }
  return ENOENT;
}

}  // namespace

int ParseVolumePath(const WorkstationConfig& cfg, size_t serverIndex, std::string_view volumePath,
                    PathForm* out) {
  if (!cfg.loaded || serverIndex >= cfg.servers.size()) return ENOENT;
  size_t colon = volumePath.find(':');
  if (colon == std::string_view::npos || colon == 0) return ENOENT;
  std::string_view volume = volumePath.substr(0, colon);
  if (HasSeparator(volume)) return ENOENT;
  if (volume == "." || volume == "..") return ENOENT;
  SetForm(PathForm::Base::kVolume, serverIndex, volume, volumePath.substr(colon + 1), out);
  return 0;
}

int ParseWorkstationPath(const WorkstationConfig& cfg, std::string_view path, bool netware,
                         bool unc, PathForm* out) {
  if (!cfg.loaded || path.empty()) return ENOENT;

  // \\SERVER\VOLUME\dir
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    if (!unc) return ENOENT;
    std::string_view rest = path.substr(2);
    std::string_view names[2];
    for (std::string_view& name : names) {
      while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
      size_t end = FirstSeparator(rest);
      if (end == 0) return ENOENT;
      name = rest.substr(0, end);
      rest.remove_prefix(end);
    }
    return ParseOnServer(cfg, names[0], names[1], rest, out);
  }

  // C:\dir
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    char letter = AsciiUpper(path[0]);
    for (size_t i = 0; i < cfg.drives.size(); ++i) {
      if (AsciiUpper(cfg.drives[i].first) != letter) continue;
      SetForm(PathForm::Base::kDrive, i, {}, path.substr(2), out);
      return 0;
    }
    return ENOENT;
  }

  // SERVER/VOLUME:dir or VOLUME:dir
  size_t colon = path.find(':');
  if (colon != std::string_view::npos) {
    if (!netware || colon == 0) return ENOENT;
    std::string_view prefix = path.substr(0, colon);
    std::string_view server = cfg.defaultServer;
    std::string_view volume = prefix;
    if (size_t i = FirstSeparator(prefix); i != prefix.size()) {
      server = prefix.substr(0, i);
      volume = prefix.substr(i + 1);
    }
    if (server.empty() || volume.empty()) return ENOENT;
    if (HasSeparator(volume)) return ENOENT;
    return ParseOnServer(cfg, server, volume, path.substr(colon + 1), out);
  }

  // A single leading separator names the root of no drive we know.
  if (IsSeparator(path[0])) return ENOENT;

  // Relative to the working folder.
  SetForm(PathForm::Base::kWorkingFolder, 0, {}, path, out);
  return 0;
}

int PathMap::MapOnServer(size_t serverIndex, std::string_view volumePath, MappedPath* out) const {
  PathForm form;
  int rc = ParseVolumePath(cfg_, serverIndex, volumePath, &form);
  return rc != 0 ? rc : MapForm(form, out);
}

int PathMap::MapForms(std::string_view path, bool netware, bool unc, MappedPath* out) const {
  PathForm form;
  int rc = ParseWorkstationPath(cfg_, path, netware, unc, &form);
  return rc != 0 ? rc : MapForm(form, out);
}

int PathMap::MapForm(const PathForm& form, MappedPath* out) const {
  switch (form.base) {
    case PathForm::Base::kDrive: {
      const std::string& folder = cfg_.drives[form.index].second;
      auto known = roots_.find(folder);
      if (known != roots_.end()) {
        out->root = known->second;
      } else if (Canonical(folder, &out->root)) {
        roots_.emplace(folder, out->root);
      } else {
        return ENOENT;
      }
      break;
    }
    case PathForm::Base::kVolume: {
      const std::string& folder = cfg_.servers[form.index].second;
      // A volume's canonical folder is looked up once; the configuration does not change.
      std::string key = folder + '\n' + std::string(form.volume);
      auto known = roots_.find(key);
      if (known != roots_.end()) {
        out->root = known->second;
      } else {
        bool found = false;
        struct stat st;
        std::string volumeName = MatchName(folder, std::string(form.volume), &found, &st, nullptr);
        if (!found || !Canonical(folder + "/" + volumeName, &out->root)) return ENOENT;
        roots_.emplace(std::move(key), out->root);
      }
      break;
    }
    case PathForm::Base::kWorkingFolder: {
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
      break;
    }
  }
  return Resolve(out->root, {}, std::deque<std::string>(form.parts.begin(), form.parts.end()),
                 &out->host, folders_.get());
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
