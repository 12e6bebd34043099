// The workstation's DOS file operations on the host (MakeHostFileSystem), and the host-level
// pieces they are made of, which the NetWare services share.
//
// How the DOS behaviour is kept:
// - Handles are small integers from kFirstHandle up, kMaxHandles at once (EMFILE beyond).
// - Sharing modes hold between processes and between handles of one process: every open
//   takes open-file-description locks on share-mode marker bytes far beyond any real file
//   size (kShareMarkerBase + kMarker...). An opener takes a read lock on the marker of each
//   access it has (read, write) and of each access it denies others (read, write), then checks
//   that nobody else holds the marker that would conflict: its own accesses against the others'
//   denials, its own denials against the others' accesses. Marker locks are all read locks, so
//   taking them never fails; the check is F_OFD_GETLK for a write lock. Two openers racing can
//   both see a conflict, never both miss one; the retry sorts out the first case. Compatibility
//   mode (shflag 0) is taken as deny-none: several workstations reading one template must not
//   lock each other out. A conflict is retried kShareRetries times, after pauses that start at
//   kShareRetryPauseMs and double (with a little jitter), then fails with EACCES. O_TRUNC is
//   applied only after the sharing check passed.
// - Read-only is enforced by the file system itself (also for a privileged process): a file
//   without write permission bits cannot be opened for writing or truncated, nor removed.
// - Text mode (O_TEXT): every LF written is stored as CR LF (the count returned is the caller's
//   bytes); reading turns CR LF back into LF (a lone CR stays). Ctrl-Z has no meaning.
//   Positions (Seek, Length) are those of the stored bytes.
// - Each handle buffers: reads fill kIoBufferSize bytes at a time; writes collect up to
//   kIoBufferSize bytes and are written when the buffer fills, on Seek, Length, Read, Close,
//   HostDescriptor. A write of kIoBufferSize bytes or more goes straight to the file. Handles
//   opened with O_APPEND write each Write in one system call (no collecting), so entries
//   appended by several processes never split. A write error of collected bytes is reported by
//   the call that writes them (the next Write, Seek, Length or Read gives -1, Close gives -1):
//   callers that must know their data is stored check Close. Commit writes them as well and
//   has the host put the file on stable storage (fsync; after creating the file, its folder
//   too, once). CloseCommitted lets go of the sharing markers first, so others wait for the
//   file only while it is written, not while it is committed.
// - Find first/next: the whole folder is read at find first, filtered and sorted by name; the
//   search is kept in a table (kMaxSearches, the least recently used one dropped beyond) and
//   named in the record's reserved bytes by an id and the position of the next entry, so a
//   copy of a record continues on its own. Find next past the last entry ends the search.
//   "." and ".." are never reported.
// - Attributes live as Samba keeps them (platform/dos_attributes.h): hidden, system, archive and
//   read-only in the extended attribute user.DOSATTRIB, read from every form Samba reads and
//   writes. A file is read-only when the attribute says so or it has no write permission bits;
//   making it read-only (or writable) sets both. Where Samba's record exists only its
//   attribute field changes, so its create time and other fields stay; where there is none the
//   text form "0x" and hex digits is written (the whole attribute byte), and a file asked to
//   have none of the four bits loses the text. A file without the attribute has none of
//   hidden, system and archive (archive is not assumed). A folder is kAttrDirectory and the
//   bits its attribute holds. A value that is neither form is an error (kEIO), never "no
//   attributes".
#ifndef ZVMIG_PLATFORM_HOST_FILE_SYSTEM_H_
#define ZVMIG_PLATFORM_HOST_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/dos_attribute_store.h"
#include "platform/dos_dates.h"
#include "platform/dos_errors.h"
#include "platform/dos_find.h"
#include "platform/dos_names.h"

namespace zvmig {

constexpr int kFirstHandle = 5;  // 0 to 4 are the standard devices under DOS
constexpr int kMaxHandles = 250;
constexpr int kShareRetries = 3;
constexpr int kShareRetryPauseMs = 50;
constexpr size_t kIoBufferSize = 8192;

// Share-mode marker bytes (see above).
constexpr off_t kShareMarkerBase = 0x7FFFFFFF00000000;
constexpr off_t kMarkerRead = 0;       // held by openers with read access
constexpr off_t kMarkerWrite = 1;      // held by openers with write access
constexpr off_t kMarkerDenyRead = 2;   // held by openers that deny reading
constexpr off_t kMarkerDenyWrite = 3;  // held by openers that deny writing

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_HOST_FILE_SYSTEM_H_
