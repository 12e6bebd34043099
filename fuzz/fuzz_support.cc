#include "fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/library_state.h"
#include "common/load_state.h"
#include "lib/library_startup.h"
#include "platform/platform.h"

// Every allocation and every free records its call stack, 30 frames deep by default; the
// unwinding and the stack store took a sixth of the list target's time. Ten frames still show
// the allocating function of the project and its callers (the standard library's allocation
// frames take a few); the stack of the faulting access itself is always whole. ASAN_OPTIONS
// overrides this (malloc_context_size=30 for the full stacks).
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=10";
}

namespace zvmig::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr char kConfig[] =
    "[workstation]\n"
    "windows_dir = C:\\WINDOWS\n"
    "path_forms = netware unc\n"
    "default_server = SRV\n"
    "\n[drives]\nC = c\n"
    "\n[servers]\nSRV = servers/SRV\n"
    "\n[directory]\nfile = directory.ini\n"
    "\n[cas]\nregistry = cas-registry.txt\nevent_file = %04X.EVT\n";

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Removes a tree the library may have left read-only.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

}  // namespace

int Initialize(const std::function<std::vector<std::string>()>& seeds) {
  if (const char* dir = getenv("ZVMIG_FUZZ_SEEDS"); dir != nullptr && *dir != '\0') {
    std::vector<std::string> all = seeds();
    fs::create_directories(dir);
    for (size_t i = 0; i < all.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "seed-%03zu", i);
      WriteFile(std::string(dir) + "/" + name, all[i]);
    }
    std::printf("%zu seeds written to %s\n", all.size(), dir);
    std::fflush(stdout);
    _exit(0);
  }
  return 0;
}

MemoryInstallation& MemoryInstallation::Get() {
  static MemoryInstallation installation;
  return installation;
}

MemoryInstallation::MemoryInstallation()
    : tree_(
          std::make_unique<testing::MemoryFileSystem>(testing::MemoryInstallationConfig(), "/cwd")),
      files_(tree_.get()) {
  MakeDirs("c/WINDOWS");
  MakeDirs("servers/SRV/SYS");
  Write("directory.ini", "");
  files_->KeepAsStart();
}

void MemoryInstallation::SetStart(const std::function<void()>& build) {
  if (startSet_) return;
  startSet_ = true;
  files_->RestoreStart();
  build();
  files_->KeepAsStart();
}

void MemoryInstallation::Unload() {
  // Nothing asks for the platform between inputs; the next input installs its own.
  InstallPlatform(nullptr);
  // What the input changed in the tree is given back within the input, as the rest.
  files_->RestoreStart();
  // The next load resets them anyway; done here, what the input's run kept in them is given
  // back within the input as well.
  ResetLoadStates();
}

// The tree's host paths are relative to its root; a leading '/' adds nothing to them.
void MemoryInstallation::Write(std::string_view relative, const std::string& bytes) const {
  if (!files_->WriteFile(relative, bytes))
    throw std::runtime_error("cannot write " + std::string(relative));
}

void MemoryInstallation::MakeDirs(std::string_view relative) const {
  if (!files_->MakeDirs(relative)) throw std::runtime_error("cannot make " + std::string(relative));
}

std::string MemoryInstallation::Read(std::string_view relative) const {
  std::string bytes;
  files_->ReadFile(relative, &bytes);
  return bytes;
}

void MemoryInstallation::SetCreationDate(std::string_view relative, const std::string& text) const {
  files_->SetCreationDateText(relative, text);
}

MemoryInstallation::Input MemoryInstallation::FreshLoad(const std::string& directoryIni) {
  Load(directoryIni);
  return Input(this);
}

void MemoryInstallation::Load(const std::string& directoryIni) {
  if (!directoryIni.empty()) Write("directory.ini", directoryIni);
  StartLibraryOn(testing::MakeMemoryPlatformOn(files_), 1);
}

FuzzInstallation& FuzzInstallation::Get() {
  static FuzzInstallation installation;
  return installation;
}

FuzzInstallation::FuzzInstallation() {
  std::string tmpl = (fs::temp_directory_path() / "zvmig-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  MakeDirs("cwd");
  // Relative workstation paths are taken against the working folder: keep them inside.
  if (chdir(Host("cwd").c_str()) != 0) throw std::runtime_error("chdir failed");
  FreshLoad();
}

FuzzInstallation::~FuzzInstallation() {
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(), ec);
  RemoveTree(root_);
}

