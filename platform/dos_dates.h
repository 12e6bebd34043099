// Host times as DOS dates and times.
#ifndef ZVMIG_PLATFORM_DOS_DATES_H_
#define ZVMIG_PLATFORM_DOS_DATES_H_

#include <cstdint>
#include <ctime>

namespace zvmig {

// A host time as the 16-bit DOS date and time (local time; clamped to 1980-2107).
uint16_t DosDate(time_t t);
uint16_t DosTime(time_t t);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DOS_DATES_H_
