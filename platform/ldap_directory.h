// Directory-services and bindery lookups answered by a directory server over LDAP (the
// OpenLDAP client library), in place of the directory file when [directory] has an ldap key.
//
// - A user name A.B.C is looked up in its tree's section with %s of user_filter = A, searching
//   the subtree of ou=B,o=C (the last part as o=, the others as ou=); a name without a dot is
//   searched in the subtree of base. A name with an empty part finds nothing.
// - An object's mail directory is the mail_dir value of the entry whose object_id is the
//   object's identifier in decimal, searched in the subtree of base; the reverse lookup
//   searches mail_dir and answers object_id. Values are decimal or "0x" hexadecimal.
// - A bindery name is searched in the subtree of its server's base with %s = the whole name.
// - Every value put into a filter is escaped (RFC 4515), every value put into a DN likewise
//   (RFC 4514): a name from an old file cannot widen a search or move its base.
// - Exactly one entry: its identifier. None (also a base that does not exist): not found, the
//   same code as the directory file gives. More than one entry, or more than one value:
//   kDsAmbiguous / kNwAmbiguousObject. A value that is not a number: kDsBadNumber /
//   kNwBadNumber. The server failing (also when it cannot be reached or refuses the bind):
//   kDsServerError / kNwServerError. Each of these three logs one line naming the tree or
//   server, the filter and base (or the entry's DN) and the server's error text.
// - One connection per load: opened and bound at the first lookup, reused for every one after.
//   A connection found lost during a lookup is reopened once for that lookup before the lookup
//   fails. The password comes from password_file (its first line), which is refused when its
//   group or others may read it; it is never logged.
// - Answers are kept for the rest of the load, so each name and identifier is asked once;
//   server failures are not kept, so the next lookup asks again.
#ifndef ZVMIG_PLATFORM_LDAP_DIRECTORY_H_
#define ZVMIG_PLATFORM_LDAP_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ldap_settings.h"
#include "platform/platform.h"

typedef struct ldap LDAP;

namespace zvmig {

struct LdapClient;

// Completion codes of the directory server's answers beyond those of the directory file
// (kDsNoSuchEntry, kDsBadNumber, kNwNoSuchObject). Our own values.
constexpr uint16_t kDsAmbiguous = 0xFA;
constexpr uint16_t kDsServerError = 0xFB;
constexpr uint16_t kNwAmbiguousObject = 0x89FA;
constexpr uint16_t kNwServerError = 0x89FB;
constexpr uint16_t kNwBadNumber = 0x89FD;

// value as an LDAP filter assertion value (RFC 4515): '*', '(', ')', '\' and NUL as \2a, \28,
// \29, \5c, \00.
std::string EscapeFilterValue(std::string_view value);
// value as an attribute value of a DN (RFC 4514): ',', '+', '"', '\', '<', '>', ';', '=' and a
// leading '#' or blank, a trailing blank, escaped with '\'; NUL as \00.
std::string EscapeDnValue(std::string_view value);
// The search base of a dotted name's context: "B.C" -> "ou=B,o=C". Empty when a part is empty.
std::string ContextDn(std::string_view context);

class LdapDirectory {
 public:
  explicit LdapDirectory(LdapSettings settings);
  ~LdapDirectory();
  LdapDirectory(const LdapDirectory&) = delete;
  LdapDirectory& operator=(const LdapDirectory&) = delete;

  // Opens the connection and binds, unless it is open. False with "URI: error text" in *error
  // when the server cannot be reached, TLS fails, the password file is refused or the bind is.
  bool Connect(std::string* error);

  // Where the problem lines go (one call per line, without a line end). Empty: nowhere.
  void SetProblemObserver(std::function<void(const std::string&)> observer);

  uint16_t UserObjectID(uint32_t ndsId, const char* userName, uint32_t* objectId);
  uint16_t ObjectMailDirID(uint32_t ndsId, uint32_t objectId, uint32_t* mailDirId);
  uint16_t ObjectIDFromMailDirID(uint32_t ndsId, uint32_t mailDirId, uint32_t* objectId);
  uint16_t BinderyObjectID(const std::string& server, const char* name, uint32_t* objectId);

  // Every bindery user of the configured servers and every user and mail directory of the
  // configured trees (below each section's base), as the text of a directory file that answers
  // the same lookups. Entries that could not be written (a value that is not a number, a name
  // or identifier held by more than one entry, a name the file cannot hold) are left out with
  // one line each in *problems. False, with *error, when the server fails.
  bool Export(std::string* ini, std::vector<std::string>* problems, std::string* error);

  // Searches sent to the server since the load (answers from the cache are not counted).
  size_t searches() const { return searches_; }

 private:
  enum class Outcome { kFound, kNone, kMany, kBadNumber, kError };
  struct Answer {
    Outcome outcome = Outcome::kNone;
    uint32_t value = 0;
  };

  bool Open(std::string* error);
  void Close();
  // One search with the connection opened (or reopened once when found lost). The LDAP
  // result code; *text the server's error text on failure.
  int Search(const std::string& base, const std::string& filter, const char* const* attrs,
             int sizeLimit, void** result, std::string* text);
  Answer SearchOne(const std::string& scope, const std::string& base, const std::string& filter,
                   const std::string& attr);
  Answer Cached(const std::string& key, const std::function<Answer()>& ask);
  void Problem(const std::string& line);
  bool ExportSearch(
      const std::string& base, const std::string& filter, const std::vector<std::string>& attrs,
      const std::function<void(const std::string& dn,
                               const std::map<std::string, std::vector<std::string>>&)>& each,
      std::string* error);

  LdapSettings settings_;
  std::unique_ptr<const LdapClient> lib_;  // loaded by the first Open
  LDAP* ld_ = nullptr;
  std::function<void(const std::string&)> observer_;
  std::map<std::string, Answer> cache_;
  size_t searches_ = 0;
  std::recursive_mutex mutex_;
};

// The directory services of a platform whose configuration has an ldap key.
class LdapDirectoryServices : public DirectoryServices {
 public:
  explicit LdapDirectoryServices(std::shared_ptr<LdapDirectory> dir) : dir_(std::move(dir)) {}

  uint16_t GetUserObjectID(uint16_t conn, uint32_t ndsId, const char* userName,
                           uint32_t* objectId) override;
  uint16_t GetObjectMailDirID(uint16_t conn, uint32_t ndsId, uint32_t objectId,
                              uint32_t* mailDirId) override;
  uint16_t GetObjectIDFromMailDirID(uint16_t conn, uint32_t ndsId, uint32_t mailDirId,
                                    uint32_t* objectId) override;
  void SetProblemObserver(std::function<void(const std::string&)> observer) override;

  // The server connection behind these services (and the platform's bindery lookup).
  LdapDirectory& server() { return *dir_; }

 private:
  std::shared_ptr<LdapDirectory> dir_;
};

// Replaces the platform's directory services and the bindery lookup of its NetWare services
// with lookups on the directory server of p.config.ldap (which must be enabled).
void UseDirectoryServer(Platform& p);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_LDAP_DIRECTORY_H_
