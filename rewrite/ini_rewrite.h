// INI client files: copied with every path that begins with the old prefix rewritten, and the
// rule by which one old path becomes a new one (tables use it too).
#ifndef ZVMIG_REWRITE_INI_REWRITE_H_
#define ZVMIG_REWRITE_INI_REWRITE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fixed_string.h"

namespace zvmig {

// The work buffer for one rewritten line piece or path: 300 bytes, at most 299 characters.
using WorkBuffer = FixedString<300>;

// How much of the source the INI writer reads at a time (a line that holds an old path and is
// longer than that is read whole).
constexpr size_t kIniReadChunk = size_t{256} << 10;

// The replacement of piece, which begins with the old prefix (oldLength characters long):
// newPrefix followed by the rest of the piece after the old prefix. When the piece holds the
// user segment ("/USER/" if a slash follows the old prefix, "\USER\" otherwise), the
// replacement is newPrefix, the segment, the new user name (newUserDir without its "/") and the
// rest of the piece from the end of the old user name on. The old user name ends at the next
// separator of the same kind, else at the next blank, else at the end of the piece. While no
// user has been migrated in this load (new user name empty) the old user name is kept.
// Returns the replacement's length; when that exceeds the work buffer, output is left empty.
// (rewrite/path_replacement.h puts the same replacement straight where it goes.)
size_t BuildReplacementPath(WorkBuffer* output, std::string_view piece, size_t oldLength,
                            std::string_view newPrefix);

// The INI branch of RewriteClientFile: reads src (any length, zero bytes included) up to
// kIniReadChunk bytes at a time and writes it to the destination RewriteClientFile holds open, with
// the first old path of every line rewritten up to the line's carriage return. The output is
// made in place in the buffer the source is read into and written a window at a time. 0; the
// detail id of ReportFileError for an open, read or write failure; 406 when memory for the text or
// the output buffer is lacking.
int16_t RewriteIniFile(const char* src, const char* dst, const char* oldPrefix,
                       const char* newPrefix);

// Logs that the old path of piece was kept because its replacement (needed characters) is
// longer than the room it has (room characters); shared by the INI and table writers.
void LogPathKept(std::string_view piece, size_t needed, size_t room);

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_INI_REWRITE_H_
