// The workstation services the library was written against, rebuilt on Linux: one abstract
// interface per service family, one real implementation each, reached through one Platform
// object that start-up builds from the workstation configuration. Tests replace a member (a
// file system that fails its Nth call, say) to drive the library's failure paths.
#ifndef ZVMIG_PLATFORM_PLATFORM_H_
#define ZVMIG_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/find_record.h"
#include "platform/workstation_config.h"

namespace zvmig {

// Open flags and permissions: the Microsoft C runtime values the library passes.
constexpr int kO_RDONLY = 0x0000;
constexpr int kO_WRONLY = 0x0001;
constexpr int kO_RDWR = 0x0002;
constexpr int kO_APPEND = 0x0008;
constexpr int kO_CREAT = 0x0100;
constexpr int kO_TRUNC = 0x0200;
constexpr int kO_EXCL = 0x0400;
constexpr int kO_TEXT = 0x4000;
constexpr int kO_BINARY = 0x8000;
constexpr int kS_IWRITE = 0x0080;
constexpr int kS_IREAD = 0x0100;
// Sharing modes.
constexpr int kSH_COMPAT = 0x00;
constexpr int kSH_DENYRW = 0x10;
constexpr int kSH_DENYWR = 0x20;
constexpr int kSH_DENYRD = 0x30;
constexpr int kSH_DENYNO = 0x40;
// Seek origins.
constexpr int kSEEK_SET = 0;
constexpr int kSEEK_CUR = 1;
constexpr int kSEEK_END = 2;
// Last-error codes the library words (POSIX values).
constexpr int kENOENT = 2;
constexpr int kEBADF = 9;
constexpr int kEACCES = 13;
constexpr int kEEXIST = 17;
constexpr int kEINVAL = 22;
constexpr int kEMFILE = 24;
constexpr int kENOSPC = 28;

// Kernel and user services of the workstation: profile strings, the Windows directory, the
// string table, and every memory request of the library.
class WindowsServices {
 public:
  virtual ~WindowsServices() = default;

  // GetPrivateProfileString: copies the value of key in section of file into out (size bytes,
  // at most size - 1 characters, always terminated) and returns the count copied. Names are
  // compared without case, blanks around names and values trimmed, a value in matching double
  // quotes unquoted; lines end in CR LF, CR or LF. When the file, section or key is missing the
  // default (its trailing blanks trimmed) is copied. A file named without a folder is looked up
  // in the Windows directory.
  virtual int GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* out, int size, const char* file) = 0;
  // GetWindowsDirectory: the configured Windows directory into out; returns its length, or the
  // size needed (with its terminator) when out is too small, leaving out empty.
  virtual int GetWindowsDirectory(char* out, int size) = 0;
  // LoadString: the text of string-table id into out (at most size - 1 characters); returns
  // its length, 0 when there is no such id.
  virtual int LoadString(unsigned id, char* out, int size) = 0;

  // Movable global memory. GlobalAlloc returns a handle, 0 when the memory cannot be had;
  // flags 0x40 (GMEM_ZEROINIT) zero-fills. GlobalLock returns the block's address or null;
  // GlobalFree returns 0 on success.
  virtual uint32_t GlobalAlloc(unsigned flags, uint32_t bytes) = 0;
  virtual void* GlobalLock(uint32_t handle) = 0;
  virtual bool GlobalUnlock(uint32_t handle) = 0;
  virtual uint32_t GlobalFree(uint32_t handle) = 0;

  // Every other memory request of the library: null when the memory cannot be had.
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Release(void* block) = 0;
};
constexpr unsigned kGMEM_MOVEABLE = 0x0002;
constexpr unsigned kGMEM_ZEROINIT = 0x0040;

