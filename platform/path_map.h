// Workstation paths onto host paths. A workstation names a file in one of five forms:
//   SRV/SYS:FAX/A      server, volume and directory (NetWare form)
//   \\SRV\SYS\FAX\A    the same location in UNC form
//   SYS:FAX/A          a volume of the default server
//   C:\WINDOWS\X       a drive letter
//   FAX\A              relative to the process's working folder
// Either slash separates components in every form. A server's volumes are the subfolders of
// its host folder. Names are matched without regard to case, component by component; a name
// that does not exist yet keeps the spelling it was given. The result never leaves its mapped
// root (the volume, the drive's folder or the working folder): ".." above the root and
// symbolic links that point outside it make the path map onto nothing.
#ifndef ZVMIG_PLATFORM_PATH_MAP_H_
#define ZVMIG_PLATFORM_PATH_MAP_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workstation_config.h"

namespace zvmig {

class FolderNames;

// A mapped path: the canonical host folder it may not leave, and the host path below it (or
// the root itself). Every component of host that exists is a real name, not a symbolic link.
struct MappedPath {
  std::string root;
  std::string host;
};

// Where a workstation path points before any host folder is looked at: the configured drive,
// the configured server's volume (as written) or the working folder, and the components below
// it as written (either slash separated them; empty components are gone, "." and ".." kept).
// The texts are views into the path parsed.
struct PathForm {
  enum class Base { kDrive, kVolume, kWorkingFolder };
  Base base = Base::kWorkingFolder;
  size_t index = 0;         // kDrive: position in cfg.drives; kVolume: position in cfg.servers
  std::string_view volume;  // kVolume only
  std::vector<std::string_view> parts;
};

// The path forms alone, as Map takes them (netware and unc: whether those forms are taken):
// 0, or ENOENT for every refusal Map makes before it looks at a host folder. Touches nothing
// on the host, so a file system kept elsewhere than on the host can map paths by the same rules.
int ParseWorkstationPath(const WorkstationConfig& cfg, std::string_view path, bool netware,
                         bool unc, PathForm* out);
// VOLUME:dir (or VOLUME:/dir) on the server at 0-based position serverIndex, as MapOnServer.
int ParseVolumePath(const WorkstationConfig& cfg, size_t serverIndex, std::string_view volumePath,
                    PathForm* out);

class PathMap {
 public:
  // Keeps a reference: cfg must outlive the map.
  explicit PathMap(const WorkstationConfig& cfg);
  ~PathMap();
  PathMap(const PathMap&) = delete;
  PathMap& operator=(const PathMap&) = delete;

  // Maps path as the workstation's client would: 0, or ENOENT when the configuration is not
  // loaded, the form is one the client refuses (path_forms), the server, volume or drive is
  // unknown, or the path would leave its root. A path beginning with a single separator (the
  // root of no particular drive) and an empty path map onto nothing as well.
  int Map(std::string_view path, MappedPath* out) const;
  // As Map, but every server form is taken whatever path_forms says: the NetWare services
  // speak to the server directly, not through the client's file redirection.
  int MapAnyForm(std::string_view path, MappedPath* out) const;
  // VOLUME:dir (or VOLUME:/dir) on the server at 0-based position serverIndex of [servers].
  int MapOnServer(size_t serverIndex, std::string_view volumePath, MappedPath* out) const;

  // The folder cache the mapping asks (never null), for the file system that owns the map to
  // tell it what it makes and removes during a walk.
  FolderNames* folders() const { return folders_.get(); }

  // Resolves name inside the host folder dir, which lies in root (both as a MappedPath gives
  // them): the same case-blind matching and containment rules as Map. 0 or ENOENT.
  static int ResolveIn(const std::string& root, const std::string& dir, std::string_view name,
                       std::string* host);

 private:
  int MapForms(std::string_view path, bool netware, bool unc, MappedPath* out) const;
  // The host folder of the form's base, and the components resolved below it.
  int MapForm(const PathForm& form, MappedPath* out) const;

  const WorkstationConfig& cfg_;
  // Canonical folders of volumes and drives met so far (only successful lookups are kept).
  mutable std::map<std::string, std::string> roots_;
  // Names of the host folders in which a name had to be matched without case, held while the
  // kernel reports every change to them (see folder_names.h).
  std::unique_ptr<FolderNames> folders_;
};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_PATH_MAP_H_
