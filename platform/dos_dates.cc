// Host times as DOS dates and times.
#include "platform/dos_dates.h"

#include <ctime>

namespace zvmig {

namespace {
// tm_year counts from 1900, so local years outside 1980 to 2107, the span of DosDate's seven year
// bits, clamp to its first or last moment.
bool DosFields(time_t t, struct tm* out) {
  if (localtime_r(&t, out) == nullptr) return false;
  if (out->tm_year < 80) {
    *out = {};
    out->tm_year = 80;
    out->tm_mday = 1;
  } else if (out->tm_year > 207) {
    *out = {};
    out->tm_year = 207;
    out->tm_mon = 11;
    out->tm_mday = 31;
    out->tm_hour = 23;
    out->tm_min = 59;
    out->tm_sec = 58;
  }
  return true;
}
}  // namespace

uint16_t DosDate(time_t t) {
  struct tm tm;
  if (!DosFields(t, &tm)) return (0 << 9) | (1 << 5) | 1;
  return static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

uint16_t DosTime(time_t t) {
  struct tm tm;
  if (!DosFields(t, &tm)) return 0;
  // Seconds are stored in units of two, so odd ones round down: 13:45:31 packs as 13, 45 and 15,
  // giving 0x6DAF.
  return static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace zvmig
