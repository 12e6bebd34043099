// The folders the host makes before it calls the library: as the installation program did, a
// user's destination directory (and every level above it below its volume) exists before
// ZVMIGRATEUSERSTUFF runs; the library creates only the subdirectories below it.
#ifndef ZVMIG_TOOLS_ZVMIG_HOST_FOLDERS_H_
#define ZVMIG_TOOLS_ZVMIG_HOST_FOLDERS_H_

#include <string>

#include "platform/platform.h"

namespace zvmig::cli {

// The UNC form of a NetWare-form path ("SRV/SYS:A/B" gives "\\SRV\SYS\A\B"), for a workstation
// that refuses the NetWare form; "" when the path names no volume.
std::string UncForm(const std::string& path);

// The destination directory the library uses for a user, built the way the walk builds it:
// the old user directory (oldHome/USER/oldName) with the volume and first directory of oldHome
// exchanged for tmp (what follows upper-cased), its last component replaced by newName.
std::string DestinationDir(const std::string& server, const std::string& oldHome,
                           const std::string& tmp, const std::string& oldName,
                           const std::string& newName);

// Creates dir and every level above it below its volume, each in the NetWare form and, where
// the workstation refuses that, in the UNC form. An existing level is fine (DOS answers EACCES
// for it). False with a one-line *error when dir names no volume or a level cannot be made.
[[nodiscard]] bool MakeDestination(FileSystem* fs, const std::string& dir, std::string* error);

// The same, given the host folder fs maps dir onto (its HostPath; "" when unknown): when the
// levels above it are there, that folder is made (or found) with one host call, without
// mapping each level of dir again. Any other case is left to MakeDestination, so the outcome
// and the error are those of MakeDestination.
[[nodiscard]] bool MakeDestination(FileSystem* fs, const std::string& dir, const std::string& host,
                                   std::string* error);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_HOST_FOLDERS_H_
