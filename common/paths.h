// Path helpers and the server-side copy through which every migrated file that is not rewritten
// goes. Paths are at most 127 characters (128-byte buffers); a built path that would be longer
// is refused with a log line and a failure status, never cut.
#ifndef ZVMIG_COMMON_PATHS_H_
#define ZVMIG_COMMON_PATHS_H_

#include <cstdint>
#include <string_view>

#include "common/fixed_string.h"

namespace zvmig {

constexpr size_t kCopyHeadSize = 4200;  // mode 'r' hands back this much of the source

// Every backslash becomes a forward slash, in place.
void ToForwardSlashes(char* path);
// Where the volume part of path begins (SRV/SYS:FAX/A -> SYS:FAX/A), or path itself.
const char* VolumePart(const char* path);
char* VolumePart(char* path);
// path qualified with server ("%s/%s") unless it names a drive or a server already.
// False when the result does not fit (out unchanged).
[[nodiscard]] bool ServerPath(const char* server, const char* path, PathBuffer* out);
// srcPath moved to base, keeping what follows the source's first directory after the volume.
// False (and a log line) when the result does not fit.
// A result over 127 characters is not cut: out is left unchanged, the log gets
// "Path too long (more than 127 characters): " and the whole path it would have been.
[[nodiscard]] bool DestPath(PathBuffer* out, const char* srcPath, const char* base);
// Puts name in place of everything after the last "/" of path. False when path has no "/" or
// the result would not fit (path unchanged).
[[nodiscard]] bool ReplaceFileName(PathBuffer* path, std::string_view name);
// Replaces the last component of dir by userDir ("/NAME"). 0, or the log writer's result after
// "wrong dst dir: %s".
// A result over 127 characters leaves dir unchanged, logs the "Path too long ..." line as
// DestPath does, and returns that log writer's result (-2, or -1 without a log): a failure.
[[nodiscard]] int SetUserDir(PathBuffer* dir, const char* userDir);
// Creates one directory level; 0 (also when it exists) or 410 after message 410.
// When dir qualified with the server would exceed 127 characters nothing is created: message
// 410 is logged with the code 36 (name too long) and the whole qualified path, and 410 returned.
// *made, when given, tells whether this call created it (so it is empty but for what the
// caller puts there).
int16_t MakeDestDir(const char* dir, bool* made = nullptr);
// Copies src to dst on the server. mode 'x' plain, 'r' also hands back the first 4200 bytes of
// the source in buffer, 'u' then overwrites dst with buffer (as long as the source). Returns 0,
// -9 when the continue flag is clear, or the detail id of the failure report. A failure after
// the destination was opened removes the destination; a source or destination that cannot be
// opened leaves every existing file in place. A source over 4 GiB - 1 (beyond the copy's 32-bit
// lengths) is refused as a read failure with the code 27 (EFBIG) rather than copied short.
// A short copy is put down to its cause: a source that is shorter than when it was opened, or
// changed while it was copied, is a read failure of the source (code 5 unless a read failed
// with its own); a write the file system refused for space is "no free space" and stops the
// migration; a destination that came out shorter than a copy reported whole is a write failure
// with the code 5, which does not.
// bufferSize is what buffer holds: in mode 'u' a source that has grown past it since the caller
// read it (another workstation wrote it meanwhile) is refused with a log line and -1 before
// anything is copied, so the overwrite never reads past the buffer.
// headRead, when given, is set to how many bytes of the head mode 'r' put in buffer (0 when it
// put none); the rest of the buffer is left as it was.
[[nodiscard]] int16_t ServerCopy(const char* src, const char* dst, uint8_t* buffer, char mode,
                                 size_t bufferSize = kCopyHeadSize, uint32_t* headRead = nullptr);
[[nodiscard]] int16_t CopyServerFile(const char* src, const char* dst);
// Mode 'u': buffer holds the new content, bufferSize bytes at most.
[[nodiscard]] int16_t CopyServerFileWith(const char* src, const char* dst, const uint8_t* buffer,
                                         size_t bufferSize);

}  // namespace zvmig

#endif  // ZVMIG_COMMON_PATHS_H_
