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

// Writes len bytes at off, all of them: 0, or the host errno of the write that failed
// (ENOSPC for a write that stored nothing); *written the bytes stored either way.
int WriteAll(int out, const char* data, size_t len, off_t off, size_t* written) {
  size_t& done = *written;
  done = 0;
  while (done < len) {
    ssize_t w = pwrite(out, data + done, len - done, off + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    done += static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

CopyResult CopyHostRange(int in, int out, uint64_t inStart, uint64_t outStart, uint64_t count,
                         bool kernelCopy) {
  CopyResult r;
  auto readFailed = [&](int hostErrno) {
    r.status = kNwCopyReadFailed;
    r.error = DosErrno(hostErrno);
    return r;
  };
  auto writeFailed = [&](int hostErrno) {
    r.status = kNwCopyFailed;
    r.error = DosErrno(hostErrno);
    return r;
  };
  struct stat before, outStat;
  if (fstat(in, &before) != 0) return readFailed(errno);
  if (fstat(out, &outStat) != 0) return writeFailed(errno);
  // A source shorter than the range gives what it has, and then its read failure.
  const uint64_t inEnd = std::min<uint64_t>(
      inStart + count, std::max<uint64_t>(inStart, static_cast<uint64_t>(before.st_size)));
  const bool shortSource = inEnd < inStart + count;
  // Holes of the source stay holes where the destination has no bytes yet; below the
  // destination's end they are written as zeros, which replace what was there.
  const uint64_t outEndBefore = static_cast<uint64_t>(outStat.st_size);

  std::vector<char> buffer;
  uint64_t pos = inStart;
  while (pos < inEnd) {
    // The next stretch of data [data, hole) of the source within the range.
    uint64_t data = pos;
    uint64_t hole = inEnd;
    off_t d = lseek(in, static_cast<off_t>(pos), SEEK_DATA);
    if (d >= 0) {
      data = std::min<uint64_t>(static_cast<uint64_t>(d), inEnd);
      off_t h = lseek(in, d, SEEK_HOLE);
      if (h >= 0) hole = std::min<uint64_t>(static_cast<uint64_t>(h), inEnd);
    } else if (errno == ENXIO) {
      data = inEnd;  // only a hole, up to the end of the file
    }                // a file system that cannot tell: everything is data
    if (data > pos) {
      // A hole of the source.
      const uint64_t holeEnd = data;
      // Source positions below zeroLimit land below the destination's old end: there the
      // destination's bytes must become zeros.
      const uint64_t zeroLimit =
          outEndBefore > outStart ? inStart + (outEndBefore - outStart) : inStart;
      const uint64_t zeroEnd = std::min(holeEnd, zeroLimit);
      if (zeroEnd > pos) {
        buffer.assign(std::min<uint64_t>(kCopyFallbackBufferSize, zeroEnd - pos), '\0');
        for (uint64_t at = pos; at < zeroEnd;) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), zeroEnd - at));
          size_t written = 0;
          int e = WriteAll(out, buffer.data(), n, static_cast<off_t>(outStart + (at - inStart)),
                           &written);
          r.copied = at + written - inStart;
          if (e != 0) return writeFailed(e);
          at += n;
        }
      }
      pos = holeEnd;
      r.copied = pos - inStart;
      continue;
    }
    // Data: the kernel's copy first, a read/write loop where it refuses or fails (the loop
    // tells a failing read from a failing write).
    bool loop = !kernelCopy;
    while (pos < hole && !loop) {
      off_t inOff = static_cast<off_t>(pos);
      off_t outOff = static_cast<off_t>(outStart + (pos - inStart));
      ssize_t n = copy_file_range(in, &inOff, out, &outOff, static_cast<size_t>(hole - pos), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        loop = true;  // 0: the source ended early; the loop finds out how
        break;
      }
      pos += static_cast<uint64_t>(n);
      r.copied = pos - inStart;
    }
    if (pos < hole) {
      if (buffer.size() != kCopyFallbackBufferSize) buffer.resize(kCopyFallbackBufferSize);
      while (pos < hole) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), hole - pos));
        ssize_t n = pread(in, buffer.data(), want, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return readFailed(errno);
        if (n == 0) return readFailed(EIO);  // the source is shorter than it was
        size_t written = 0;
        int e = WriteAll(out, buffer.data(), static_cast<size_t>(n),
                         static_cast<off_t>(outStart + (pos - inStart)), &written);
        r.copied = pos + written - inStart;
        if (e != 0) return writeFailed(e);
        pos += static_cast<uint64_t>(n);
      }
    }
  }
  if (shortSource) return readFailed(EIO);
  // A hole at the end leaves the destination shorter than the range: it gets its length.
  const uint64_t outEnd = outStart + count;
  if (fstat(out, &outStat) != 0) return writeFailed(errno);
  if (static_cast<uint64_t>(outStat.st_size) < outEnd &&
      ftruncate(out, static_cast<off_t>(outEnd)) != 0) {
    return writeFailed(errno);
  }
  // A source that changed while it was copied (shorter, longer or rewritten) gave a copy that
  // is neither its old nor its new content: its read failed.
  struct stat after;
  if (fstat(in, &after) != 0) return readFailed(errno);
  if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return readFailed(EIO);
  }
  r.status = kNwSuccess;
  r.error = 0;
  r.copied = count;
  return r;
}

namespace {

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
    CopyResult r = CopyHostRange(in, out, srcOffset, dstOffset, count);
    if (copied != nullptr) *copied = static_cast<uint32_t>(r.copied);
    if (r.status != kNwSuccess) fs_->SetLastError(r.error);
    return r.status;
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
