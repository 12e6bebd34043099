#include "tools/zvmig/host_folders.h"

#include <algorithm>
#include <cctype>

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
      if (rc != 0 && fs->LastError() != kEACCES) {
        *error = "cannot create " + level + " (error " + std::to_string(fs->LastError()) + ")";
        return false;
      }
    }
    if (next == std::string::npos) return true;
    pos = next + 1;
  }
}

}  // namespace zvmig::cli