// The workstation's file operations, DOS style: small integer handles, open flags and sharing
// modes of the C runtime, the DOS find record, and a last-error code with POSIX values that
// every failing call leaves. Paths are workstation paths (NetWare, UNC, VOLUME:dir, drive
// letter or relative), mapped onto host folders by the configuration.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // sopen: a handle >= 0, or -1. shflag 0 means no sharing mode was asked for (open).
  virtual int Open(const char* path, int oflag, int shflag, int pmode) = 0;
  // Bytes read (0 at the end), or -1.
  virtual int Read(int fd, void* buffer, uint32_t count) = 0;
  // Bytes written, fewer on a full disk, or -1. In text mode each LF is stored as CR LF and
  // the count is that of the caller's bytes.
  virtual int Write(int fd, const void* buffer, uint32_t count) = 0;
  // New position, or -1.
  virtual int64_t Seek(int fd, int64_t offset, int origin) = 0;
  // The file's length, or -1.
  virtual int64_t Length(int fd) = 0;
  // 0, or -1.
  virtual int Close(int fd) = 0;
  // _commit: stores what the handle has collected and has the host put the file's data on
  // stable storage (and, for a file this handle created, its folder entry): 0, or -1. A caller
  // that hands out something on the strength of what it wrote commits first.
  virtual int Commit(int fd) = 0;
  // Stores what the handle has collected, lets go of the file (other openers are no longer
  // refused from here on), puts it on stable storage as Commit does and closes the handle: 0,
  // or -1, the handle being closed either way. For a caller that must know its last write is
  // stored for good before it hands out what it wrote, without keeping others out meanwhile.
  virtual int CloseCommitted(int fd) = 0;

  // 0 when an entry was found (rec describes it), otherwise the nonzero error (ENOENT when
  // nothing matches). attrib 0 finds plain files; kAttrSystem | kAttrDirectory (0x35 and the
  // like) adds system files and subdirectories; hidden entries are never found. Names are
  // reported in upper case; names that are not valid 8.3 names are passed over.
  virtual int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) = 0;
  virtual int FindNext(FindRecord* rec) = 0;

  // access: 0 when the path exists (mode 0) or allows the access asked, otherwise -1.
  virtual int Access(const char* path, int mode) = 0;
  // mkdir: 0, or -1 (EACCES when it exists, as DOS says).
  virtual int MakeDir(const char* path) = 0;
  // remove a file: 0, or -1.
  virtual int Remove(const char* path) = 0;
  // Set the DOS attributes of a path: 0, or the nonzero error.
  virtual int SetAttributes(const char* path, unsigned attrib) = 0;
  // Read the DOS attributes of a path into *attrib: 0, or the nonzero error.
  virtual int GetAttributes(const char* path, unsigned* attrib) = 0;

  virtual int LastError() = 0;
  virtual void SetLastError(int code) = 0;

  // The host's view, for the NetWare services built on this file system: the host file
  // descriptor behind a handle (-1 if none), and the host path behind a workstation path
  // (false when it maps onto nothing or leaves its mapped root). HostDescriptor first stores
  // what the handle has collected, so the descriptor's user sees every byte written. The
  // descriptor's offset need not be the handle's position: its user gives offsets (pread,
  // pwrite, copy_file_range) and leaves the handle's position alone.
  virtual int HostDescriptor(int fd) = 0;
  virtual bool HostPath(const char* path, std::string* hostPath) = 0;

  // Find first/next pass over host names that a DOS client cannot see (not valid 8.3 names,
  // or a second spelling of a name that differs only in case: reason "not a DOS name"), over
  // hidden entries (reason "hidden") and over entries that are neither regular files nor
  // folders, a FIFO, a device or a socket (reason "not a regular file"). When an observer is set it
  // is called with the host path and the reason of each one passed over that the search pattern
  // would otherwise have taken, so the caller can log what a migration leaves behind. An empty
  // function stops the calls. The default keeps no observer.
  using SkippedNameObserver = std::function<void(const std::string& hostPath, const char* reason)>;
  virtual void SetSkippedNameObserver(SkippedNameObserver observer) { (void)observer; }

  // A walk that fills folders begins (true) or ends (false); spans nest. Meanwhile the file
  // system may keep what it read of those folders for the case-blind check before a new name,
  // kept current by its own creates and removals (a host file system does; see
  // platform/confined_path.h). The default keeps nothing.
  virtual void WalkSpan(bool begins) { (void)begins; }
};

// The NetWare client services the library uses. Completion codes: 0 success, nonzero failure.
class NetWare {
 public:
  virtual ~NetWare() = default;

