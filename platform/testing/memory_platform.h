// A whole platform kept in memory, for the fuzz targets and for tests that need many fresh
// installations quickly: a file system behind the FileSystem interface whose files live in a
// tree in this process, NetWare services on it, and the host's own Windows, directory and CAS
// services reading and writing their side files (profiles, the directory file, the CAS
// registry) in the same tree. Nothing here touches the disk. Not part of the shipped library.
//
// The tree stands where the host's folders would: the workstation configuration names host
// folders in it ("/c" for a drive, "/servers/SRV" for a server, whose subfolders are its
// volumes), and the working folder is a folder of the tree as well. Workstation paths are
// mapped by the path map's own form rules (ParseWorkstationPath); below the root each name is
// matched as the host map matches it (the exact name, else the smallest name equal without
// case), ".." never climbs above the root and names past the first missing one are kept as
// written. The tree has no symbolic links.
//
// The DOS behaviour the host file system gives is kept where the library can see it:
// - handles from kFirstHandle, kMaxHandles at once (EMFILE beyond); the C runtime's open flags;
//   O_TRUNC only once the sharing check has passed;
// - sharing modes between the handles of this file system (compatibility mode taken as deny
//   none); a conflict fails at once with EACCES (nothing else could end it);
// - read-only: no open for writing or truncation unless the same open created the file, no
//   removal; a folder cannot be opened (EACCES); mkdir of an existing name is EACCES;
// - text mode: each LF written is stored as CR LF (the caller's count returned), CR LF read
//   back as LF, a lone CR kept; positions are those of the stored bytes;
// - find first/next through the platform's shared find rules (dos_find.h);
// - attributes: read-only, hidden, system and archive on files and folders (read-only stops
//   nothing on a folder); folders report kAttrDirectory as well.
// Writes are never short: a full disk is what the fault-injecting layer is for; a file cannot
// grow past kMemoryFileLimit (ENOSPC), so a seek far out and a write there cannot exhaust memory.
// There is no host descriptor behind a handle (HostDescriptor answers -1); the NetWare services of
// this platform copy between the open files directly.
#ifndef ZVMIG_PLATFORM_TESTING_MEMORY_PLATFORM_H_
#define ZVMIG_PLATFORM_TESTING_MEMORY_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_find.h"
#include "platform/path_map.h"
#include "platform/platform.h"

namespace zvmig::testing {

constexpr uint64_t kMemoryFileLimit = uint64_t{64} << 20;

class MemoryFileSystem : public FileSystem {
 public:
  // cfg names folders of the tree (host paths beginning with '/'); workingFolder is the tree
  // folder relative workstation paths start from. Both folders must be made before use.
  MemoryFileSystem(WorkstationConfig cfg, std::string workingFolder);
  ~MemoryFileSystem() override;

  // Setting up and looking at the tree by host path ("/servers/SRV/SYS/X"; names exact; the
  // leading '/' may be left out).
  // MakeDirs makes every missing folder; WriteFile makes the parents too and replaces a file's
  // bytes (its attributes stay); false when a file stands where a folder must be.
  bool MakeDirs(std::string_view hostPath);
  bool WriteFile(std::string_view hostPath, std::string bytes);
  bool AppendFile(std::string_view hostPath, std::string_view bytes);
  // false when there is no such file (or it is a folder).
  bool ReadFile(std::string_view hostPath, std::string* bytes) const;
  bool Exists(std::string_view hostPath) const;
  // The text of the file's NetWare creation-date attribute, or none (empty clears it).
  bool SetCreationDateText(std::string_view hostPath, std::string text);
  bool CreationDateText(std::string_view hostPath, std::string* text) const;
  // DOS attributes as SetAttributes takes them, by host path.
  bool SetHostAttributes(std::string_view hostPath, unsigned attrib);
  // Every host path of the tree below (and not including) hostPath, files and folders, in
  // byte order; folders end in '/'.
  std::vector<std::string> List(std::string_view hostPath) const;

  // Drops every file, folder, open handle and search; the working folder and the folders
  // named by the configuration are made again, empty. Far cheaper than a new installation.
  void Clear();

  // The tree as it stands (every file, folder, byte, attribute, time and creation date; not
  // the handles open on it) becomes the starting tree that RestoreStart goes back to.
  void KeepAsStart();
  // Makes the tree the starting tree again (the empty one of Clear when none was kept) and
  // drops every handle, search, the last error and the skipped-name observer: what one run
  // did is gone for the next. What the tree still shares with the starting tree stays where it
  // is, so that going back asks for memory only where the run had removed or replaced a file.
  void RestoreStart();

  // A copy between two open handles at explicit offsets, neither handle's position moved:
  // the server-side copy of the NetWare services. *copied is what was copied. 0, EBADF when a
  // handle is not open, EACCES when it is not open for that access, ENOSPC past the file
  // limit, EIO when the source ends before count bytes.
  int CopyBetween(int srcFd, int dstFd, uint64_t srcOffset, uint64_t dstOffset, uint64_t count,
                  uint64_t* copied);
  // The facts the NetWare file information gives, by workstation path (any server form; a
  // VOLUME:dir path on the server at serverIndex when volumeOnServer is set).
  struct Facts {
    std::string name;  // the last name of the host path
    bool folder = false;
    unsigned attrib = 0;
    uint64_t size = 0;
    time_t writeTime = 0;
    std::string creationDate;  // attribute text, empty for none
  };
  bool Stat(const char* path, bool volumeOnServer, size_t serverIndex, Facts* facts);

