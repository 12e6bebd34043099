// A small installation in a temporary folder, with its own workstation configuration: drive C
// with a Windows folder, server SRV with volume SYS, and the directory and CAS files next to
// the configuration. Load() sets ZVMIG_CONFIG and gives the library a fresh load.
#ifndef ZVMIG_TESTS_SUPPORT_INSTALLATION_H_
#define ZVMIG_TESTS_SUPPORT_INSTALLATION_H_

#include <set>
#include <string>
#include <vector>

namespace zvmig::testing {

struct InstallationOptions {
  std::string pathForms = "netware unc";
  std::string defaultServer = "SRV";
  std::string windowsDir = "C:\\WINDOWS";
  std::string extraConfig;  // appended to the configuration file as written
};

class TestInstallation {
 public:
  explicit TestInstallation(InstallationOptions options = {});
  ~TestInstallation();
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;

  // Host path of a file relative to the installation's root ("servers/SRV/SYS/OLD/USER/A").
  std::string Host(const std::string& relative) const;
  // Host folder of volume SYS of server SRV.
  std::string Sys(const std::string& relative = "") const;

  // Creates parent folders as needed.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDirs(const std::string& relative) const;
  // Names in a host folder, sorted.
  std::vector<std::string> List(const std::string& relative) const;

  // Rewrites the configuration file with the options (and the given extra text).
  void WriteConfig(const InstallationOptions& options) const;
  // Sets ZVMIG_CONFIG to this installation and runs library start-up (a fresh load).
  void Load() const;

  // The installation log, FAXINST.LOG in the Windows folder ("" when there is none).
  std::string Log() const;
  std::string LogPath() const;

  const std::string& root() const { return root_; }
  const std::string& configPath() const { return configPath_; }

 private:
  std::string root_;
  std::string configPath_;
};

// Reads or writes a whole host file.
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& bytes);

// The log text with every CR LF turned into LF and the load separators removed: what tests
// compare lines against.
// The event handles a FAX.SEQ's bytes mark in use (every set bit of its bitmap).
std::set<int> BitsOf(const std::string& seq);

std::string LogLines(const std::string& logBytes);

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_INSTALLATION_H_
