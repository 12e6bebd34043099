/*
 * Registers a converted file in a fixed order: open CAS, choose the server, take a handle from
 * FAX.SEQ, set it, close. Each step runs only if the one before succeeded, and State() supplies
 * the host, the temporary home and the CAS value.
 */
#include "migrate/cas_registration.h"

#include "common/fixed_string.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "migrate/event_handle.h"
#include "platform/platform.h"

namespace zvmig {

int16_t AllocateEventHandle(uint16_t* handle) {
  const LibraryState& st = State();
  std::string path = WinFormatText("%s/%s/CONTROL/FAX.SEQ", st.host, st.tmp);
  PathBuffer seqPath;
  if (!seqPath.Assign(path)) {
    LogFailure(" Path too long: %s", path.c_str());
    return -1;
  }
  int16_t h = TakeEventHandle(seqPath.c_str());
  if (h < 0) return h;
  *handle = static_cast<uint16_t>(h);
  // Noted before the registration is tried, because the handle stays marked in FAX.SEQ even if
  // that fails.
  NoteEventHandle(*handle);
  return 0;
}

int16_t RegisterEventHandle(const char* dst, uint16_t* handle) {
  Cas& cas = *Sys().cas;
  const LibraryState& st = State();

  int16_t casHandle = cas.Open(st.casValue, kCasOpenMode);
  if (casHandle < 0) {
    LogMessage(kMsgCasOpen, -casHandle);
    return casHandle;
  }

  int16_t status = cas.SetServer(casHandle, st.host);
  if (status != 0) {
    LogMessage(kMsgCasSetServer, -status, st.host);
  } else {
    status = AllocateEventHandle(handle);
    if (status != 0) {
      // Logged as it stands, not negated: -1 shows as FFFF.
      LogMessage(kMsgCasAllocate, status);
    } else {
      status = cas.SetEventHandle(*handle, dst, casHandle);
      if (status != 0) LogMessage(kMsgCasSetEvent, -status);
    }
  }

  // Reached on success and after each failure past the open, with status still holding that
  // failure.
  cas.Close(casHandle);
  return status;
}

}  // namespace zvmig