  int Open(const char* path, int oflag, int shflag, int pmode) override;
  int Read(int fd, void* buffer, uint32_t count) override;
  int Write(int fd, const void* buffer, uint32_t count) override;
  int64_t Seek(int fd, int64_t offset, int origin) override;
  int64_t Length(int fd) override;
  int Close(int fd) override;
  // Memory is as stable as it gets here: both answer as Close and a check of the handle do.
  int Commit(int fd) override;
  int CloseCommitted(int fd) override;
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override;
  int FindNext(FindRecord* rec) override;
  int Access(const char* path, int mode) override;
  int MakeDir(const char* path) override;
  int Remove(const char* path) override;
  int SetAttributes(const char* path, unsigned attrib) override;
  int GetAttributes(const char* path, unsigned* attrib) override;
  int LastError() override { return lastError_; }
  void SetLastError(int code) override { lastError_ = code; }
  int HostDescriptor(int fd) override;
  bool HostPath(const char* path, std::string* hostPath) override;
  void SetSkippedNameObserver(SkippedNameObserver observer) override {
    skipped_ = std::move(observer);
  }

  const WorkstationConfig& config() const { return cfg_; }

 private:
  struct Node;
  struct Handle;
  struct Mapped;

  struct MapEntry;

  Node* Find(std::string_view hostPath) const;
  Node* MakeFolders(std::string_view hostPath);
  // *out is good until the next call that maps a path or changes the tree.
  int Map(const char* path, bool netware, bool unc, const Mapped** out);
  int MapForm(const PathForm& form, Mapped* out);
  int MapAsClient(const char* path, const Mapped** out);
  MapEntry* FindMapped(std::string_view path, unsigned forms, size_t hash) const;
  MapEntry* AddMapped(std::string_view path, unsigned forms, size_t hash);
  bool StillMapped(const MapEntry& e) const;
  // Every name made in a folder or removed from it goes through here: the paths mapped
  // through that folder before are mapped again when next asked for.
  void Reshaped(Node* folder);
  void ForgetMapped();
  static std::shared_ptr<Node> Copy(const Node& from);
  void Restore(Node& node, const Node& start);
  // The bytes of a file going back leave their room for the next file that grows (a run's
  // log grows to the same size in most runs); Room gives it to data when it needs more.
  void KeepRoom(const std::shared_ptr<Node>& going);
  void Room(std::string& data, size_t needed);
  Handle* Get(int fd);
  int Fail(int code) {
    lastError_ = code;
    return -1;
  }
  bool Store(Handle& h, const char* bytes, size_t n);

  WorkstationConfig cfg_;
  std::string workingFolder_;
  std::unique_ptr<Node> tree_;
  std::shared_ptr<const Node> start_;  // what RestoreStart goes back to, once kept
  Node* workingNode_ = nullptr;
  std::vector<Node*> driveNodes_;   // by position in cfg_.drives
  std::vector<Node*> serverNodes_;  // by position in cfg_.servers
  std::vector<Handle> handles_;
  FindTable finds_;
  // Reused by every call, so that mapping a path allocates nothing once they have grown.
  PathForm form_;
  std::unique_ptr<Mapped> scratchHolder_;
  Mapped& scratch_;
  // The paths mapped since the tree was last set back: a run maps the same few paths again
  // and again. An entry keeps the path's form (which depends on the path alone) and what that
  // form mapped to while no name has been made in or removed from a folder the mapping looked
  // into (shape_ counts such changes; each folder keeps the count of its last one). Entries,
  // their room and the index stay for the next run, so that a run that maps no more paths
  // than the one before asks for no memory for them.
  std::vector<std::unique_ptr<MapEntry>> mapEntries_;
  size_t mapUsed_ = 0;
  std::vector<uint32_t> mapIndex_;  // open addressing: entry number + 1, 0 for a free slot
  uint64_t shape_ = 0;
  std::string textScratch_;  // a text-mode write as stored
  std::string spareBytes_;   // empty, with the room KeepRoom kept
  int lastError_ = 0;
  time_t clock_;
  SkippedNameObserver skipped_;
};

// The NetWare services of a memory platform: connection handles and bindery lookups as the
// host's services give them (the directory file read from the tree), file information and the
// server-side copy from the memory file system.
class MemoryNetWare : public NetWare {
 public:
  MemoryNetWare(const WorkstationConfig& cfg, MemoryFileSystem* fs);

  uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) override;
  uint16_t ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                               uint8_t searchAttrib, int16_t* iterHandle,
                               uint8_t info[36]) override;
  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override;
  uint16_t GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) override;

 private:
  std::unique_ptr<NetWare> host_;  // answers what does not touch files
  MemoryFileSystem* fs_;
  size_t servers_;
  uint32_t owner_;
};

// The standard installation a memory platform is made for: drive C at /c with its Windows
// folder, server SRV at /servers/SRV with volume SYS, the working folder /cwd, the directory
// file /directory.ini and the CAS registry /cas-registry.txt, event files named "%04X.EVT".
WorkstationConfig MemoryInstallationConfig();

// A platform on a new memory file system for cfg (whose folders are made in its tree). The
// file system stays reachable through *fs while the platform lives.
std::unique_ptr<Platform> MakeMemoryPlatform(const WorkstationConfig& cfg,
                                             const std::string& workingFolder,
                                             MemoryFileSystem** fs);
// A platform on a memory file system that outlives it (fs stays the caller's): new services
// around the same tree, e.g. one per run, with the tree set back between runs (RestoreStart).
std::unique_ptr<Platform> MakeMemoryPlatformOn(MemoryFileSystem* fs);

}  // namespace zvmig::testing

#endif  // ZVMIG_PLATFORM_TESTING_MEMORY_PLATFORM_H_
