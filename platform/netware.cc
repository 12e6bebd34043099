#include "platform/netware.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/coding.h"
#include "platform/host_file_system.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/profile.h"

namespace zvmig {

namespace {

// Decimal or "0x" hexadecimal text (blanks and a terminator around it allowed) as a number of
// at most max; false for anything else.
bool ParseNumber(std::string_view text, uint32_t max, uint32_t* out) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (value > max) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

class HostNetWare : public NetWare {
 public:
  HostNetWare(const WorkstationConfig& cfg, FileSystem* fs, HostFileReader read)
      : cfg_(cfg), map_(cfg_), fs_(fs), read_(std::move(read)) {}
  HostNetWare(const HostNetWare&) = delete;  // map_ refers to this object's cfg_
  HostNetWare& operator=(const HostNetWare&) = delete;

  uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) override {
    (void)mode;
    if (!cfg_.loaded || server == nullptr) return kNwUnknownServer;
    for (size_t i = 0; i < cfg_.servers.size(); ++i) {
      if (EqualNoCase(cfg_.servers[i].first, server)) {
        if (conn != nullptr) *conn = static_cast<uint16_t>(i + 1);
        return kNwSuccess;
      }
    }
    return kNwUnknownServer;
  }

  uint16_t ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                               uint8_t searchAttrib, int16_t* iterHandle,
                               uint8_t info[36]) override {
    (void)dirHandle;
    if (!ValidConnection(conn)) return kNwBadConnection;
    if (path == nullptr || info == nullptr) return kNwNoSuchFile;
    MappedPath mapped;
    int rc = IsVolumeOnlyPath(path) ? map_.MapOnServer(conn - 1u, path, &mapped)
                                    : map_.MapAnyForm(path, &mapped);
    struct stat st;
    if (rc != 0 || stat(mapped.host.c_str(), &st) != 0) return kNwNoSuchFile;
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && (searchAttrib & kAttrDirectory))) {
      return kNwNoSuchFile;
    }
    unsigned attrib = 0;
    if (ReadDosAttributes(mapped.host, &attrib) != 0) return kNwNoSuchFile;

    FileFacts facts;
    facts.name = mapped.host.substr(mapped.host.rfind('/') + 1);
    facts.attrib = attrib;
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.creationDate = CreationDate(mapped.host);
    facts.accessTime = st.st_atime;
    facts.writeTime = st.st_mtime;
    facts.owner = static_cast<uint32_t>(st.st_uid);
    FillFileInformation(facts, info);
    if (iterHandle != nullptr) *iterHandle = 0;
    return kNwSuccess;
  }

  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override {
    if (copied != nullptr) *copied = 0;
    int in = fs_->HostDescriptor(srcFd);
    int out = fs_->HostDescriptor(dstFd);
    if (in < 0 || out < 0) return kNwBadHandle;
    off_t inOff = srcOffset;
    off_t outOff = dstOffset;
    size_t done = 0;
    bool fallback = false;
    bool failed = false;
    while (done < count) {
      ssize_t n = copy_file_range(in, &inOff, out, &outOff, count - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
          fallback = true;
        } else {
          failed = true;
        }
        break;
      }
      if (n == 0) break;  // the source ended early
      done += static_cast<size_t>(n);
    }
    if (fallback) {
      std::vector<char> buffer(std::min<size_t>(kCopyFallbackBufferSize, count - done));
      while (done < count) {
        ssize_t n = pread(in, buffer.data(), std::min<size_t>(buffer.size(), count - done), inOff);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t written = 0;
        while (written < static_cast<size_t>(n)) {
          ssize_t w = pwrite(out, buffer.data() + written, static_cast<size_t>(n) - written,
                             outOff + static_cast<off_t>(written));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          written += static_cast<size_t>(w);
        }
        done += written;
        inOff += static_cast<off_t>(written);
        outOff += static_cast<off_t>(written);
        if (written < static_cast<size_t>(n)) break;
      }
    }
    if (copied != nullptr) *copied = static_cast<uint32_t>(done);
    return !failed && done == count ? kNwSuccess : kNwCopyFailed;
  }

  uint16_t GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) override {
    if (!ValidConnection(conn)) return kNwBadConnection;
    if (name == nullptr || type != 0x0100 || cfg_.directoryFile.empty()) return kNwNoSuchObject;
    std::vector<std::pair<std::string, std::string>> entries;
    if (!ReadProfileSection(cfg_.directoryFile, "bindery." + cfg_.servers[conn - 1u].first,
                            &entries, ProfileComments::kWholeLineComments, read_)) {
      return kNwNoSuchObject;
    }
    for (const auto& [key, value] : entries) {
      uint32_t number;
      if (EqualNoCase(key, name) && ParseNumber(value, 0xFFFFFFFFu, &number)) {
        if (id != nullptr) *id = number;
        return kNwSuccess;
      }
    }
    return kNwNoSuchObject;
  }

 private:
  bool ValidConnection(uint16_t conn) const {
    return cfg_.loaded && conn >= 1 && conn <= cfg_.servers.size();
  }

  static uint16_t CreationDate(const std::string& hostPath) {
    char text[32];
    ssize_t n = getxattr(hostPath.c_str(), kCreationDateXattr, text, sizeof text);
    return n <= 0 ? 0 : ParseCreationDate(std::string_view(text, static_cast<size_t>(n)));
  }

  WorkstationConfig cfg_;
  PathMap map_;
  FileSystem* fs_;
  HostFileReader read_;
};

}  // namespace

std::unique_ptr<NetWare> MakeNetWare(const WorkstationConfig& cfg, FileSystem* fs) {
  return MakeNetWare(cfg, fs, HostFileReader());
}

std::unique_ptr<NetWare> MakeNetWare(const WorkstationConfig& cfg, FileSystem* fs,
                                     HostFileReader read) {
  return std::make_unique<HostNetWare>(cfg, fs, std::move(read));
}

void FillFileInformation(const FileFacts& facts, uint8_t info[file_info::kRecordSize]) {
  std::memset(info, 0, file_info::kRecordSize);
  if (facts.name.size() < file_info::kNameSize) {
    for (size_t i = 0; i < facts.name.size(); ++i) {
      info[file_info::kNameOffset + i] = static_cast<uint8_t>(AsciiUpper(facts.name[i]));
    }
  }
  info[file_info::kAttribOffset] = static_cast<uint8_t>(facts.attrib);
  EncodeFixed32(info + file_info::kSizeOffset,
                facts.size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(facts.size));
  EncodeFixed16(info + file_info::kCreationDateOffset, facts.creationDate);
  EncodeFixed16(info + file_info::kAccessDateOffset, DosDate(facts.accessTime));
  EncodeFixed16(info + file_info::kUpdateDateOffset, DosDate(facts.writeTime));
  EncodeFixed16(info + file_info::kUpdateTimeOffset, DosTime(facts.writeTime));
  EncodeFixed32(info + file_info::kOwnerOffset, facts.owner);
}

uint16_t ParseCreationDate(std::string_view text) {
  uint32_t value = 0;
  return ParseNumber(text, 0xFFFF, &value) ? static_cast<uint16_t>(value) : 0;
}

bool IsVolumeOnlyPath(std::string_view path) {
  size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (IsSeparator(path[i])) return false;
  }
  return true;
}

}  // namespace zvmig
