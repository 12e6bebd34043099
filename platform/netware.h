// The NetWare client services on the host (MakeNetWare): connection handles from [servers],
// file information from the host file, the server-side copy on copy_file_range(2), and bindery
// lookups in the directory file.
#ifndef ZVMIG_PLATFORM_NETWARE_H_
#define ZVMIG_PLATFORM_NETWARE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/profile.h"

namespace zvmig {

// Completion codes (our own values; callers only tell zero from nonzero and log the code).
constexpr uint16_t kNwSuccess = 0;
constexpr uint16_t kNwUnknownServer = 0x880F;   // no such server in [servers]
constexpr uint16_t kNwBadConnection = 0x8801;   // connection handle names no server
constexpr uint16_t kNwBadHandle = 0x8836;       // a file handle with no open file behind it
constexpr uint16_t kNwNoSuchFile = 0x89FF;      // the path names no file or folder
constexpr uint16_t kNwCopyFailed = 0x8901;      // a write of the copy failed
constexpr uint16_t kNwCopyReadFailed = 0x8902;  // the source failed a read, or is not the
                                                // file it was: shorter, or changed meanwhile
constexpr uint16_t kNwNoSuchObject = 0x89FC;    // no such object in the bindery

// The 36-byte file information record ScanFileInformation fills. Numbers little-endian.
namespace file_info {
constexpr size_t kNameOffset = 0;           // 14 bytes: upper-case name, zero padded (empty
constexpr size_t kNameSize = 14;            // when the host name does not fit in 13)
constexpr size_t kAttribOffset = 14;        // 1 byte: DOS attributes
constexpr size_t kExtAttribOffset = 15;     // 1 byte: extended attributes, always 0
constexpr size_t kSizeOffset = 16;          // 32-bit size (0xFFFFFFFF for larger files)
constexpr size_t kCreationDateOffset = 20;  // 16-bit: user.netware.creation_date, or 0
constexpr size_t kAccessDateOffset = 22;    // 16-bit DOS date of the last access
constexpr size_t kUpdateDateOffset = 24;    // 16-bit DOS date of the last write
constexpr size_t kUpdateTimeOffset = 26;    // 16-bit DOS time of the last write
constexpr size_t kOwnerOffset = 28;         // 32-bit: the host owner's user id
constexpr size_t kArchiveDateOffset = 32;   // 16-bit, always 0
constexpr size_t kArchiveTimeOffset = 34;   // 16-bit, always 0
constexpr size_t kRecordSize = 36;
}  // namespace file_info

constexpr const char* kCreationDateXattr = "user.netware.creation_date";

// Size of the buffer of the read/write loop the copy falls back on.
constexpr size_t kCopyFallbackBufferSize = 64 * 1024;

// How ScanFileInformation and FileServerFileCopy behave, beyond the interface's contract:
// - ScanFileInformation takes a path without a server (VOLUME:dir) as one on the connection's
//   server; other forms are mapped as written, whatever path_forms says (the NetWare services
//   speak to the server, not through the client's redirection). A folder is found only when
//   searchAttrib has the directory bit. *iterHandle is set to 0 on success.
// - The creation date text is decimal or "0x" hexadecimal; text that is not a number that fits
//   16 bits counts as absent (0).
// - FileServerFileCopy reaches the open files through FileSystem::HostDescriptor, which stores
//   what the handles had collected; it copies with explicit offsets, so neither handle's
//   position moves. The work is CopyHostRange's (below); on failure the file system's last
//   error is the DOS code of the failing side.
// - GetObjectID finds users only (type 0x0100): key name (compared without case) of section
//   [bindery.SERVER] of the directory file, value decimal or "0x" hexadecimal.

// What CopyHostRange did: the completion code, the DOS error code of the failure (0 on
// success) and the bytes of the range done before it.
struct CopyResult {
  uint16_t status = kNwCopyFailed;
  int error = 0;
  uint64_t copied = 0;
};

// Copies count bytes of host descriptor in from inStart to out at outStart, descriptors'
// positions untouched:
// - Only the source's data moves: its holes (SEEK_DATA/SEEK_HOLE) stay holes where the
//   destination had no bytes yet, and become zeros over bytes it had; a range ending in a hole
//   gives the destination its length all the same.
// - Data goes by copy_file_range (when kernelCopy), and by a read/write loop where the kernel
//   refuses or fails, so that a failure is put on the side it happened on.
// - The source must hold the whole range when the copy starts and be the same file when it
//   ends (its length and modification time unchanged): a source that is shorter, that ends
//   early while it is read or that was changed meanwhile is kNwCopyReadFailed (EIO when no read
//   failed), as is a read error. A failing write is kNwCopyFailed with its error: ENOSPC (28)
//   only for a write the file system refused for space (ENOSPC, EDQUOT, EFBIG, a write that
//   stored nothing).
CopyResult CopyHostRange(int in, int out, uint64_t inStart, uint64_t outStart, uint64_t count,
                         bool kernelCopy = true);

// As MakeNetWare of platform.h, with the directory file read by read (empty: from the host).
std::unique_ptr<NetWare> MakeNetWare(const WorkstationConfig& cfg, FileSystem* fs,
                                     HostFileReader read);

// What a file information record tells of one file or folder, however it is kept.
struct FileFacts {
  std::string name;  // as kept; upper-cased into the record, left empty when 14 bytes or more
  unsigned attrib = 0;
  uint64_t size = 0;
  uint16_t creationDate = 0;
  time_t accessTime = 0;
  time_t writeTime = 0;
  uint32_t owner = 0;
};
// Fills the 36-byte record from facts (every other byte zero).
void FillFileInformation(const FileFacts& facts, uint8_t info[file_info::kRecordSize]);
// The creation date an attribute's text gives: decimal or "0x" hexadecimal that fits 16 bits
// (blanks and a terminator around it allowed), 0 for any other text.
uint16_t ParseCreationDate(std::string_view text);
// True for VOLUME:dir, a path with no server in front (nor a drive letter, nor the UNC form):
// ScanFileInformation takes it as one on the connection's server.
bool IsVolumeOnlyPath(std::string_view path);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_NETWARE_H_
