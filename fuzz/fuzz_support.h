// Shared by the fuzz targets: an installation (drive C with its Windows folder, server SRV with
// volume SYS, directory and CAS files), a fresh library load on it for every input, the input
// split into pieces, and faults armed from the input's first bytes.
//
// The targets that read and write the installation's files keep it in memory
// (MemoryInstallation: the memory platform of platform/testing/memory_platform.h), so an input
// never touches the disk and a fresh load costs no system call. The path target, which checks
// where mapped paths land among real symbolic links, and the profile target, which drives the
// host's profile readers, keep a temporary installation on disk (FuzzInstallation).
//
// A target's LLVMFuzzerInitialize calls Initialize with its seed builder: when the environment
// variable ZVMIG_FUZZ_SEEDS names a folder, the seeds are written there (one file each) and the
// program ends, so seed corpora are made from code at CI time rather than kept as blobs.
//
// The working folder moves into the disk installation when it is made (relative workstation
// paths must land there), so give the program, its corpus folders and -artifact_prefix as
// absolute paths.
#ifndef ZVMIG_FUZZ_FUZZ_SUPPORT_H_
#define ZVMIG_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/install_log.h"
#include "platform/testing/memory_platform.h"
#include "tests/support/fault_injection.h"

namespace zvmig::fuzz {

// Writes the seeds and exits when ZVMIG_FUZZ_SEEDS is set; otherwise returns 0 (each kind of
// installation is made when first asked for).
int Initialize(const std::function<std::vector<std::string>()>& seeds);

// The process's installation in memory. Paths given are relative to the tree's root, as for
// the disk installation ("servers/SRV/SYS/OLD/X").
class MemoryInstallation {
 public:
  static MemoryInstallation& Get();

  // Creates parent folders as needed.
  void Write(std::string_view relative, const std::string& bytes) const;
  void MakeDirs(std::string_view relative) const;
  std::string Read(std::string_view relative) const;
  // The NetWare creation-date attribute's text of a file.
  void SetCreationDate(std::string_view relative, const std::string& text) const;

  // One input is one call of an entry point: as under an entry point, its log entries share
  // one open of the log (a LogSession) for as long as the input runs.
  //
  // Drops the input's platform (its files, handles and service layers) when the input is
  // done, so that an input gives back within itself what it took: libFuzzer runs an input a
  // second time, looking for a leak, whenever it kept more blocks than it gave back.
  class [[nodiscard]] Input {
   public:
    explicit Input(MemoryInstallation* inst) : inst_(inst) { log_.emplace(); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
      log_.reset();  // closes the log through the platform, which must still be there
      inst_->Unload();
    }

   private:
    MemoryInstallation* inst_;
    std::optional<LogSession> log_;
  };

  // A new memory platform on the starting tree (the drive, the server and the working folder
  // empty, and what SetStart added), the directory file holding directoryIni, installed by
  // library start-up: a fresh load for one input, which lasts as long as the answer. When it
  // ends the tree is set back to the starting tree, so every input starts from the same one.
  Input FreshLoad(const std::string& directoryIni = "");

  // Adds what build writes (through Write, MakeDirs, ...) to the starting tree of every input;
  // build runs on the first call only. Call it outside an input, before FreshLoad: the files a
  // target needs in every input are then made once, not once per input.
  void SetStart(const std::function<void()>& build);

  testing::MemoryFileSystem& files() const { return *files_; }

 private:
  MemoryInstallation();
  void Load(const std::string& directoryIni);
  void Unload();

  // The tree lives as long as the process; each input's platform is a view of it.
  std::unique_ptr<testing::MemoryFileSystem> tree_;
  testing::MemoryFileSystem* files_ = nullptr;
  bool startSet_ = false;
};

// The process's installation on disk, removed when the process ends normally.
class FuzzInstallation {
 public:
  static FuzzInstallation& Get();

  // Host path of a file relative to the installation's root.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  // Creates parent folders as needed.
  void Write(const std::string& relative, const std::string& bytes) const;
  void MakeDirs(const std::string& relative) const;
  std::string Read(const std::string& relative) const;

  // Empties the drive, the server, the working folder and the CAS registry, writes the default
  // configuration and directory.ini (or the given one), sets ZVMIG_CONFIG and runs library
  // start-up: a fresh load for one input.
  void FreshLoad(const std::string& directoryIni = "");

  const std::string& root() const { return root_; }

 private:
  FuzzInstallation();
  ~FuzzInstallation();

  std::string root_;
};

// The input cut into pieces: a piece is a 16-bit little-endian length and that many bytes (or
// what is left). Past the end every call answers empty values.
class InputPieces {
 public:
  InputPieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  uint8_t Byte();
  uint16_t Word();
  // false when nothing is left (no piece at all); *bytes may be empty otherwise.
  bool Piece(std::string* bytes);
  // A piece as text (up to its first zero byte); "" when nothing is left.
  std::string Text();
  std::string Rest();

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Seed encoding of the same scheme.
std::string PieceBytes(const std::string& bytes);
std::string ByteOf(unsigned value);
std::string WordOf(uint16_t value);

// Wraps the freshly loaded platform in the fault-injecting services and arms what the two
// control bytes choose: fsByte 0 no file fault, otherwise one of the six faults on call number
// 1-43 (short reads on reads, short writes on writes, the rest on any call); memByte 0 no
// memory fault, otherwise the memByte-th memory request fails.
testing::FaultyPlatform ArmFaults(uint8_t fsByte, uint8_t memByte);
// Reads the two control bytes from the input and arms them.
testing::FaultyPlatform ArmFaults(InputPieces* in);
// The two control bytes of a seed that arms nothing.
inline std::string NoFaults() {
  return std::string(2, '\0');
}

// Sets the host strings of a ZVMIGRATEUSERSTUFF call: user JOE of SRV/SYS:OLD migrated to JDOE,
// built in SYS:TMP for the home SYS:NEW, and makes the user's old and new folders and the
// new installation's CONTROL folder.
void SetUpUserMigration();
// The folders alone (SetUpUserMigration makes them too), for a starting tree (SetStart).
void MakeUserMigrationFolders();
constexpr const char* kOldUserDir = "SRV/SYS:OLD/USER/JOE";
constexpr const char* kNewUserDir = "SRV/SYS:TMP/USER/JDOE";
constexpr const char* kOldUserHost = "servers/SRV/SYS/OLD/USER/JOE";
constexpr const char* kNewUserHost = "servers/SRV/SYS/TMP/USER/JDOE";

}  // namespace zvmig::fuzz

#endif  // ZVMIG_FUZZ_FUZZ_SUPPORT_H_
