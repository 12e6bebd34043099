// A directory server of a test's own: slapd with a configuration, a database and an LDIF tree
// of its own in a temporary folder, listening on a free loopback port and on an ldapi://
// socket in that folder, stopped by its process id. Tests skip (with the reason Start gives)
// where slapd cannot be started.
//
//   SlapdServer ldap;
//   std::string why;
//   if (!ldap.Start(kLdif, &why)) GTEST_SKIP() << why;
//   ... ldap.Uri() ...
//
// The server's suffixes are o=ACME, o=NEW and o=BINDERY; the LDIF must hold their entries.
// cn=admin,o=SUFFIX (password kAdminPassword) administers each suffix (Add binds as the one of
// o=ACME); cn=zvmig,o=ACME (kBindPassword, an
// entry Start adds) reads everything; anonymous clients read everything but o=NEW.
#ifndef ZVMIG_TESTS_SUPPORT_SLAPD_SERVER_H_
#define ZVMIG_TESTS_SUPPORT_SLAPD_SERVER_H_

#include <sys/types.h>

#include <string>

namespace zvmig::testing {

inline constexpr char kBindDn[] = "cn=zvmig,o=ACME";
inline constexpr char kBindPassword[] = "zvmig-reader-7";
inline constexpr char kAdminDn[] = "cn=admin,o=ACME";
inline constexpr char kAdminPassword[] = "admin-secret-3";

class SlapdServer {
 public:
  SlapdServer() = default;
  ~SlapdServer();
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  // Writes the configuration, loads ldif with slapadd and starts slapd; false with the reason
  // when any step fails (slapd missing, no free port, a bad LDIF, a server that does not come
  // up within a few seconds).
  bool Start(const std::string& ldif, std::string* why);
  // Stops the server (SIGTERM to its process id, then waits for it). Idempotent.
  void Stop();
  // Starts the stopped server again on the same port and socket with the same data.
  bool Restart(std::string* why);
  // Adds entries below o=ACME while the server runs (ldapadd as its administrator).
  bool Add(const std::string& ldif, std::string* why);

  std::string Uri() const;       // ldap://127.0.0.1:PORT
  std::string LdapiUri() const;  // ldapi://%2F...%2Fldapi
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return folder_; }

 private:
  bool Launch(std::string* why);

  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_SLAPD_SERVER_H_
