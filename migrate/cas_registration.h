// Registration of a converted routing or list file with the CAS fax library under a new event
// handle taken from the new installation's FAX.SEQ.
#ifndef ZVMIG_MIGRATE_CAS_REGISTRATION_H_
#define ZVMIG_MIGRATE_CAS_REGISTRATION_H_

#include <cstdint>

namespace zvmig {

// The CAS library's open mode the library asks for.
constexpr uint16_t kCasOpenMode = 255;

// Takes a new event handle from host/tmp/CONTROL/FAX.SEQ into *handle. 0, or the negative
// status of TakeEventHandle (then *handle is not written).
int16_t AllocateEventHandle(uint16_t* handle);

// Registers the converted file dst (a server path) under a new event handle, stored in
// *handle. 0, or a negative status: the failure code of the CAS call that failed (logged with
// messages 402, 403, 405), or the status of AllocateEventHandle (logged with message 404).
int16_t RegisterEventHandle(const char* dst, uint16_t* handle);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_CAS_REGISTRATION_H_
