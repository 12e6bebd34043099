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
class FileSystem;
struct Platform;
}  // namespace zvmig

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
  // The start line's `unregistered`: the handles in use in FAX.SEQ without a registration when
  // the attempt's run began (hasUnregistered: the line says); for an attempt without its end,
  // also the handles named by other users' end lines after its start line.
  bool hasUnregistered = false;
  std::vector<uint16_t> unregistered;
};

// Where the installations are (the migration options, already checked).
struct UndoPlace {
  std::string server;
  std::string oldHome;
  std::string tmp;
};

// Undoes `attempt`: removes the user's destination folder (that folder alone: a link in it is
// removed as a link, never followed, and a folder in its place that is a link is refused),
// gives back every event handle it took — the end line's, and every handle whose live
// registration names a file in that folder (how the handles of an attempt cut short are
// found) — by first writing a CLEAR line for each live registration and then clearing their
// bits in FAX.SEQ under the exclusive open an allocation uses, and puts back the recorded
// attributes of the old user's files. An end-line handle now registered for a file elsewhere
// (given back before and taken since) is kept and named in *error. A bit set in FAX.SEQ with
// no registration at all cannot be told to be this attempt's and is kept (see
// HandlesWithoutRegistration) — except for an attempt cut short whose start line lists the
// handles in use without registration when its run began: a handle in use without
// registration now that is not in that list was taken by an attempt cut short between taking
// it and registering it, and is given back. So the caller makes sure that no allocation is in
// flight meanwhile (no user's migration runs on the installation). *given holds the handles
// given back, in ascending order. False with *error when any part could not be undone (what
// could be is still done).
bool UndoAttempt(Platform* platform, const UndoPlace& place, const Attempt& attempt,
                 std::vector<uint16_t>* given, std::string* error);

// The event handles set in FAX.SEQ that have no live registration: taken by a load that died
// before registering them, or in use by the installation itself. Nothing tells whose they are,
// so they are reported and never cleared. A missing FAX.SEQ has none.
bool HandlesWithoutRegistration(Platform* platform, const UndoPlace& place,
                                std::vector<uint16_t>* handles, std::string* error);

// The host path of a workstation path, in the NetWare form or else the UNC form.
bool HostPathOf(FileSystem* fs, const std::string& path, std::string* host);

// A registered path names something inside the workstation folder dir (compared without case
// and in either form, or by where both lie on the host).
bool RegistrationWithin(FileSystem* fs, const std::string& registered, const std::string& dir);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_UNDO_H_
