#include "docstore/document.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/paths.h"
#include "docstore/dcx_format.h"
#include "docstore/descriptor_format.h"
#include "docstore/docstore_state.h"
#include "docstore/document_store.h"
#include "docstore/store_layout.h"
#include "zvmig/zvmig.h"

namespace zvmig {

namespace {

// The descriptors being read for the current document, outermost first. A descriptor that
// names one of them again would be read without end; one nested too deep would hold a file
// open per level. opened counts every descriptor read for the document so far.
struct DescriptorChain {
  const char* paths[kMaxDescriptorDepth];
  int depth = 0;
  int opened = 0;

  bool Contains(const char* path) const {
    for (int i = 0; i < depth; ++i) {
      if (descriptor::SameDescriptorFile(paths[i], path)) return true;
    }
    return false;
  }
};

int16_t ReadDescriptorIn(const char* path, const char* newDocPath, uint16_t* pageCount,
                         DescriptorChain* chain);

// After a .DCX piece was copied: a page table that does not end within the file means the
// piece is cut short; the pages are counted all the same, but the administrator hears of it.
void CheckPageTableEnd(const char* copyPath, size_t pages) {
  int fd = OpenPath(copyPath, kOpenReadOnly, 0);
  if (fd < 0) return;
  int64_t length = FileLength(fd);
  FileClose(fd);
  if (length >= 0 && static_cast<uint64_t>(length) < dcx::HeaderLengthFor(pages)) {
    LogFailure("  page table of [%s] runs past the end of the file", copyPath);
  }
}

int16_t HandleEntry(const uint8_t* entry, size_t entrySize, const char* newDocPath,
                    uint16_t* pageCount, DescriptorChain* chain) {
  PathBuffer path;
  if (!ResolveOldPath(descriptor::EntryPath(entry, entrySize), &path)) return -1;

  const descriptor::PieceKind piece =
      descriptor::ClassifyPiece(entry[descriptor::kKindOffset], path.view());
  if (piece == descriptor::PieceKind::kDescriptor) {
    LogPrint("  [%s]  -->", path.c_str());
    if (chain->Contains(path.c_str())) {
      LogFailure("  [%s] is already being read; descriptor cycle cut", path.c_str());
      return -1;
    }
    if (chain->depth >= kMaxDescriptorDepth) {
      LogFailure("  [%s] nested deeper than %d descriptors; not read", path.c_str(),
                 kMaxDescriptorDepth);
      return -1;
    }
    if (chain->opened >= kMaxDescriptorsPerDocument) {
      LogFailure("  [%s] past %d descriptors for one document; not read", path.c_str(),
                 kMaxDescriptorsPerDocument);
      return -1;
    }
    return ReadDescriptorIn(path.c_str(), newDocPath, pageCount, chain);
  }

  LogPrint("  [%s]", path.c_str());
  if (piece == descriptor::PieceKind::kPage) {
    DocState().pageList.Add(path.view());
    return 0;
  }
  if (piece == descriptor::PieceKind::kDocument) {
    WorkBuffer head = AllocateWorkBuffer(kCopyHeadSize, 0);
    uint32_t got = 0;
    int16_t status = ServerCopy(path.c_str(), newDocPath, head.data, 'r', kCopyHeadSize, &got);
    if (status == 0 && head.data != nullptr) {
      // The table is read from the bytes the copy handed back, as if zeros followed them: the
      // slot their end cuts lacks only zeros, and the whole slot after it ends the table.
      const size_t seen = std::min<size_t>(head.size, size_t{got} + 2 * dcx::kSlotSize);
      std::memset(head.data + got, 0, seen - got);
      size_t pages = dcx::CountPages(head.data, seen);
      *pageCount = static_cast<uint16_t>(pages);
      CheckPageTableEnd(newDocPath, pages);
    }
    ReleaseWorkBuffer(&head);
    if (status == 0) LogPrint("  create ---> [%s](%d)", newDocPath, *pageCount);
    return status;
  }
  return 0;
}

int16_t ReadDescriptorIn(const char* path, const char* newDocPath, uint16_t* pageCount,
                         DescriptorChain* chain) {
  int16_t status = 0;
  ++chain->opened;
  int fd = OpenPath(path, kOpenReadOnly, 0);
  if (fd < 0) {
    ReportFileError('o', path);
    return 0;
  }
  uint8_t header[descriptor::kHeaderSize];
  if (FileRead(fd, header, sizeof header) != static_cast<int>(sizeof header)) {
    ReportFileError('r', path);
    FileClose(fd);
    return 0;
  }
  const size_t entrySize =
      descriptor::EntrySizeFor(DecodeFixed16(header + descriptor::kEntryFormWordOffset));
  chain->paths[chain->depth++] = path;
  uint8_t entry[descriptor::kMaxEntrySize];
  int n;
  while ((n = FileRead(fd, entry, static_cast<uint32_t>(entrySize))) ==
         static_cast<int>(entrySize)) {
    status = HandleEntry(entry, entrySize, newDocPath, pageCount, chain);
  }
  // A trailing partial entry is the end; a failed read is not, and the pages it would have
  // named are missing from the document: say so.
  if (n < 0) ReportFileError('r', path);
  --chain->depth;
  FileClose(fd);
  return status;
}

// Releases the page list however MigrateDocument leaves.
struct PageListRelease {
  ~PageListRelease() { DocState().pageList.Clear(); }
};

}  // namespace

PageList::~PageList() {
  // Items are released by Clear while the platform that gave them is in place; at exit the
  // list is empty.
}

void PageList::Add(std::string_view path) {
  if (items_.size() >= kMaxDocumentPages) {
    overflowed_ = true;
    return;
  }
  char* item = static_cast<char*>(Sys().windows->Allocate(path.size() + 1));
  if (item == nullptr) return;
  std::memcpy(item, path.data(), path.size());
  item[path.size()] = '\0';
  try {
    items_.push_back(item);
  } catch (const std::bad_alloc&) {
    Sys().windows->Release(item);
  }
}

void PageList::Clear() {
  for (char* item : items_) Sys().windows->Release(item);
  items_.clear();
  overflowed_ = false;
}

WorkBuffer AllocateWorkBuffer(uint32_t size, uint32_t zeroed) {
  WorkBuffer buffer;
  auto take = [&](uint32_t bytes) {
    void* p = Sys().windows->Allocate(bytes);
    if (p == nullptr) return false;
    std::memset(p, 0, std::min(bytes, zeroed));
    buffer.data = static_cast<uint8_t*>(p);
    buffer.size = bytes;
    return true;
  };
  if (size != 0) {
    take(size);
    return buffer;
  }
  for (uint32_t bytes = kLargestWorkBuffer; bytes >= kSmallestWorkBuffer;
       bytes -= kWorkBufferStep) {
    if (take(bytes)) break;
  }
  return buffer;
}

void ReleaseWorkBuffer(WorkBuffer* buffer) {
  if (buffer->data != nullptr) Sys().windows->Release(buffer->data);
  buffer->data = nullptr;
  buffer->size = 0;
}

bool ResolveOldPath(std::string_view stored, PathBuffer* out) {
  // Made in place: this runs for every entry of every list and descriptor.
  if (descriptor::StoredPathInto(stored, State().host, State().oldHome,
                                 DocState().currentListFile.view(), out)) {
    return true;
  }
  // Cutting the path could make it name another file that exists; refuse it instead.
  const std::string text = descriptor::StoredPathText(stored, State().host, State().oldHome,
                                                      DocState().currentListFile.view());
  LogFailure("path too long: %s", text.c_str());
  return false;
}

int16_t ReadDescriptor(const char* path, const char* newDocPath, uint16_t* pageCount) {
  DescriptorChain chain;
  return ReadDescriptorIn(path, newDocPath, pageCount, &chain);
}

int64_t AppendFileContents(int fd, const char* src, uint8_t* buffer, uint32_t size,
                           uint64_t limit) {
  int in = OpenPath(src, kOpenReadOnly, 0);
  if (in < 0) {
    ReportFileError('o', src);
    return 0;
  }
  const int64_t length = FileLength(in);
  if (length > 0 && static_cast<uint64_t>(length) > limit) {
    const std::string bytes = std::to_string(length);  // past what the formatter's numbers hold
    LogFailure("  page [%s] holds %s bytes; the document would pass 4 GiB, not built", src,
               bytes.c_str());
    FileClose(in);
    return -1;
  }
  // The page's offset in the document advances by what was really appended, so the offsets
  // stay true even if the file's length and its contents disagree.
  int64_t copied = 0;
  bool failed = false;
  for (;;) {
    int n = FileRead(in, buffer, size);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    if (static_cast<uint64_t>(copied) + static_cast<uint64_t>(n) > limit) {
      // It grew while it was read: what fits would leave the page cut.
      LogFailure("  page [%s] grew past what a document of 4 GiB can hold, not built", src);
      failed = true;
      break;
    }
    if (FileWrite(fd, buffer, static_cast<uint32_t>(n)) != n) {
      failed = true;
      break;
    }
    copied += n;
  }
  FileClose(in);
  if (failed) return -1;
  if (copied == 0) LogFailure("  page [%s] is empty; left out", src);
  return copied;
}

int AssembleDcx(int count, int fd) {
  if (count < 1) return 0;
  const size_t headerLength = dcx::HeaderLengthFor(static_cast<size_t>(count));
  // Only the header is read before it is written: the rest takes each page as it is copied.
  WorkBuffer buffer = AllocateWorkBuffer(
      0, static_cast<uint32_t>(std::min<size_t>(headerLength, kLargestWorkBuffer)));
  if (buffer.data == nullptr) {
    LogMessage(kMsgNoMemory);
    return -1;
  }
  if (buffer.size < headerLength + kSmallestWorkBuffer) {
    ReleaseWorkBuffer(&buffer);
    return -1;
  }
  EncodeFixed32(buffer.data + dcx::kIdentifierOffset, dcx::kIdentifier);
  // The header goes out twice: now as a placeholder, at the end with the offsets.
  if (FileWrite(fd, buffer.data, static_cast<uint32_t>(headerLength)) !=
      static_cast<int>(headerLength)) {
    ReleaseWorkBuffer(&buffer);
    return -1;
  }

  const PageList& pages = DocState().pageList;
  uint8_t* data = buffer.data + headerLength;
  const uint32_t dataSize = buffer.size - static_cast<uint32_t>(headerLength);
  uint32_t offset = static_cast<uint32_t>(headerLength);
  size_t slot = 1;
  int64_t r = 0;
  for (size_t i = 0; i < static_cast<size_t>(count) && i < pages.Count(); ++i) {
    EncodeFixed32(buffer.data + dcx::SlotOffset(slot), offset);
    ++slot;
    r = AppendFileContents(fd, pages.At(i), data, dataSize, UINT32_MAX - uint64_t{offset});
    if (r < 0) break;
    if (r > 0) {
      offset += static_cast<uint32_t>(r);
    } else {
      // The page cannot be opened or is empty: it is left out and the next takes its slot.
      --slot;
      EncodeFixed32(buffer.data + dcx::SlotOffset(slot), 0);
    }
    // The continue flag is looked at only after a page left out has given its slot back, so a
    // stop never leaves the table naming a page that is not in the file.
    if (!State().continueFlag) break;
  }
  if (r >= 0) {
    if (FileSeek(fd, 0, kSEEK_SET) != 0 ||
        FileWrite(fd, buffer.data, static_cast<uint32_t>(headerLength)) !=
            static_cast<int>(headerLength)) {
      r = -1;
    }
  }
  ReleaseWorkBuffer(&buffer);
  return r >= 0 ? static_cast<int>(slot - 1) : -1;
}

int16_t MigrateDocument(uint16_t documentNumber, FaxListEntry* entry, int transmit) {
  PageListRelease release;
  DocState().pageList.Clear();
  uint16_t pageCount = 1;

  PathBuffer source;
  if (!ResolveOldPath(entry->documentPath(), &source)) return -1;

  const PathBuffer& dir = Store().documentDirectory;
  if (dir.empty()) {
    LogFailure("no document store for [%s]", source.c_str());
    return -1;
  }
  PathBuffer newDoc(dir.view());
  if (newDoc.empty() || !newDoc.Append(store::kDocumentFileName)) {
    LogFailure("path too long: %s%s", dir.c_str(), std::string(store::kDocumentFileName).c_str());
    return -1;
  }
  PutNumber(newDoc.data() + newDoc.size() - store::kDocumentFileName.size() + 1, documentNumber,
            store::kDocumentNumberDigits);

  if (ReadDescriptor(source.c_str(), newDoc.c_str(), &pageCount) != 0) return -1;
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;

  if (!transmit) {
    if (entry->pageCount() == 0) entry->setPageCount(pageCount);
    return 0;
  }

  size_t count = DocState().pageList.Count();
  if (count == 0) {
    // Nothing to assemble: the entry is dropped from the new lists, and the log and the run's
    // problem count say so.
    LogFailure("transmit entry without pages is left out (descriptor %s)", source.c_str());
    return -1;
  }
  if (DocState().pageList.Overflowed()) {
    LogFailure("  [%s] names more than %d pages, more than a document holds; [%s] not built",
               source.c_str(), static_cast<int>(kMaxDocumentPages), newDoc.c_str());
    return -1;
  }
  int fd = OpenPath(newDoc.c_str(), kOpenWriteCreateTrunc, kS_IWRITE);
  if (fd < 0) return ReportFileError('o', newDoc.c_str());
  int pages = AssembleDcx(static_cast<int>(count), fd);
  // The file system collects small writes (the page table among them) and stores them at the
  // close: a full disk met there leaves a document that is not whole, failed like a page that
  // could not be written.
  if (FileClose(fd) != 0) pages = -1;
  if (pages < 1) {
    LogFailure("Failed to create [%s]", newDoc.c_str());
    RemoveFile(newDoc.c_str());
    return -1;
  }
  LogPrint("  ---> create [%s](%d)", newDoc.c_str(), pages);
  entry->setPageCount(static_cast<uint16_t>(pages));
  return 0;
}

}  // namespace zvmig
