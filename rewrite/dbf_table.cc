#include "rewrite/dbf_table.h"

#include <cstring>
#include <new>

#include "base/coding.h"
#include "common/file_ops.h"
#include "platform/platform.h"
#include "rewrite/dbf_reader.h"

namespace zvmig {

namespace {

constexpr int kENOMEM = 12;

void* Reserve(size_t bytes) {
  void* block = Sys().windows->Allocate(bytes);
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

void Unreserve(void* block) {
  if (block != nullptr) Sys().windows->Release(block);
}

// Reads up to count bytes into buffer; what a short file does not hold stays as it was.
// False when a read failed: zeros in place of a header or descriptor that could not be read
// would give the table another layout, and its rewrite would move paths across fields.
bool ReadUpTo(int fd, uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  while (got < count) {
    int n = FileRead(fd, buffer + got, count - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

uint32_t DbfTable::recordCount() const {
  return DecodeFixed32(header + dbf::kRecordCountOffset);
}
uint16_t DbfTable::headerLength() const {
  return DecodeFixed16(header + dbf::kHeaderLengthOffset);
}
uint16_t DbfTable::recordLength() const {
  return DecodeFixed16(header + dbf::kRecordLengthOffset);
}

DbfTable* OpenDbfTable(const char* path, int openFlags) {
  int fd = OpenPath(path, openFlags, kS_IREAD | kS_IWRITE);
  if (fd < 0) return nullptr;

  uint8_t header[dbf::kFileHeaderSize] = {};
  if (!ReadUpTo(fd, header, sizeof header)) {
    // The read's own error stays the last error, for the caller's report.
    int error = LastError();
    FileClose(fd);
    SetLastError(error);
    return nullptr;
  }
  uint8_t version = header[dbf::kVersionOffset];
  PathBuffer storedPath;
  if (!dbf::VersionKnown(version) || !storedPath.Assign(path)) {
    FileClose(fd);
    SetLastError(kEINVAL);
    return nullptr;
  }

  void* block = Reserve(sizeof(DbfTable));
  if (block == nullptr) {
    FileClose(fd);
    SetLastError(kENOMEM);
    return nullptr;
  }
  DbfTable* table = new (block) DbfTable();
  table->handle = fd;
  table->path = storedPath;
  table->openFlags = openFlags;
  std::memcpy(table->header, header, sizeof header);
  int count = dbf::FieldCountOf(table->headerLength());
  if (count < 0) count = 0;

  bool reserved = true;
  if (count > 0) {
    table->fields = static_cast<DbfField*>(Reserve(sizeof(DbfField) * count));
    reserved = table->fields != nullptr;
  }
  for (int i = 0; reserved && i < count; ++i) {
    DbfField& field = table->fields[i];
    field.descriptor = static_cast<uint8_t*>(Reserve(dbf::kFieldDescriptorSize));
    if (field.descriptor == nullptr) {
      reserved = false;
      break;
    }
    // The count covers only descriptors reserved so far, so a failure releases exactly those.
    table->fieldCount = static_cast<int16_t>(i + 1);
    if (!ReadUpTo(fd, field.descriptor, dbf::kFieldDescriptorSize)) {
      int error = LastError();
      CloseDbfTable(table);
      SetLastError(error);
      return nullptr;
    }
    field.value = static_cast<char*>(Reserve(table->fieldLength(i) + 1u));
    if (field.value == nullptr) reserved = false;
  }
  if (!reserved) {
    CloseDbfTable(table);
    SetLastError(kENOMEM);
    return nullptr;
  }
  uint8_t terminator = 0;
  if (!ReadUpTo(fd, &terminator, 1)) {
    int error = LastError();
    CloseDbfTable(table);
    SetLastError(error);
    return nullptr;
  }
  return table;
}

void CloseDbfTable(DbfTable* table) {
  if (table == nullptr) return;
  if (table->handle >= 0) FileClose(table->handle);
  if (table->fields != nullptr) {
    for (int i = 0; i < table->fieldCount; ++i) {
      Unreserve(table->fields[i].descriptor);
      Unreserve(table->fields[i].value);
    }
    Unreserve(table->fields);
  }
  table->~DbfTable();
  Unreserve(table);
}

}  // namespace zvmig
