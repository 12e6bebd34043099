// The writing side of a user's new document store: set-up from the new installation's
// templates, records appended at fixed byte positions (store_layout.h), the two counter files
// and the record counts in the table headers. The store never reads a table's records; each
// operation opens its file, writes and closes it.
#ifndef ZVMIG_DOCSTORE_DOCUMENT_STORE_H_
#define ZVMIG_DOCSTORE_DOCUMENT_STORE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fixed_string.h"
#include "docstore/fax_list_format.h"
#include "docstore/store_layout.h"

namespace zvmig {

// The state of one migration run (one at a time, library-wide).
struct DocumentStore {
  // "<destination>/FAX"; empty when no set-up has formed it (nothing is opened then).
  PathBuffer documentDirectory;
  // Documents migrated so far in this run; the next one gets number documentCounter + 1.
  uint16_t documentCounter = 0;
  // Record counts of tables 0-4, set by the list migration before WriteRecordCounts.
  std::array<uint16_t, store::kTableCount> counts{};
  // Where the next record of a table goes when its template copy ends in the end-of-file byte
  // 0x1A right after the header (or after its last record): that byte's position, which the
  // first appended record takes. -1: append at the end of the file.
  std::array<int64_t, store::kTableCount> appendAt{-1, -1, -1, -1, -1};
  // While the list migration holds the tables (HeldStoreTables): the handle each table's
  // records are appended through, -1 when none is open yet.
  bool holding = false;
  std::array<int, store::kTableCount> held{-1, -1, -1, -1, -1};
};

// Keeps the handles that records are appended through open from one record to the next while
// it lives, and closes them when it goes (the list migration holds one for its appends; the
// record counts are written after it is gone). Every such handle appends each record with one
// write of its own, so a record that cannot be stored is reported at that record, as it is when
// every record opens its table anew.
class HeldStoreTables {
 public:
  HeldStoreTables();
  ~HeldStoreTables();
  HeldStoreTables(const HeldStoreTables&) = delete;
  HeldStoreTables& operator=(const HeldStoreTables&) = delete;
};

// How a store file is opened (all binary).
enum class StoreOpenMode {
  kAppend,       // write-only, append, created when missing (records)
  kCounter,      // write-only, created, truncated (counter files)
  kRecordCount,  // write-only, created when missing, neither truncated nor appended (counts)
};

// Starts a run in destDir + "/FAX": creates that directory and copies the templates of tables
// 0-4 from the MISC directory beside the installation's USER directory. 0; 410 when the
// directory cannot be created; -1 when there is no "/USER/" in the path (nothing copied) or
// the store's paths would exceed 127 characters (logged, nothing created); or the status of a
// failed template copy (the tables after it are not copied).
int16_t SetUpDocumentStore(const char* destDir);

// Opens store file index (store::StoreFile) in mode; *fd receives the handle and *path the
// path used. 0, or the status of the failure report (the failure is logged).
[[nodiscard]] int16_t OpenStoreTable(int index, StoreOpenMode mode, int* fd, PathBuffer* path);
// The path of store file index in the store's directory into *path; false (empty) when there
// is no store or it would not fit.
bool StoreTablePath(int index, PathBuffer* path);
inline int16_t OpenStoreTable(int index, int* fd, PathBuffer* path) {
  return OpenStoreTable(index, StoreOpenMode::kAppend, fd, path);
}

// One record of the list table: table 0 when transmit is 1, table 1 when it is 0.
[[nodiscard]] int16_t AppendListRecord(uint16_t documentNumber, const FaxListEntry& entry,
                                       int transmit, uint16_t listPosition);
// One record of the document table (FAXDOC.DBF).
[[nodiscard]] int16_t AppendDocumentRecord(uint16_t documentNumber, const FaxListEntry& entry,
                                           int transmit);
// One record of the document file table (KXXDOC.DBF).
int16_t AppendDocumentFileRecord(uint16_t documentNumber);
// The statuses of the three: 0; -9 when the continue flag is clear (nothing opened); the
// status of the open failure; or that of the report of a short write.

// Writes count, 2 bytes little-endian, as the whole counter file of the transmit (1) or
// receive (0) list. 0, or the open failure's status.
[[nodiscard]] int16_t WriteListCounter(int transmit, uint16_t count);

// Writes each table's count into its header (offset 4, 32-bit). 0, or the status of the
// first table that cannot be opened (the tables after it are left as they are).
int16_t WriteRecordCounts();

// Writes value in decimal so that its last digit lands on the field's last byte; the bytes
// before the digits keep what they held. A width above 39 writes nothing. Returns the number
// of digits written.
size_t PutNumber(char* field, uint32_t value, size_t width);
// Copies at most limit characters of text to the start of field, without a terminator.
// Returns the number copied.
size_t PutText(char* field, std::string_view text, size_t limit);

// The run's state (library-wide).
DocumentStore& Store();

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_DOCUMENT_STORE_H_
