/*
 * Serves profile strings, directory and string-table queries, and memory blocks to the workstation
 * program from host resources. Text answers go through two bounded copiers that never write beyond
 * the caller's size. A profile query turns the file name into a host path, loads the file afresh
 * and searches it, keeping nothing for the next call. Movable blocks live in a map from handle to
 * memory and lock count, which a mutex guards; plain blocks bypass that map.
 */
#include "platform/windows_services.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "resources/string_table.h"

namespace zvmig {

namespace {

// Copies text into out (size > 0): at most size - 1 characters, terminated; returns the count.
int CopyBounded(std::string_view text, char* out, int size) {
  // Needs size of at least 1: for 0 the subtraction would give -1, which becomes a huge unsigned
  // bound.
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

// A list of names, each zero-terminated, closed by a second zero; cut to fit as Windows cuts.
int CopyNameList(const std::vector<std::string>& names, char* out, int size) {
  // One byte cannot hold two closing zeros, so it gets a single one. The caller must already have
  // ruled out size 0.
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  const size_t room = static_cast<size_t>(size) - 2;  // characters before the two zeros
  size_t pos = 0;
  for (const auto& name : names) {
    // Runs one step past the last character to store the name's own zero. With x and Y and size 5,
    // room is 3: x, zero and Y are stored, then Y's zero finds pos at room, and the two closing
    // zeros fill the last bytes.
    for (size_t i = 0; i <= name.size(); ++i) {
      if (pos == room) {
        out[pos] = '\0';
        out[pos + 1] = '\0';
        return static_cast<int>(room);
      }
      out[pos++] = i < name.size() ? name[i] : '\0';
    }
  }
  out[pos] = '\0';
  return static_cast<int>(pos);
}

// Keeps the order of the file and the spelling met first: x, Y, X gives x, Y.
void AddNameOnce(std::vector<std::string>* names, const std::string& name) {
  for (const auto& n : *names) {
    if (ProfileNamesEqual(n, name)) return;
  }
  names->push_back(name);
}

}  // namespace

HostWindowsServices::HostWindowsServices(std::string windowsDir, FileSystem* fs,
                                         HostFileReader read)
    : windowsDir_(std::move(windowsDir)), fs_(fs), read_(std::move(read)) {}

HostWindowsServices::~HostWindowsServices() {
  // Blocks still locked are freed as well, so pointers from GlobalLock must not be used after
  // this.
  for (auto& [handle, block] : blocks_) std::free(block.memory);
}

bool HostWindowsServices::ProfileHostPath(const char* file, std::string* hostPath) const {
  if (fs_ == nullptr || file == nullptr) return false;
  std::string path = file;
  if (path.find_first_of("/\\:") == std::string::npos) {
    std::string dir = windowsDir_;
    // Adds the separator only where it is lacking; an empty directory leaves the bare name.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    path = dir + path;
  }
  return fs_->HostPath(path.c_str(), hostPath);
}

int HostWindowsServices::GetPrivateProfileString(const char* section, const char* key,
                                                 const char* def, char* out, int size,
                                                 const char* file) {
  if (out == nullptr || size <= 0) return 0;
  Profile profile;
  std::string hostPath;
  bool loaded = ProfileHostPath(file, &hostPath) &&
                LoadProfile(hostPath, &profile, ProfileComments::kWholeLineComments, read_);

  if (section == nullptr || key == nullptr) {
    std::vector<std::string> names;
    // A null section wins over whatever key says. When the file or section is missing the list
    // stays empty, and def is not consulted.
    if (loaded && section == nullptr) {
      for (const auto& s : profile.sections) AddNameOnce(&names, s.name);
    } else if (loaded) {
      if (const ProfileSection* s = profile.FirstSection(section)) {
        for (const auto& e : s->entries) AddNameOnce(&names, e.key);
      }
    }
    return CopyNameList(names, out, size);
  }

  // Points into profile, so the text must be copied out before profile goes out of scope.
  const std::string* value = loaded ? profile.FirstSectionValue(section, key) : nullptr;
  if (value != nullptr) return CopyBounded(*value, out, size);
  std::string_view fallback = def == nullptr ? "" : def;
  // Only the default loses its trailing blanks here; a value found in the file is copied as the
  // profile holds it.
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) {
    fallback.remove_suffix(1);
  }
  return CopyBounded(fallback, out, size);
}

int HostWindowsServices::GetWindowsDirectory(char* out, int size) {
  const int len = static_cast<int>(windowsDir_.size());
  // Success returns the length without the zero, failure the size needed with it. A directory of
  // 10 characters gives 11 for size 10, and 10 for size 11.
  if (out == nullptr || size <= len) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return len + 1;
  }
  return CopyBounded(windowsDir_, out, size);
}

int HostWindowsServices::LoadString(unsigned id, char* out, int size) {
  if (out == nullptr || size <= 0) return 0;
  const char* text = StringTableText(id);
  return CopyBounded(text == nullptr ? "" : text, out, size);
}

uint32_t HostWindowsServices::GlobalAlloc(unsigned flags, uint32_t bytes) {
  // A block of no bytes still gets its own address, so it can be locked like any other.
  void* memory = (flags & kGMEM_ZEROINIT) != 0 ? std::calloc(bytes == 0 ? 1 : bytes, 1)
                                               : std::malloc(bytes == 0 ? 1 : bytes);
  // Zero is the failure answer, which is why the loop below never hands it out as a handle.
  if (memory == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t handle;
  // Handles rise by 4 from 0x10. After the counter wraps, old blocks may still hold low numbers,
  // so numbers in use are passed over.
  do {
    handle = nextHandle_;
    nextHandle_ += 4;
    if (nextHandle_ == 0) nextHandle_ = 0x10;  // after a thousand million blocks
  } while (blocks_.count(handle) != 0);
  blocks_[handle] = Block{memory, bytes, 0};
  return handle;
}

void* HostWindowsServices::GlobalLock(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return nullptr;
  ++it->second.locks;
  return it->second.memory;
}

bool HostWindowsServices::GlobalUnlock(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end() || it->second.locks == 0) return false;
  // Two locks answer true, then false. False alone does not tell the last unlock from an unknown
  // or unlocked handle.
  return --it->second.locks != 0;
}

uint32_t HostWindowsServices::GlobalFree(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = blocks_.find(handle);
  if (it == blocks_.end()) return handle;
  std::free(it->second.memory);
  blocks_.erase(it);
  return 0;
}

void* HostWindowsServices::Allocate(size_t bytes) {
  // Asking for at least one byte makes a null result mean failure only. The block is not recorded,
  // so the destructor will not free it; the caller must pass it to Release.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void HostWindowsServices::Release(void* block) {
  std::free(block);
}

std::unique_ptr<WindowsServices> MakeWindowsServices(const WorkstationConfig& cfg, FileSystem* fs) {
  return std::make_unique<HostWindowsServices>(cfg.windowsDir, fs);
}

}  // namespace zvmig
