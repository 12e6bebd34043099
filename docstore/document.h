// Migration of one list entry's document into the new document directory: the entry's
// descriptor is read (with every descriptor it names), its page images are joined into a new
// DCX file named after the document number, or a finished DCX piece is copied to that name.
#ifndef ZVMIG_DOCSTORE_DOCUMENT_H_
#define ZVMIG_DOCSTORE_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/fixed_string.h"
#include "docstore/fax_list_format.h"

namespace zvmig {

// Descriptors nested deeper than this (counting the entry's own descriptor as 1) are not read:
// real documents nest a few levels, and each level holds a file open.
constexpr int kMaxDescriptorDepth = 32;

// Descriptors read for one document (the entry's own among them): once this many were opened,
// a further one is not read. A descriptor may name another many times, so without a bound
// the work, the page list and the log would grow with the product of the repeats at each
// level; a real document reads a handful.
constexpr int kMaxDescriptorsPerDocument = 256;

// The largest work buffer AssembleDcx asks for, and the smallest it accepts.
constexpr uint32_t kLargestWorkBuffer = 30720;
constexpr uint32_t kSmallestWorkBuffer = 2048;
constexpr uint32_t kWorkBufferStep = 2;

// The most pages a document can hold: its page table (4 bytes a page, the identifier and the
// ending zero slot) and the smallest room for copying must fit the largest work buffer.
constexpr size_t kMaxDocumentPages = (kLargestWorkBuffer - kSmallestWorkBuffer) / 4 - 2;

// The page images collected for the document being migrated, in the order the descriptor
// entries were met (depth first). Each item is a block of its own from the workstation's
// memory; an item that cannot be had is left out without a report. Past kMaxDocumentPages
// items a page is not kept, only marked: no document can hold it.
class PageList {
 public:
  PageList() = default;
  PageList(const PageList&) = delete;
  PageList& operator=(const PageList&) = delete;
  ~PageList();

  void Add(std::string_view path);
  size_t Count() const { return items_.size(); }
  const char* At(size_t i) const { return items_[i]; }
  // True when more pages were added than a document can hold.
  bool Overflowed() const { return overflowed_; }
  // Releases every item.
  void Clear();
  // Forgets the items without releasing them (library start-up: they belonged to an earlier
  // platform).
  void Forget() {
    items_.clear();
    overflowed_ = false;
  }

 private:
  std::vector<char*> items_;
  bool overflowed_ = false;
};

// A block from the workstation's memory.
struct WorkBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

// size 0: the largest block to be had, 30720 bytes first, then 2 bytes less each time down to
// 2048. Any other size: exactly that size, tried once. data is null when none could be had.
// The first `zeroed` bytes (all of them by default) are zero; the rest is as the memory came,
// for a caller that writes it before reading it.
WorkBuffer AllocateWorkBuffer(uint32_t size, uint32_t zeroed = UINT32_MAX);
void ReleaseWorkBuffer(WorkBuffer* buffer);

// Turns a path stored in the old lists and descriptors into one that can be opened now: from
// "\USER\" on under host/oldHome, otherwise beside the current list file. False (logged,
// *out empty) when the result would exceed 127 characters.
bool ResolveOldPath(std::string_view stored, PathBuffer* out);

// Migrates the document of entry as document number documentNumber and sets the entry's page
// count. 0 done; -9 the continue flag was found clear after the descriptors were read; -1 the
// document cannot be made; or the status of the report when the new file cannot be created.
int16_t MigrateDocument(uint16_t documentNumber, FaxListEntry* entry, int transmit);

// Reads the descriptor at path: collects its page images into the page list, copies a .DCX
// piece to newDocPath (setting *pageCount from its page table) and reads nested descriptors.
// Returns the result of the last entry handled, or 0.
int16_t ReadDescriptor(const char* path, const char* newDocPath, uint16_t* pageCount);

// Writes the page list's pages (count of them) as a DCX document into the open file fd.
// Pages written (1 or more), 0 when none could be added, -1 on failure. A document whose
// pages would reach past 4 GiB (its 32-bit page offsets would wrap) is refused: -1 and a log
// line naming the page that does not fit.
int AssembleDcx(int count, int fd);

// Appends the whole file at src to fd through buffer (size bytes). The bytes appended (the
// source's length), 0 when the source cannot be opened (logged) or is empty, -1 after a read
// failure or a short write. A source longer than limit bytes (the room left below the 4 GiB
// that 32-bit page offsets reach) is refused with a log line and -1 before anything of it is
// appended; one that grows past limit while it is read stops there, -1 as well.
int64_t AppendFileContents(int fd, const char* src, uint8_t* buffer, uint32_t size,
                           uint64_t limit = UINT32_MAX);

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_DOCUMENT_H_
