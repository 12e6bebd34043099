/*
 * Builds a throwaway installation on the host's disk and offers helpers to read back what the
 * library left there. The constructor makes the folder tree and writes the configuration, but the
 * library sees neither until Load() points it at them. File helpers take paths relative to root_
 * and go through Host(); the destructor removes the tree. BitsOf and LogLines turn raw file bytes
 * into values that are easy to compare.
 */
#include "tests/support/installation.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/library_startup.h"
#include "migrate/fax_seq_format.h"

namespace zvmig::testing {

namespace fs = std::filesystem;

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads the same as an empty one; use Exists to tell them apart.
  if (!in) return "";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TestInstallation::TestInstallation(InstallationOptions options) {
  std::string tmpl = (fs::temp_directory_path() / "zvmig-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  configPath_ = root_ + "/workstation.ini";
  MakeDirs("c/WINDOWS");
  MakeDirs("servers/SRV/SYS");
  WriteConfig(options);
}

TestInstallation::~TestInstallation() {
  std::error_code ec;
  // Read-only files and folders must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are widened on an entry before the increment descends into it, so a locked
    // folder can be opened by then. The error_code forms keep the destructor from throwing.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

std::string TestInstallation::Host(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

std::string TestInstallation::Sys(const std::string& relative) const {
  return Host(relative.empty() ? "servers/SRV/SYS" : "servers/SRV/SYS/" + relative);
}

void TestInstallation::Write(const std::string& relative, const std::string& bytes) const {
  WriteHostFile(Host(relative), bytes);
}

std::string TestInstallation::Read(const std::string& relative) const {
  return ReadHostFile(Host(relative));
}

bool TestInstallation::Exists(const std::string& relative) const {
  return fs::exists(Host(relative));
}

void TestInstallation::MakeDirs(const std::string& relative) const {
  fs::create_directories(Host(relative));
}

std::vector<std::string> TestInstallation::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(Host(relative), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void TestInstallation::WriteConfig(const InstallationOptions& o) const {
  std::string text;
  text += "[workstation]\n";
  text += "windows_dir = " + o.windowsDir + "\n";
  text += "path_forms = " + o.pathForms + "\n";
  text += "default_server = " + o.defaultServer + "\n";
  text += "\n[drives]\nC = c\n";
  text += "\n[servers]\nSRV = servers/SRV\n";
  text += "\n[directory]\nfile = directory.ini\n";
  text += "\n[cas]\nregistry = cas-registry.txt\nevent_file = %04X.EVT\n";
  // Goes in last, so lines without a section header of their own land under [cas].
  text += o.extraConfig;
  WriteHostFile(configPath_, text);
}

void TestInstallation::Load() const {
  // Must precede StartLibrary; the final 1 replaces a value left by an earlier installation.
  setenv("ZVMIG_CONFIG", configPath_.c_str(), 1);
  StartLibrary(1);
}

std::string TestInstallation::LogPath() const {
  return Host("c/WINDOWS/FAXINST.LOG");
}

std::string TestInstallation::Log() const {
  return ReadHostFile(LogPath());
}

std::set<int> BitsOf(const std::string& seq) {
  std::set<int> used;
  for (size_t i = fax_seq::kBitmapOffset; i < seq.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      if (static_cast<uint8_t>(seq[i]) & (1 << b)) {
        // Bits count from the lowest of each byte: bit 3 of the third bitmap byte is 2 * 8 + 3 =
        // 19.
        used.insert(static_cast<int>(i - fax_seq::kBitmapOffset) * 8 + b);
      }
    }
  }
  return used;
}

std::string LogLines(const std::string& logBytes) {
  std::string text;
  text.reserve(logBytes.size());
  for (size_t i = 0; i < logBytes.size(); ++i) {
    // Skips a CR only when an LF follows; a lone CR stays in the text.
    if (logBytes[i] == '\r' && i + 1 < logBytes.size() && logBytes[i + 1] == '\n') continue;
    text += logBytes[i];
  }
  // Written with plain LF, so it can match only after the loop above. Both its line breaks are
  // erased with it: "A\n", a separator and "B" leave "A\nB".
  const std::string separator = "\n" + std::string(70, '#') + "\n";
  for (size_t pos; (pos = text.find(separator)) != std::string::npos;) {
    text.erase(pos, separator.size());
  }
  return text;
}

}  // namespace zvmig::testing
