// The event-handle allocation file FAX.SEQ (migrate/fax_seq_format.h): the lowest free handle
// is taken under an exclusive open and marked as used. A missing file is created once per
// load of the library.
#ifndef ZVMIG_MIGRATE_EVENT_HANDLE_H_
#define ZVMIG_MIGRATE_EVENT_HANDLE_H_

#include <cstdint>

namespace zvmig {

// Process-wide value of the allocation file: set at load, cleared by the first attempt to
// create a missing file, whether or not it succeeds.
struct EventHandleState {
  bool createOnce = true;
};
EventHandleState& EventHandles();

// Takes the lowest free event handle (8 to 32767) from the allocation file at path (a server
// path) and marks it as used. Returns the handle, or -1 after a failure, which it has logged.
// Several workstations may call this on the same file at once: the file is held open with
// reading and writing denied to others from the read of the bitmap until the handle's bit is
// committed to stable storage, and a missing file is created exclusively, held the same way
// until its initial bytes are committed, so only one creator writes it. A creation whose
// creator died before that (a file shorter than its 4100 bytes that nobody holds and that
// holds only the start of the initial bytes) is finished by the next allocation.
int16_t TakeEventHandle(const char* path);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_EVENT_HANDLE_H_
