// The directory-services lookups on the host (MakeDirectoryServices), answered from the
// workstation configuration's directory file (directory.ini):
//
//   [nds.00000011]                      ; a tree, by its identifier in hexadecimal
//   user.ZENTRIVO.ACME = 0x00B00001     ; user name -> object identifier
//   maildir.00B00001   = 0x00C00001     ; object identifier -> mail directory identifier
//
// - A tree's section is "nds." and its identifier in 1 to 8 hexadecimal digits, of any case
//   (nds.00000011, NDS.11); a section written twice is read as one. Comments may follow a
//   value (" ; ...").
// - User names (which may hold dots) are matched without regard to case. Numbers are "0x" and
//   1 to 8 hexadecimal digits, or decimal up to 4294967295; the object identifier in a maildir
//   key is 1 to 8 hexadecimal digits, with or without "0x". The first matching entry counts.
// - The reverse lookup (mail directory -> object) searches the same maildir entries.
// - The tree identifier 0xFFFFFFFF means no directory services: every lookup in it fails
//   with kDsNoSuchEntry, whatever the file holds.
// - The connection handle is not looked at: every connection sees the same trees.
// - The file is read at each lookup, so a test may change it between calls; it is parsed
//   again only when its text differs from the last lookup's.
// Completion codes: 0, kDsNoSuchEntry when the file, the tree or the entry is missing,
// kDsBadNumber when the entry that matched holds a malformed number (for the reverse lookup:
// when nothing matched and some entry could not be read), kDsBadArgument for a null argument.
// On failure the output is left untouched.
#ifndef ZVMIG_PLATFORM_DIRECTORY_SERVICES_H_
#define ZVMIG_PLATFORM_DIRECTORY_SERVICES_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/profile.h"

namespace zvmig {

constexpr uint32_t kNoDirectoryServices = 0xFFFFFFFF;
constexpr uint16_t kDsNoSuchEntry = 0xFC;
constexpr uint16_t kDsBadNumber = 0xFD;
constexpr uint16_t kDsBadArgument = 0xFE;

class HostDirectoryServices : public DirectoryServices {
 public:
  // directoryFile: host path of the directory file (empty: every lookup finds nothing), read
  // by read (empty: from the host).
  explicit HostDirectoryServices(std::string directoryFile, HostFileReader read = {});

  uint16_t GetUserObjectID(uint16_t conn, uint32_t ndsId, const char* userName,
                           uint32_t* objectId) override;
  uint16_t GetObjectMailDirID(uint16_t conn, uint32_t ndsId, uint32_t objectId,
                              uint32_t* mailDirId) override;
  uint16_t GetObjectIDFromMailDirID(uint16_t conn, uint32_t ndsId, uint32_t mailDirId,
                                    uint32_t* objectId) override;

 private:
  // Calls each with every entry of tree ndsId, in file order, until it answers false; false
  // when the file or the tree is missing.
  bool ForEachTreeEntry(uint32_t ndsId, const std::function<bool(const ProfileEntry&)>& each);

  std::string directoryFile_;
  HostFileReader read_;
  std::mutex mu_;  // guards the parsed file
  bool parsed_ = false;
  std::string text_;  // the text profile_ was parsed from
  Profile profile_;
};

// A number of the directory file: "0x" and 1 to 8 hexadecimal digits, or decimal digits up to
// 4294967295. False (value untouched) for anything else.
bool ParseDirectoryNumber(std::string_view text, uint32_t* value);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DIRECTORY_SERVICES_H_
