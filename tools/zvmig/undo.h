// Giving back what one attempt at a user's migration took, so that the user can be migrated
// again as if it never ran: its destination folder, its event handles (bits in FAX.SEQ and
// their CAS registrations) and the DOS attributes it changed in the old installation.
#ifndef ZVMIG_TOOLS_ZVMIG_UNDO_H_
#define ZVMIG_TOOLS_ZVMIG_UNDO_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zvmig {
class Platform;
}

namespace zvmig::cli {

// One attempt as the journal knows it (the latest start line of a user, and its end line
// when there is one).
struct Attempt {
  std::string oldName;
  std::string newName;
  uint16_t flag = 0;
  std::string newHome;
  bool ended = false;                          // an end line follows the start line
  std::vector<uint16_t> handles;               // the end line's handles (empty when cut short)
  std::map<std::string, uint16_t> attributes;  // the start line's: old file name -> attribute
};

// Where the installations are (the migration options, already checked).
struct UndoPlace {
  std::string server;
  std::string oldHome;
  std::string tmp;
};

// Undoes `attempt`: removes the user's destination folder (that folder alone), gives back
// every event handle it took — the end line's, and for an attempt cut short those whose live
// registration names a file in that folder — by clearing their bits in FAX.SEQ under the
// exclusive open an allocation uses and writing a CLEAR line for each registration, and puts
// back the recorded attributes of the old user's files. *given holds the handles given back.
// False with *error when any part could not be undone (what could be is still done).
bool UndoAttempt(Platform* platform, const UndoPlace& place, const Attempt& attempt,
                 std::vector<uint16_t>* given, std::string* error);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_UNDO_H_