  // The connection handle of the named server (its 1-based position in [servers]).
  virtual uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) = 0;
  // The 36-byte file information record of path; its 16-bit word at offset 20 is the creation
  // date from the extended attribute user.netware.creation_date (0 where there is none).
  // *iterHandle is preset to -1 by the caller.
  virtual uint16_t ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                                       uint8_t searchAttrib, int16_t* iterHandle,
                                       uint8_t info[36]) = 0;
  // Server-side copy of count bytes between two open files, holes kept. Nonzero is a failure;
  // the file system's last error then says which: kEIO or a read error when the source is not
  // what it was (shorter than count, changed during the copy), kENOSPC when a write was
  // refused for space, another code for another write failure.
  virtual uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                                      uint32_t count, uint32_t* copied) = 0;
  // Bindery object lookup by name (type 0x0100, a user) on a connection.
  virtual uint16_t GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) = 0;
};
constexpr size_t kFileInfoSize = 36;
constexpr size_t kFileInfoCreationDateOffset = 20;

// Directory-services lookups. A tree is named by its 32-bit identifier.
class DirectoryServices {
 public:
  virtual ~DirectoryServices() = default;
  virtual uint16_t GetUserObjectID(uint16_t conn, uint32_t ndsId, const char* userName,
                                   uint32_t* objectId) = 0;
  virtual uint16_t GetObjectMailDirID(uint16_t conn, uint32_t ndsId, uint32_t objectId,
                                      uint32_t* mailDirId) = 0;
  virtual uint16_t GetObjectIDFromMailDirID(uint16_t conn, uint32_t ndsId, uint32_t mailDirId,
                                            uint32_t* objectId) = 0;
  // Where lookups that fail for a reason other than "not found" say why (one line a call, no
  // line end), so the caller can log it. An empty function stops the calls. The directory file
  // has nothing to add to its completion codes and keeps no observer.
  virtual void SetProblemObserver(std::function<void(const std::string& line)> observer) {
    (void)observer;
  }
};

// The product's CAS fax library, by the ordinals the library imports.
class Cas {
 public:
  virtual ~Cas() = default;
  // 133: a CAS handle (>= 0) or a negative failure code.
  virtual int16_t Open(uint16_t casValue, uint16_t mode) = 0;
  // 151: 0, or a negative failure code.
  virtual int16_t SetServer(int16_t cas, const char* server) = 0;
  // 210: 0, or a negative failure code.
  virtual int16_t SetEventHandle(uint16_t eventHandle, const char* path, int16_t cas) = 0;
  // Withdraws the registration of an event handle (the host's undo; the library never calls
  // it): 0, or a negative failure code.
  virtual int16_t ClearEventHandle(uint16_t eventHandle, int16_t cas) = 0;
  // 209: the event file's name, relative to the list's directory, or null for none. The text
  // stays valid until the next call on this object.
  virtual const char* NameEventFile(int16_t cas, uint16_t eventHandle) = 0;
  // 134.
  virtual void Close(int16_t cas) = 0;
};

struct Platform {
  WorkstationConfig config;
  std::unique_ptr<WindowsServices> windows;
  std::unique_ptr<FileSystem> fs;
  std::unique_ptr<NetWare> netware;
  std::unique_ptr<DirectoryServices> directory;
  std::unique_ptr<Cas> cas;
};

// The real implementations, each built from the configuration.
std::unique_ptr<FileSystem> MakeHostFileSystem(const WorkstationConfig& cfg);
// Profile files are named by workstation paths, which fs maps; fs must outlive the services.
std::unique_ptr<WindowsServices> MakeWindowsServices(const WorkstationConfig& cfg, FileSystem* fs);
// The NetWare services reach open files through fs, which must outlive them.
std::unique_ptr<NetWare> MakeNetWare(const WorkstationConfig& cfg, FileSystem* fs);
std::unique_ptr<DirectoryServices> MakeDirectoryServices(const WorkstationConfig& cfg);
std::unique_ptr<Cas> MakeCas(const WorkstationConfig& cfg);

// Builds the whole platform from a loaded (or not loaded) configuration.
std::unique_ptr<Platform> MakePlatform(WorkstationConfig cfg);
// Reads the configuration named by ZVMIG_CONFIG and builds the platform; a missing or bad
// configuration gives a platform on which nothing maps (the error, if any, in *error).
std::unique_ptr<Platform> MakePlatformFromEnvironment(std::string* error);

// The process's platform. InstallPlatform replaces it (start-up, tests).
Platform& Sys();
void InstallPlatform(std::unique_ptr<Platform> platform);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_PLATFORM_H_