void FuzzInstallation::Write(const std::string& relative, const std::string& bytes) const {
  WriteFile(Host(relative), bytes);
}

void FuzzInstallation::MakeDirs(const std::string& relative) const {
  fs::create_directories(Host(relative));
}

std::string FuzzInstallation::Read(const std::string& relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void FuzzInstallation::FreshLoad(const std::string& directoryIni) {
  RemoveTree(Host("servers"));
  RemoveTree(Host("c"));
  RemoveTree(Host("cas-registry.txt"));
  // The working folder itself stays: it is the process's current directory.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Host("cwd"), ec)) RemoveTree(e.path().string());
  MakeDirs("c/WINDOWS");
  MakeDirs("servers/SRV/SYS");
  Write("workstation.ini", kConfig);
  Write("directory.ini", directoryIni);
  setenv("ZVMIG_CONFIG", Host("workstation.ini").c_str(), 1);
  StartLibrary(1);
}

uint8_t InputPieces::Byte() {
  return at_ < size_ ? data_[at_++] : 0;
}

uint16_t InputPieces::Word() {
  uint16_t low = Byte();
  uint16_t high = Byte();
  return static_cast<uint16_t>(low | high << 8);
}

bool InputPieces::Piece(std::string* bytes) {
  bytes->clear();
  if (empty()) return false;
  size_t length = Word();
  size_t n = std::min(length, size_ - std::min(at_, size_));
  bytes->assign(reinterpret_cast<const char*>(data_ + at_), n);
  at_ += n;
  return true;
}

std::string InputPieces::Text() {
  std::string bytes;
  Piece(&bytes);
  return bytes.substr(0, bytes.find('\0'));
}

std::string InputPieces::Rest() {
  std::string bytes;
  if (at_ < size_) bytes.assign(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
  at_ = size_;
  return bytes;
}

std::string PieceBytes(const std::string& bytes) {
  return WordOf(static_cast<uint16_t>(bytes.size())) + bytes;
}

std::string ByteOf(unsigned value) {
  return std::string(1, static_cast<char>(value & 0xFF));
}

std::string WordOf(uint16_t value) {
  return ByteOf(value) + ByteOf(value >> 8);
}

testing::FaultyPlatform ArmFaults(uint8_t fsByte, uint8_t memByte) {
  testing::FaultyPlatform faults = testing::InstallFaults();
  if (fsByte != 0) {
    constexpr testing::Fault kFaults[] = {
        testing::Fault::kENOSPC, testing::Fault::kEACCES,    testing::Fault::kEMFILE,
        testing::Fault::kENOENT, testing::Fault::kShortRead, testing::Fault::kShortWrite,
    };
    unsigned k = fsByte - 1u;
    testing::Fault fault = kFaults[k % 6];
    int nth = static_cast<int>(k / 6) + 1;
    std::optional<testing::FsOp> op;
    if (fault == testing::Fault::kShortRead) op = testing::FsOp::kRead;
    if (fault == testing::Fault::kShortWrite) op = testing::FsOp::kWrite;
    faults.fs->Arm(testing::FsFault(fault, nth, op));
  }
  if (memByte != 0) faults.windows->FailNth(memByte);
  return faults;
}

testing::FaultyPlatform ArmFaults(InputPieces* in) {
  uint8_t fsByte = in->Byte();
  uint8_t memByte = in->Byte();
  return ArmFaults(fsByte, memByte);
}

void MakeUserMigrationFolders() {
  MemoryInstallation& inst = MemoryInstallation::Get();
  inst.MakeDirs(kOldUserHost);
  inst.MakeDirs(kNewUserHost);
  inst.MakeDirs("servers/SRV/SYS/TMP/CONTROL");
}

void SetUpUserMigration() {
  MakeUserMigrationFolders();
  LibraryState& st = State();
  st.host = "SRV";
  st.oldHome = "SYS:OLD";
  st.tmp = "SYS:TMP";
  st.newHome = "SYS:NEW";
  st.casValue = 7;
  st.newUserDir.Assign("/JDOE");
  Sys().netware->GetConnectionID("SRV", 0, &st.hostConn);
}

}  // namespace zvmig::fuzz
