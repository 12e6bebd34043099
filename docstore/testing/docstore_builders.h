// Test helpers: the bytes of old list files, list entries, descriptors and DCX documents, empty
// dBASE templates of the store's record lengths, a CAS library stand-in that records its calls,
// and a file system that fails reads or writes by path. Memory failures come from
// tests/support/fault_injection.h.
#ifndef ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_
#define ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/coding.h"
#include "docstore/dcx_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/fax_list_format.h"
#include "platform/platform.h"
#include "rewrite/dbf_format.h"

namespace zvmig::testing {

inline std::string Word(uint16_t v) {
  std::string s(2, '\0');
  EncodeFixed16(s.data(), v);
  return s;
}
inline std::string Dword(uint32_t v) {
  std::string s(4, '\0');
  EncodeFixed32(s.data(), v);
  return s;
}

// Puts text at offset of bytes, at most width characters (a text as long as its slot gets no
// terminator).
inline void PutSlot(std::string* bytes, size_t offset, size_t width, const std::string& text) {
  bytes->replace(offset, std::min(width, text.size()), text.substr(0, width));
}

struct EntrySpec {
  uint16_t inUse = 1;
  uint16_t option = 0;
  std::string first, second, third, description;
  uint16_t firstEvent = 0, secondEvent = 0, pages = 0;
  std::string documentPath;
  int16_t status = 0;
  uint16_t casHandle = 0;
};

inline std::string EntryBytes(const EntrySpec& e) {
  namespace f = fax_list;
  std::string b(f::kEntrySize, '\0');
  b.replace(f::kInUseOffset, 2, Word(e.inUse));
  b.replace(f::kOptionOffset, 2, Word(e.option));
  PutSlot(&b, f::kFirstTextOffset, f::kFirstTextWidth, e.first);
  PutSlot(&b, f::kSecondTextOffset, f::kSecondTextWidth, e.second);
  PutSlot(&b, f::kThirdTextOffset, f::kThirdTextWidth, e.third);
  PutSlot(&b, f::kDescriptionOffset, f::kDescriptionWidth, e.description);
  b.replace(f::kFirstEventOffset, 2, Word(e.firstEvent));
  b.replace(f::kSecondEventOffset, 2, Word(e.secondEvent));
  b.replace(f::kPageCountOffset, 2, Word(e.pages));
  PutSlot(&b, f::kDocumentPathOffset, f::kDocumentPathWidth, e.documentPath);
  b.replace(f::kStatusOffset, 2, Word(static_cast<uint16_t>(e.status)));
  b.replace(f::kUnreadOffset, 2, "\xEE\xEE");
  b.replace(f::kCasEventHandleOffset, 2, Word(e.casHandle));
  return b;
}

inline FaxListEntry MakeEntry(const EntrySpec& e) {
  FaxListEntry entry;
  std::string b = EntryBytes(e);
  std::copy(b.begin(), b.end(), entry.data());
  return entry;
}

// A list file: header (filled with 'H', gap word at 111), gap bytes, the entries, and tail.
inline std::string ListFileBytes(const std::vector<EntrySpec>& entries, int16_t gap = 0,
                                 const std::string& tail = "") {
  std::string b(fax_list::kHeaderSize, 'H');
  b.replace(fax_list::kGapWordOffset, 2, Word(static_cast<uint16_t>(gap)));
  if (gap > 0) b += std::string(static_cast<size_t>(gap), 'G');
  for (const EntrySpec& e : entries) b += EntryBytes(e);
  return b + tail;
}

struct Piece {
  uint8_t kind;  // 0 a further descriptor, anything else a file
  std::string path;
};

inline std::string DescriptorBytes(const std::vector<Piece>& pieces, bool shortEntries = false) {
  namespace d = descriptor;
  std::string b(d::kHeaderSize, 'D');
  b.replace(d::kEntryFormWordOffset, 2, Word(shortEntries ? 1 : 2));
  size_t size = shortEntries ? d::kShortEntrySize : d::kLongEntrySize;
  for (const Piece& p : pieces) {
    std::string e(size, '\0');
    e[d::kKindOffset] = static_cast<char>(p.kind);
    e.replace(d::kUnreadOffset, 2, "\x7F\x7F");
    PutSlot(&e, d::kPathOffset, size - d::kPathOffset, p.path);
    b += e;
  }
  return b;
}

// Stand-in page bytes ("PCX" images are copied byte for byte, never decoded).
inline std::string PageBytes(size_t n, char fill) {
  return std::string(n, fill);
}

// A DCX document of the given pages, with the published identifier and page table.
inline std::string DcxBytes(const std::vector<std::string>& pages) {
  std::string b = Dword(dcx::kIdentifier);
  uint32_t offset = static_cast<uint32_t>(dcx::HeaderLengthFor(pages.size()));
  for (const std::string& p : pages) {
    b += Dword(offset);
    offset += static_cast<uint32_t>(p.size());
  }
  b += Dword(0);
  for (const std::string& p : pages) b += p;
  return b;
}

// An empty dBASE III table whose records are recordLength bytes (character fields of at most
// 254 bytes), as dBASE writes it: with the end-of-file byte 0x1A after the header, or without.
inline std::string EmptyTable(uint16_t recordLength, bool endMarker = true) {
  std::vector<uint8_t> widths;
  for (int rest = recordLength - 1; rest > 0; rest -= 254)
    widths.push_back(rest > 254 ? 254 : rest);
  std::string b(dbf::kFileHeaderSize, '\0');
  b[dbf::kVersionOffset] = static_cast<char>(dbf::kVersionPlain);
  b[1] = 95;
  b[2] = 7;
  b[3] = 1;
  b.replace(dbf::kHeaderLengthOffset, 2,
            Word(static_cast<uint16_t>(dbf::HeaderLengthFor(widths.size()))));
  b.replace(dbf::kRecordLengthOffset, 2, Word(recordLength));
  for (size_t i = 0; i < widths.size(); ++i) {
    std::string d(dbf::kFieldDescriptorSize, '\0');
    std::string name = "F" + std::to_string(i + 1);
    d.replace(0, name.size(), name);
    d[dbf::kFieldTypeOffset] = dbf::kFieldCharacter;
    d[dbf::kFieldLengthOffset] = static_cast<char>(widths[i]);
    b += d;
  }
  b += static_cast<char>(dbf::kHeaderTerminator);
  if (endMarker) b += static_cast<char>(dbf::kEndOfFile);
  return b;
}

// A CAS library that answers from a table and records every call.
class FakeCas : public Cas {
 public:
  std::vector<std::string> calls;
  int16_t openResult = 5;
  int16_t setServerResult = 0;
  std::map<uint16_t, std::string> names;  // event handle -> event file name; others: none

