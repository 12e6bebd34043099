// The path functions: the alternative path form, the volume part, server-qualified and
// destination paths, the user directory replacement, and the platform's path mapping (Map and
// HostPath) on paths from the input. A mapped path must stay in its mapped root: the root is
// one the configuration gives, and the host path, symbolic links resolved as far as it exists,
// lies below it. The installation holds links that point out of a volume and within one.
//
// Input: a piece with the first path, then the second text (a base, a server or a user
// directory, whichever the function takes).
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/file_ops.h"
#include "common/fixed_string.h"
#include "common/paths.h"
#include "fuzz/fuzz_support.h"
#include "platform/path_map.h"
#include "platform/platform.h"

namespace zvmig::fuzz {
namespace {

namespace fs = std::filesystem;

std::string Seed(const std::string& first, const std::string& second) {
  return PieceBytes(first) + second;
}

std::vector<std::string> Seeds() {
  return {
      Seed("SRV/SYS:FAX/USER/A", "SYS:NEW"),
      Seed("\\\\SRV\\SYS\\FAX\\USER\\A", "SRV"),
      Seed("SYS:FAX/../../x", "/JDOE"),
      Seed("C:\\WINDOWS\\..\\..\\etc", "C:"),
      Seed("SRV/SYS:OUT/passwd", "SYS:TMP/USER/JDOE"),
      Seed("SRV/SYS:IN/USER/JOE", "SRV/SYS:TMP"),
      Seed("C:LINK/SRV/SYS", ""),
      Seed("fax/user/../../..", "x"),
      Seed("SYS:/FAX/" + std::string(140, 'A'), std::string(130, 'B')),
      Seed("Q:\\X", "SRV/SYS:FAX"),
      Seed("OTHER/SYS:FAX", "OTHER"),
      Seed("SRV/SYS:", "/"),
  };
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  return ec ? std::string() : p.string();
}

bool Below(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

void Fail(const char* what, const std::string& path, const std::string& host) {
  std::fprintf(stderr, "%s: [%s] -> [%s]\n", what, path.c_str(), host.c_str());
  std::abort();
}

// The mapped path of path, if any, must lie in one of the configured roots.
void CheckConfined(const std::string& path) {
  static const std::set<std::string> roots = [] {
    FuzzInstallation& inst = FuzzInstallation::Get();
    return std::set<std::string>{Canonical(inst.Host("c")), Canonical(inst.Host("servers/SRV/SYS")),
                                 Canonical(inst.Host("servers/SRV/VOL1")),
                                 Canonical(inst.Host("cwd"))};
  }();
  PathMap map(Sys().config);
  MappedPath mapped;
  if (map.Map(path, &mapped) == 0) {
    if (roots.count(mapped.root) == 0) Fail("mapped root not configured", path, mapped.root);
    if (!Below(mapped.host, mapped.root)) Fail("host path outside its root", path, mapped.host);
    std::string resolved = Canonical(mapped.host);
    if (!resolved.empty() && !Below(resolved, mapped.root)) {
      Fail("resolved host path outside its root", path, mapped.host);
    }
  }
  std::string host;
  if (Sys().fs->HostPath(path.c_str(), &host)) {
    std::string resolved = Canonical(host);
    bool inside = resolved.empty();
    for (const std::string& root : roots) inside = inside || Below(resolved, root);
    if (!inside) Fail("file system host path outside every root", path, host);
  }
}

void SetUpTree() {
  FuzzInstallation& inst = FuzzInstallation::Get();
  inst.FreshLoad();
  inst.MakeDirs("servers/SRV/SYS/FAX/USER/JOE");
  inst.MakeDirs("servers/SRV/VOL1/DATA");
  inst.MakeDirs("c/WINDOWS/SYSTEM");
  inst.MakeDirs("cwd/fax/user");
  std::error_code ec;
  fs::create_directory_symlink("/tmp", inst.Host("servers/SRV/SYS/OUT"), ec);
  fs::create_directory_symlink("FAX", inst.Host("servers/SRV/SYS/IN"), ec);
  fs::create_directory_symlink("../servers", inst.Host("c/LINK"), ec);
  fs::create_directory_symlink("../../VOL1", inst.Host("servers/SRV/SYS/VOLUME"), ec);
}

}  // namespace
}  // namespace zvmig::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int r = zvmig::fuzz::Initialize(zvmig::fuzz::Seeds);
  zvmig::fuzz::SetUpTree();
  return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zvmig;
  using namespace zvmig::fuzz;
  InputPieces in(data, size);
  std::string first = in.Text();
  std::string second = in.Rest();
  second = second.substr(0, second.find('\0'));

  // The log only grows here; start it again now and then.
  static int calls = 0;
  if (++calls % 4096 == 0)
    std::remove(FuzzInstallation::Get().Host("c/WINDOWS/FAXINST.LOG").c_str());

  std::string alt;
  AltPathForm(first.c_str(), &alt);
  const char* volume = VolumePart(first.c_str());
  if (volume < first.c_str() || volume > first.c_str() + first.size()) {
    Fail("volume part outside the path", first, volume);
  }
  std::string copy = first;
  ToForwardSlashes(copy.data());
  VolumePart(copy.data());

  PathBuffer out;
  // Any result will do: what they leave in the buffers must stay confined.
  (void)ServerPath(second.c_str(), first.c_str(), &out);
  (void)DestPath(&out, first.c_str(), second.c_str());
  PathBuffer dir;
  if (dir.Assign(first)) (void)SetUserDir(&dir, second.c_str());

  CheckConfined(first);
  if (!alt.empty()) CheckConfined(alt);
  if (out.size() > 0) CheckConfined(out.c_str());
  return 0;
}
