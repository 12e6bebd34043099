// The host's own use of the directory server: the connect-and-bind check made before a command
// that would look users up, so a server that cannot be reached or refuses the bind stops the
// command rather than leaving every user out of its results.
#ifndef ZVMIG_TOOLS_ZVMIG_DIRECTORY_SERVER_H_
#define ZVMIG_TOOLS_ZVMIG_DIRECTORY_SERVER_H_

#include <string>

namespace zvmig::cli {

// With an ldap key in the configuration named by ZVMIG_CONFIG: connects and binds as
// configured. 0 when there is no ldap key or the bind succeeded (*uri then holds the URI, or
// ""); otherwise 2, after one line "zvmig: COMMAND: URI: error" on standard error.
int CheckDirectoryServer(const std::string& command, std::string* uri = nullptr);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_DIRECTORY_SERVER_H_