  int16_t Open(uint16_t casValue, uint16_t mode) override {
    calls.push_back("open " + std::to_string(casValue) + " " + std::to_string(mode));
    return openResult;
  }
  int16_t SetServer(int16_t cas, const char* server) override {
    calls.push_back("server " + std::to_string(cas) + " " + server);
    return setServerResult;
  }
  int16_t SetEventHandle(uint16_t, const char*, int16_t) override { return 0; }
  const char* NameEventFile(int16_t cas, uint16_t eventHandle) override {
    calls.push_back("name " + std::to_string(cas) + " " + std::to_string(eventHandle));
    auto it = names.find(eventHandle);
    if (it == names.end()) return nullptr;
    last_ = it->second;
    return last_.c_str();
  }
  void Close(int16_t cas) override { calls.push_back("close " + std::to_string(cas)); }

  static FakeCas* Install() {
    auto cas = std::make_unique<FakeCas>();
    FakeCas* raw = cas.get();
    Sys().cas = std::move(cas);
    return raw;
  }

 private:
  std::string last_;
};

// A file system whose reads or writes fail on the handles of the paths a predicate picks (an
// unreadable page, a table on a full disk); everything else goes to the real one.
class PathFaultFileSystem : public FileSystem {
 public:
  explicit PathFaultFileSystem(std::unique_ptr<FileSystem> real) : real_(std::move(real)) {}

  // Answers the error code for the handle's path, or 0 to let the call through.
  std::function<int(const std::string& path)> failRead;
  std::function<int(const std::string& path)> failWrite;

  static PathFaultFileSystem* Install() {
    auto fs = std::make_unique<PathFaultFileSystem>(std::move(Sys().fs));
    PathFaultFileSystem* raw = fs.get();
    Sys().fs = std::move(fs);
    return raw;
  }

  int Open(const char* path, int oflag, int shflag, int pmode) override {
    int fd = real_->Open(path, oflag, shflag, pmode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int Read(int fd, void* buffer, uint32_t count) override {
    if (int code = Fault(failRead, fd)) {
      real_->SetLastError(code);
      return -1;
    }
    return real_->Read(fd, buffer, count);
  }
  int Write(int fd, const void* buffer, uint32_t count) override {
    if (int code = Fault(failWrite, fd)) {
      real_->SetLastError(code);
      return -1;
    }
    return real_->Write(fd, buffer, count);
  }
  int64_t Seek(int fd, int64_t offset, int origin) override {
    return real_->Seek(fd, offset, origin);
  }
  int64_t Length(int fd) override { return real_->Length(fd); }
  int Close(int fd) override {
    paths_.erase(fd);
    return real_->Close(fd);
  }
  int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) override {
    return real_->FindFirst(pattern, attrib, rec);
  }
  int FindNext(FindRecord* rec) override { return real_->FindNext(rec); }
  int Access(const char* path, int mode) override { return real_->Access(path, mode); }
  int MakeDir(const char* path) override { return real_->MakeDir(path); }
  int Remove(const char* path) override { return real_->Remove(path); }
  int SetAttributes(const char* path, unsigned attrib) override {
    return real_->SetAttributes(path, attrib);
  }
  int GetAttributes(const char* path, unsigned* attrib) override {
    return real_->GetAttributes(path, attrib);
  }
  int LastError() override { return real_->LastError(); }
  void SetLastError(int code) override { real_->SetLastError(code); }
  int HostDescriptor(int fd) override { return real_->HostDescriptor(fd); }
  bool HostPath(const char* path, std::string* hostPath) override {
    return real_->HostPath(path, hostPath);
  }
  void SetSkippedNameObserver(std::function<void(const std::string&)> observer) override {
    real_->SetSkippedNameObserver(std::move(observer));
  }

 private:
  int Fault(const std::function<int(const std::string&)>& pick, int fd) {
    auto it = paths_.find(fd);
    return pick && it != paths_.end() ? pick(it->second) : 0;
  }

  std::unique_ptr<FileSystem> real_;
  std::map<int, std::string> paths_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_DOCSTORE_TESTING_DOCSTORE_BUILDERS_H_
