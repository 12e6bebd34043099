// The directory server settings of the workstation configuration: [directory]'s ldap keys and
// the [ldap.nds.TREE] and [ldap.bindery.SERVER] sections that say where each tree's users and
// each server's bindery users are found. No ldap key: the directory file answers every lookup.
#ifndef ZVMIG_PLATFORM_LDAP_SETTINGS_H_
#define ZVMIG_PLATFORM_LDAP_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zvmig {

struct Profile;

// [ldap.nds.XXXXXXXX]: a directory-services tree.
struct LdapTree {
  uint32_t ndsId = 0;
  std::string base;          // searched for a name without a dot, and for identifiers
  std::string userFilter;    // holds %s, where the escaped first part of a name goes
  std::string objectIdAttr;  // the entry's object identifier (decimal, or 0x hexadecimal)
  std::string mailDirAttr;   // its mail directory identifier
};

// [ldap.bindery.SERVER]: bindery lookups by name on server SERVER.
struct LdapBindery {
  std::string server;
  std::string base;
  std::string userFilter;
  std::string objectIdAttr;
};

struct LdapSettings {
  std::string uri;           // empty: no directory server
  std::string bindDn;        // empty: anonymous
  std::string passwordFile;  // absolute host path; set exactly when bindDn is
  bool startTls = false;
  std::string caFile;  // absolute host path, or empty
  int timeoutSeconds = 10;
  // The client library file loaded at the first lookup; empty: the one the build was made
  // against. Not a configuration key.
  std::string clientLibrary;
  std::vector<LdapTree> trees;
  std::vector<LdapBindery> binderies;

  bool enabled() const { return !uri.empty(); }
  const LdapTree* Tree(uint32_t ndsId) const;
  const LdapBindery* Bindery(const std::string& server) const;  // compared without case
};

// What is wrong with the settings: the section, the key (either may be empty) and a text.
struct LdapSettingsError {
  std::string section;
  std::string key;
  std::string what;
};

// Reads [directory]'s ldap keys and every [ldap.*] section of profile; relative paths are
// taken against configDir. The sections are read only when there is an ldap key (without one
// they are not looked at). False, with *error filled, on a key that is unknown, missing or
// malformed.
bool ReadLdapSettings(const Profile& profile, const std::string& configDir, LdapSettings* out,
                      LdapSettingsError* error);

// The keys of [directory] that belong to the directory server.
inline constexpr const char* kLdapDirectoryKeys[] = {"ldap",      "bind_dn", "password_file",
                                                     "start_tls", "ca_file", "timeout"};

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_LDAP_SETTINGS_H_
