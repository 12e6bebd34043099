/*
 * Builds the service objects of one Platform and holds the process's current one in a
 * function-local static. Sys() builds it from the environment on first use, unless InstallPlatform
 * put one there before. InstallPlatform destroys the platform it replaces, so references taken
 * from Sys() earlier must not be used afterwards.
 */
#include "platform/platform.h"

#include <cstdlib>

#include "platform/ldap_directory.h"

namespace zvmig {

namespace {
std::unique_ptr<Platform>& Current() {
  static std::unique_ptr<Platform> current;
  return current;
}
}  // namespace

std::unique_ptr<Platform> MakePlatform(WorkstationConfig cfg) {
  auto p = std::make_unique<Platform>();
  p->config = std::move(cfg);
  // The file system comes first because the next two factories take its raw pointer.
  p->fs = MakeHostFileSystem(p->config);
  p->windows = MakeWindowsServices(p->config, p->fs.get());
  p->netware = MakeNetWare(p->config, p->fs.get());
  p->directory = MakeDirectoryServices(p->config);
  p->cas = MakeCas(p->config);
  if (p->config.ldap.enabled()) UseDirectoryServer(*p);
  return p;
}

std::unique_ptr<Platform> MakePlatformFromEnvironment(std::string* error) {
  WorkstationConfig cfg;
  const char* path = std::getenv("ZVMIG_CONFIG");
  if (path != nullptr && *path != '\0') {
    std::string why;
    if (!LoadWorkstationConfig(path, &cfg, &why)) {
      // Drops whatever a failed load had already filled in.
      cfg = WorkstationConfig();
      if (error != nullptr) *error = why;
    }
  } else if (error != nullptr) {
    *error = "ZVMIG_CONFIG is not set";
  }
  return MakePlatform(std::move(cfg));
}

Platform& Sys() {
  auto& current = Current();
  if (!current) current = MakePlatformFromEnvironment(nullptr);
  return *current;
}

void InstallPlatform(std::unique_ptr<Platform> platform) {
  Current() = std::move(platform);
}

}  // namespace zvmig
