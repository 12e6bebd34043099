// A real Samba file server for end-to-end tests: smbd on the loopback, on a free port, with a
// private configuration (its private, lock, state, cache and pid folders and its log all under
// a folder of the test's), sharing one host folder as the share "inst" to the current user
// (password from a private passdb), and stopped by its process id when the object goes.
//
//   SambaServer smb(inst.Host("samba"), inst.Sys());
//   if (!smb.running()) GTEST_SKIP() << smb.why();
//   CliResult r = smb.Client("setmode OLD/A.TXT +h");
//
// Where smbd or smbclient is missing or the server does not come up, running() is false and
// why() says what happened.
#ifndef ZVMIG_TESTS_SUPPORT_SAMBA_SERVER_H_
#define ZVMIG_TESTS_SUPPORT_SAMBA_SERVER_H_

#include <sys/types.h>

#include <string>

#include "tests/support/cli_runner.h"

namespace zvmig::testing {

class SambaServer {
 public:
  SambaServer(const std::string& workDir, const std::string& sharedFolder);
  ~SambaServer();
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }

  // smbclient on the share with the given command text (";"-separated commands).
  CliResult Client(const std::string& commands) const;

  // What "allinfo" shows for a path of the share: the attribute number (the hex figure in
  // brackets, 0x80 for a plain file) and the create time as printed; false when allinfo gave
  // no such lines (the reason in *error).
  struct Info {
    unsigned attributes = 0;
    std::string letters;     // as shown, e.g. "HA"; empty for a plain file
    std::string createTime;  // e.g. "Thu Dec 24 21:17:01 2026 UTC"
  };
  bool AllInfo(const std::string& path, Info* info, std::string* error = nullptr) const;

 private:
  bool Start(const std::string& sharedFolder);
  void Stop();

  std::string dir_;
  std::string config_;
  std::string user_;
  std::string password_ = "zvmig-test-password";
  int port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_SAMBA_SERVER_H_
