/*
 * Moves the entries of the old transmit and receive lists into the new document store, transmit
 * list first. MigrateFaxLists derives the list paths and sets up the store, MigrateFaxList walks
 * one list entry by entry, and LookUpEventFile completes an entry before its records are built
 * from it. Both lists draw document numbers from the one store.documentCounter, so received
 * documents follow directly on the transmitted ones and a single number divides the two groups. A
 * cleared State().continueFlag ends the run before the final counts are written.
 */
#include "docstore/fax_lists.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/whole_file.h"
#include "docstore/docstore_state.h"
#include "docstore/document.h"
#include "docstore/document_store.h"
#include "docstore/event_file_format.h"
#include "zvmig/zvmig.h"

namespace zvmig {

namespace {

constexpr uint16_t kCasOpenMode = 255;
constexpr std::string_view kTransmitList = "TRANSMIT.FXL";
constexpr std::string_view kReceiveList = "RECEIVE.FXL";

// The name the CAS library gives is put beside the list file; only a plain file name may be,
// so that it cannot reach into another directory or onto another volume.
bool IsPlainEventFileName(std::string_view name) {
  if (name.empty()) return false;
  // The colon is refused too, since "C:name" selects a drive without any slash.
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

// dir (without its last "/") of path into *dir; false when path has no "/".
bool DirectoryOf(std::string_view path, PathBuffer* dir) {
  // For "/X.FXL" the slash is at 0 and dir becomes empty; a caller that appends '/' again gets the
  // root back.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  return dir->Assign(path.substr(0, slash));
}

}  // namespace

// Returns -1 when there is no usable name or path, otherwise the result of hiding the file.
// MigrateFaxList ignores the result, so an entry without its event file is still migrated.
int16_t LookUpEventFile(int16_t cas, FaxListEntry* entry, const char* listPath, int transmit) {
  const char* name = Sys().cas->NameEventFile(cas, entry->casEventHandle());
  if (name == nullptr) return -1;
  if (!IsPlainEventFileName(name)) {
    LogFailure("event file name [%s] of event %d is not a plain file name; not opened", name,
               entry->casEventHandle());
    return -1;
  }
  PathBuffer path;
  if (!DirectoryOf(listPath, &path) || !path.Append('/') || !path.Append(name)) {
    LogFailure("path too long: %s/%s", listPath, name);
    return -1;
  }
  if (transmit) {
    int16_t status = 0;
    uint32_t length = 0;
    uint8_t* contents = LoadWholeFile(path.c_str(), &status, &length);
    if (contents != nullptr) {
      event_file::EventValues values;
      // Both values are replaced or neither: a load error or a file of 7 bytes leaves those read
      // from the list.
      if (status == 0 && event_file::ReadEventValues(contents, length, &values)) {
        entry->setSecondEvent(values.second);
        entry->setFirstEvent(values.first);
      }
      // Freed whenever a buffer came back, even if status reports an error.
      FreeWholeFile(contents);
    }
  }
  // Reached for receive entries too, and for transmit entries whose file could not be read.
  return static_cast<int16_t>(SetAttributes(path.c_str(), kAttrHidden));
}

int16_t MigrateFaxList(const char* listPath, int transmit) {
  int16_t listStatus = -1;
  uint16_t listPosition = 1;
  int16_t cas = -1;
  bool casOpen = false;
  DocState().transmitFlag = transmit;
  DocumentStore& store = Store();

  int fd = OpenPath(listPath, kOpenReadOnly, 0);
  if (fd < 0) {
    if (LastError() != kENOENT) ReportFileError('o', listPath);
    return 0;
  }

  uint8_t header[fax_list::kHeaderSize];
  int64_t firstEntry = -1;
  if (FileRead(fd, header, sizeof header) != static_cast<int>(sizeof header)) {
    ReportFileError('r', listPath);
  } else {
    int16_t gap = static_cast<int16_t>(DecodeFixed16(header + fax_list::kGapWordOffset));
    // The header read left the position at 113, so a gap of 10 gives 123 and a gap of -13 gives
    // 100.
    firstEntry = FileSeek(fd, gap, kSEEK_CUR);
    // A gap reaching back before the start of the file leaves no place to read entries from.
    if (firstEntry < 0) ReportFileError('r', listPath);
  }

  if (firstEntry >= 0) {
    int64_t length = FileLength(fd);
    if (length >= 0 && firstEntry > length) {
      LogFailure("first entry of [%s] would begin at %ld, past the end of the file", listPath,
                 static_cast<int32_t>(firstEntry));
    }
    LogPrint("====== [%s] ======", listPath);

    cas = Sys().cas->Open(State().casValue, kCasOpenMode);
    if (cas < 0) {
      // Without CAS the entries are still migrated, with the event values the list holds.
      LogMessage(kMsgCasOpen, -cas);
    } else {
      casOpen = true;
      listStatus = Sys().cas->SetServer(cas, State().host);
      if (listStatus != 0) LogMessage(kMsgCasSetServer, -listStatus, State().host);
    }

    FaxListEntry entry;
    int got;
    while ((got = FileRead(fd, entry.data(), FaxListEntry::kSize)) ==
           static_cast<int>(FaxListEntry::kSize)) {
      // An empty slot uses up neither a document number nor a list position.
      if (entry.inUse() == 0) continue;
      // Document numbers are 16-bit; a wrapped number would overwrite document 1 and onward.
      if (store.documentCounter == UINT16_MAX) {
        LogFailure("more than %u documents; the rest of [%s] is not migrated",
                   static_cast<unsigned>(UINT16_MAX), listPath);
        listStatus = -1;
        break;
      }
      if (casOpen) LookUpEventFile(cas, &entry, listPath, transmit);
      // The number is only taken once both records are appended. With the counter at 4 the entry
      // is tried as 5; if it fails, the next entry is tried as 5 again.
      uint16_t number = static_cast<uint16_t>(store.documentCounter + 1);
      listStatus = MigrateDocument(number, &entry, transmit);
      if (listStatus == ZVMIG_STATUS_STOPPED) break;
      if (listStatus != 0) continue;

      int16_t status = AppendListRecord(number, entry, transmit, listPosition);
      if (status == 0) status = AppendDocumentRecord(number, entry, transmit);
      // Checked before the counter moves, so an entry during which the run was stopped is not
      // counted.
      if (!State().continueFlag) {
        listStatus = ZVMIG_STATUS_STOPPED;
        break;
      }
      listStatus = status != 0 ? 1 : 0;
      if (listStatus == 0) {
        ++store.documentCounter;
        ++listPosition;
      }
    }
    // A trailing partial entry ends the list; a failed read leaves its entries behind: say so.
    if (got < 0) ReportFileError('r', listPath);
  }
  FileClose(fd);

  if (listStatus == 0) {
    // listPosition is the next free position, starting at 1: after three migrated entries it is 4
    // and the count written is 3.
    listStatus = WriteListCounter(transmit, static_cast<uint16_t>(listPosition - 1));
  }
  if (casOpen) Sys().cas->Close(cas);
  return listStatus;
}

// Only the directories of src and dst matter; their last components are dropped and the fixed list
// names are appended to the source directory.
int16_t MigrateFaxLists(const char* src, const char* dst) {
  PathBuffer destDir;
  PathBuffer listDir;
  if (!DirectoryOf(dst, &destDir) || !DirectoryOf(src, &listDir)) {
    LogFailure("wrong list path: %s, %s", src, dst);
    return -1;
  }
  PathBuffer transmitList(listDir.view());
  PathBuffer receiveList(listDir.view());
  if (!transmitList.Append('/') || !transmitList.Append(kTransmitList) ||
      !receiveList.Append('/') || !receiveList.Append(kReceiveList)) {
    LogFailure("path too long: %s/%s", listDir.c_str(), std::string(kTransmitList).c_str());
    return -1;
  }

  // A failed set-up is not looked at: the opens that then fail are reported where they occur.
  SetUpDocumentStore(destDir.c_str());
  DocumentStore& store = Store();
  DocstoreState& state = DocState();
  // The records' tables stay open from one record to the next until the counts are written.
  std::optional<HeldStoreTables> held(std::in_place);

  state.currentListFile.Assign(transmitList.view());
  MigrateFaxList(transmitList.c_str(), 1);
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;

  // Must be taken before the receive list advances the shared counter. With 3 transmitted and 2
  // received documents, transmitted is 3, all becomes 5, and the received ones are numbers 4 and
  // 5.
  const uint16_t transmitted = store.documentCounter;
  state.transmitDocuments = transmitted;
  store.counts[store::kTransmitListTable] = transmitted;
  // n is 32 bits wide because a 16-bit n would wrap to 0 after 65535 and the loop would never end
  // at a full counter.
  for (uint32_t n = 1; n <= transmitted; ++n) {
    AppendDocumentFileRecord(static_cast<uint16_t>(n));
  }

  state.currentListFile.Assign(receiveList.view());
  MigrateFaxList(receiveList.c_str(), 0);
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;

  const uint16_t all = store.documentCounter;
  store.counts[store::kReceiveListTable] = static_cast<uint16_t>(all - transmitted);
  for (uint32_t n = static_cast<uint32_t>(transmitted) + 1; n <= all; ++n) {
    AppendDocumentFileRecord(static_cast<uint16_t>(n));
  }
  store.counts[store::kDocumentTable] = all;
  store.counts[store::kDocumentFileTable] = all;
  store.counts[store::kScheduleTable] = 0;
  if (!State().continueFlag) return ZVMIG_STATUS_STOPPED;

  // Lets go of the held tables before the counts are written; on the early returns above, the
  // destructor of held does this.
  held.reset();
  WriteRecordCounts();
  return 0;
}

}  // namespace zvmig
