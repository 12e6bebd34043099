#include "tools/zvmig/host_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace zvmig::cli {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::string UncForm(const std::string& path) {
  std::string unc = "\\\\" + path;
  size_t colon = unc.find(':');
  if (colon == std::string::npos) return "";
  if (colon + 1 < unc.size() && IsSeparator(unc[colon + 1])) unc.erase(colon + 1, 1);
  unc[colon] = '\\';
  std::replace(unc.begin(), unc.end(), '/', '\\');
  return unc;
}

std::string DestinationDir(const std::string& server, const std::string& oldHome,
                           const std::string& tmp, const std::string& oldName,
                           const std::string& newName) {
  std::string rest = Upper(oldHome + "/USER/" + oldName);
  size_t slash = rest.find('/');
  std::string dir = server + "/" + tmp + (slash == std::string::npos ? "" : rest.substr(slash));
  return dir.substr(0, dir.rfind('/')) + "/" + newName;
}

namespace {

// The host folder of a workstation path, in the NetWare form or else the UNC form; "" when it
// maps onto nothing.
std::string HostFolder(FileSystem* fs, const std::string& path) {
  std::string host;
  if (fs->HostPath(path.c_str(), &host)) return host;
  std::string unc = UncForm(path);
  if (!unc.empty() && fs->HostPath(unc.c_str(), &host)) return host;
  return "";
}

bool IsFolder(const std::string& host) {
  struct stat st;
  return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The library writes into the destination; one it cannot write is said so here, not found
// out file by file as files that cannot be opened.
bool Writable(const std::string& dir, const std::string& host, std::string* error) {
  if (IsFolder(host) && ::access(host.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write in " + dir + ": " +
             (errno == EROFS ? std::string("permission denied (read-only file system)")
                             : Lower(std::strerror(errno)));
    return false;
  }
  return true;
}

}  // namespace

bool MakeDestination(FileSystem* fs, const std::string& dir, std::string* error) {
  size_t colon = dir.find(':');
  if (colon == std::string::npos) {
    *error = "destination " + dir + " names no volume";
    return false;
  }
  for (size_t pos = colon + 1;;) {
    size_t next = dir.find_first_of("/\\", pos);
    std::string level = dir.substr(0, next);
    // The volume itself and an empty level (a doubled separator) are not made.
    if (level.size() > colon + 1 && !IsSeparator(level.back())) {
      int rc = fs->MakeDir(level.c_str());
      if (rc != 0 && fs->LastError() != kEACCES) {
        std::string unc = UncForm(level);
        rc = unc.empty() ? -1 : fs->MakeDir(unc.c_str());
      }
      // DOS answers EACCES both for a folder that exists and for one that may not be made (a
      // read-only volume, a folder without write permission): only the first is fine.
      int code = rc == 0 ? 0 : fs->LastError();
      if (code == kEACCES && IsFolder(HostFolder(fs, level))) code = 0;
      if (code != 0) {
        *error = "cannot create " + level + ": " + Lower(std::strerror(code));
        return false;
      }
    }
    if (next == std::string::npos) return Writable(dir, HostFolder(fs, dir), error);
    pos = next + 1;
  }
}

bool MakeDestination(FileSystem* fs, const std::string& dir, const std::string& host,
                     std::string* error) {
  if (!host.empty() && (::mkdir(host.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(host)))) {
    return Writable(dir, host, error);
  }
  return MakeDestination(fs, dir, error);
}

}  // namespace zvmig::cli
