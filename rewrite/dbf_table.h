// An open dBASE III table: its file, its header and a copy of every field descriptor, each with
// a value buffer of its own. The layout is in rewrite/dbf_format.h.
#ifndef ZVMIG_REWRITE_DBF_TABLE_H_
#define ZVMIG_REWRITE_DBF_TABLE_H_

#include <cstdint>

#include "common/fixed_string.h"
#include "rewrite/dbf_format.h"

namespace zvmig {

struct DbfField {
  uint8_t* descriptor = nullptr;  // the 32-byte descriptor as read
  char* value = nullptr;          // field length + 1 bytes, zero-filled
};

struct DbfTable {
  int handle = -1;
  PathBuffer path;
  int openFlags = 0;
  int16_t fieldCount = 0;  // (header length - 1) / 32 - 1; never below 0 here
  uint8_t header[dbf::kFileHeaderSize] = {};
  DbfField* fields = nullptr;  // fieldCount entries

  uint8_t version() const { return header[dbf::kVersionOffset]; }
  uint32_t recordCount() const;
  uint16_t headerLength() const;
  uint16_t recordLength() const;
  uint8_t fieldLength(int i) const { return fields[i].descriptor[dbf::kFieldLengthOffset]; }
};

// Opens path with openFlags (permission read and write), reads the file header, checks the
// version byte (0x03 or 0x83), then reads one descriptor per field and the terminator. Returns
// the table, or null with the last-error code of the file operations saying why: that of the
// failed open, 22 for a file that is not a dBASE III table (or whose path exceeds 127
// characters), 12 when memory for the handle or the descriptors was lacking. Every memory block
// comes from the workstation's allocator.
DbfTable* OpenDbfTable(const char* path, int openFlags);

// Closes the table's file and releases everything it owns; null is ignored.
void CloseDbfTable(DbfTable* table);

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_DBF_TABLE_H_
