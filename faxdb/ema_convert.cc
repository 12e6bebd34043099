/*
 * Converts an .EMA database held in memory into a new file, line by line, and fetches the mail
 * configuration text that goes into the supervisor's entry. ConvertEmaFile checks the header and
 * the host's record before it creates the destination, so a failure there leaves no file behind.
 * It then writes the source header as a placeholder, converts the lines, and overwrites that
 * header once the number of dropped entries is known. From the moment the destination is open,
 * returns go through FinishDestination, which closes the handle and removes the file when the
 * status is not 0.
 */
#include "faxdb/ema_convert.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/mail_record.h"
#include "common/mail_record_format.h"
#include "common/paths.h"
#include "faxdb/db_output.h"
#include "faxdb/fax_db_format.h"
#include "faxdb/fax_db_reader.h"
#include "faxdb/faxdb_state.h"
#include "faxdb/identity_map.h"
#include "platform/win_format.h"

namespace zvmig {

namespace {

using faxdb::kEmaFieldSeparator;
using faxdb::kEmaLineEnd;
using faxdb::kHeaderSize;

constexpr const char* kWsrmBelowHome = "USER/1/WSRM.CFG";

using EmaLine = FixedString<faxdb::kEmaMaxLine + 1>;
using WhoText = FixedString<faxdb::kEmaMaxWho + 1>;

// The 49 holds because ConvertEmaFile drops a longer field 1 before it compares, and refuses a
// longer rep when repFlag is 1. AnsiUpper works in place, so the comparison needs copies.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  WhoText ua(a), ub(b);  // both at most 49 characters here
  AnsiUpper(ua.data());
  AnsiUpper(ub.data());
  return ua.view() == ub.view();
}

}  // namespace

const char* ReadWsrmText(const char* srcPath, WsrmText* text) {
  // Cleared first, so that the early returns below hand back an empty text and not what the
  // caller's buffer held before.
  text->Clear();
  WsrmText path;
  const char* slash = nullptr;
  if (path.Assign(srcPath)) {
    ToForwardSlashes(path.data());
    // The home directory is the first directory of the volume: behind the colon, and behind
    // a slash written right after the colon.
    const char* colon = std::strchr(path.c_str(), ':');
    if (colon != nullptr) {
      // For "SRV/SYS:/FAX/DB/OLD.EMA" the search starts behind the leading slash and stops at the
      // one after FAX. For "SRV/SYS:/OLD.EMA" it finds none, and slash stays null.
      const char* from = colon[1] == '/' ? colon + 1 : colon;
      slash = std::strchr(from + 1, '/');
    }
  }
  if (slash == nullptr) {
    LogFailure("No mail configuration path for %s; empty configuration text", srcPath);
    return text->c_str();
  }
  // The slash itself is kept, since kWsrmBelowHome begins without one: "SRV/SYS:FAX/DB/OLD.EMA" is
  // cut to the 12 characters "SRV/SYS:FAX/".
  path.Truncate(static_cast<size_t>(slash + 1 - path.c_str()));
  if (!path.Append(kWsrmBelowHome)) {
    LogFailure("Mail configuration path for %s too long; empty configuration text", srcPath);
    return text->c_str();
  }
  uint8_t record[kMailRecordSize] = {};
  if (ReadMailRecord(path.c_str(), record) != 0) return text->c_str();
  const char* found = reinterpret_cast<const char*>(record + mail_record::kConfigTextOffset);
  // The field may be filled to its full width without a terminator, so the length is bounded by
  // that width.
  text->Assign(std::string_view(found, strnlen(found, mail_record::kConfigTextWidth)));
  return text->c_str();
}

// The lines are parsed where they lie: the views and pointers below refer into data, which must
// stay loaded for the whole call. When the entries have been written without failure, the version
// and count words in data itself are overwritten too, so the buffer then no longer matches the
// source file.
int16_t ConvertEmaFile(uint16_t cid, uint32_t oNdsID, uint32_t nNdsID, uint8_t* data,
                       uint16_t length, const char* dst, const char* srcPath) {
  faxdb::DbHeader header;
  const faxdb::HeaderFault headerFault = faxdb::ReadDbHeader(data, length, &header);
  if (headerFault == faxdb::HeaderFault::kNoSignature) return -7;
  if (headerFault == faxdb::HeaderFault::kCutShort) {
    LogFailure("Truncated header in %s: %d bytes", srcPath, length);
    return -1;
  }

  const uint8_t* rec = FaxState().currentRecord;
  const int16_t repFlag = rec != nullptr ? faxdb::RecordRepFlag(rec) : 0;
  const std::string supUser = rec != nullptr ? faxdb::RecordSupUser(rec) : std::string();
  std::string_view repText;
  // Without a '.' find gives npos and the whole supUser is taken; "admin.ACME" gives "admin". The
  // view points into supUser, which must outlive it.
  if (repFlag != 0) repText = std::string_view(supUser).substr(0, supUser.find('.'));
  const std::string repShown(repText);
  const int16_t version = header.version;
  LogPrint("version %d; repFlag: %d; supUser: %s; rep: %s", version, repFlag, supUser.c_str(),
           repShown.c_str());
  // The supervisor's entry is found by comparing field 1 with rep; a rep longer than any field
  // 1 can be would silently complete nothing.
  if (repFlag == 1 && repText.size() > faxdb::kEmaMaxRep) {
    LogFailure("supUser too long: rep is %d characters, at most %d", repText.size(),
               faxdb::kEmaMaxRep);
    return -1;
  }

  int fd = CreateDestination(dst);
  if (fd < 0) return ReportFileError('o', dst);
  // This reserves the 16 bytes at the front. The version and count in them are still those of the
  // source until the rewrite at the end.
  if (!WriteAll(fd, data, kHeaderSize)) {
    return FinishDestination(fd, dst, ReportFileError('w', dst));
  }

  int16_t status = 0;
  // Entries to subtract from the header's count: dead ones as well as the live ones that leftOut
  // counts.
  int removed = 0;
  long written = 0;  // entries in the destination
  long leftOut = 0;  // live entries left out of it
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + faxdb::EmaEntriesEnd(data, length);
  const char* line = text + kHeaderSize;
  WsrmText wsrm;
  while (line < end) {
    const faxdb::EmaLineView entry = faxdb::ReadEmaLine(line, end);
    const size_t lineLength = entry.length;
    const char* next = entry.next;
    const char* lf = next != nullptr ? next - 1 : nullptr;
    const char* comma1 = entry.comma1;
    const char* comma2 = entry.comma2;

    // Counted before the test of next, so a dead entry at the very end lowers the count even
    // without a line feed.
    if (entry.kind == faxdb::EmaLineKind::kDead) {
      ++removed;
      if (next == nullptr) break;
      line = next;
      continue;
    }
    if (entry.kind == faxdb::EmaLineKind::kBlank ||
        entry.kind == faxdb::EmaLineKind::kTooFewFields) {
      if (next == nullptr) break;  // a last line without its fields ends the entries
      // A line with nothing on it is no entry; one with fewer than two fields cannot be
      // converted and is left out rather than written with the old user's identifier.
      if (entry.kind == faxdb::EmaLineKind::kTooFewFields) {
        LogFailure("Entry without two fields left out: [%s]", Excerpt(line, lineLength).c_str());
        ++removed;
        ++leftOut;
      }
      line = next;
      continue;
    }
    const std::string_view field1 = entry.who();
    // Must come before WhoText is built, which has room for 49 characters and a terminator.
    if (entry.kind == faxdb::EmaLineKind::kWhoTooLong) {
      LogFailure("Entry with a user identifier over %d characters left out: [%s]",
                 faxdb::kEmaMaxWho, Excerpt(line, lineLength).c_str());
      ++removed;
      ++leftOut;
      if (next == nullptr) break;
      line = next;
      continue;
    }
    const WhoText who(field1);
    IdentifierText id;
    // A result of 0 means the user has no new identifier. This too is counted before the test of
    // next, so an unmappable last line without a line feed still lowers the count.
    if (MapUserIdentifier(cid, oNdsID, nNdsID, who.c_str(), &id, version) == 0) {
      ++removed;
      ++leftOut;
      if (next == nullptr) break;
      line = next;
      continue;
    }
    if (next == nullptr) break;  // a last line without its line feed is not written

    EmaLine out;
    bool fits = out.Append(' ') && out.Append(id.view());
    // Field 3 must be empty and closed by a comma. comma2[1] can be read because the line is known
    // to end in a line feed. With rep "admin", " ADMIN,57,,old rest" keeps ",57,", gains the
    // configuration text and a comma, and loses the rest.
    if (repFlag == 1 && comma2[1] == kEmaFieldSeparator && EqualIgnoringCase(field1, repText)) {
      fits = fits &&
             out.Append(std::string_view(comma1, static_cast<size_t>(comma2 + 1 - comma1))) &&
             out.Append(ReadWsrmText(srcPath, &wsrm)) && out.Append(kEmaFieldSeparator);
    } else {
      // Copies from the first comma up to the line feed, so a carriage return before it is carried
      // over.
      fits = fits && out.Append(std::string_view(comma1, static_cast<size_t>(lf - comma1)));
    }
    fits = fits && out.Append(kEmaLineEnd);
    if (!fits) {
      LogFailure("Entry longer than %d characters once converted left out: [%s]",
                 faxdb::kEmaMaxLine, Excerpt(line, lineLength).c_str());
      ++removed;
      ++leftOut;
      line = next;
      continue;
    }
    if (!WriteAll(fd, out.view())) {
      status = ReportFileError('w', dst);
      break;
    }
    ++written;
    line = next;
  }

  bool supervisorAppended = false;
  // Looks up the full supUser, not the shortened rep. The status is not tested here, so the line
  // is tried even after a failed write; status then keeps its failure and the header is not
  // rewritten. A supervisor that cannot be mapped is no error.
  if (repFlag == 2) {
    IdentifierText id;
    if (MapUserIdentifier(cid, oNdsID, nNdsID, supUser.c_str(), &id, version) != 0) {
      EmaLine out;
      bool fits = out.Append(' ') && out.Append(id.view()) && out.Append(',') &&
                  out.Append(faxdb::kEmaSupervisorField2) && out.Append(',') &&
                  out.Append(ReadWsrmText(srcPath, &wsrm)) && out.Append(',') &&
                  out.Append(kEmaLineEnd);
      if (!fits) {
        // Cannot happen with an 8-digit identifier and a 256-byte text; kept as a guard.
        LogFailure("Supervisor entry longer than %d characters not written", faxdb::kEmaMaxLine);
        status = -1;
      } else if (!WriteAll(fd, out.view())) {
        status = ReportFileError('w', dst);
      } else {
        supervisorAppended = true;
        ++written;
      }
    }
  }

  if (status == 0) {
    const int sourceCount = DecodeFixed16(data + faxdb::kCountOffset);
    // Starts from the source's own count, not from written. A source that declares 2 entries but
    // has a zero byte after the first line still gets 2. An empty one with an appended supervisor
    // gets 0 - 0 + 1 = 1.
    int count = sourceCount - removed + (supervisorAppended ? 1 : 0);
    if (count < 0) {
      LogPrint("Entry count %d of %s is below the %d entries left out; written as 0", sourceCount,
               srcPath, removed);
      count = 0;
    }
    EncodeFixed16(data + faxdb::kVersionOffset, static_cast<uint16_t>(faxdb::kConvertedVersion));
    EncodeFixed16(data + faxdb::kCountOffset, static_cast<uint16_t>(count));
    // The seek is needed because the handle stands behind the last entry; the 16 bytes then
    // replace the placeholder exactly.
    if (FileSeek(fd, 0, kSEEK_SET) != 0 || !WriteAll(fd, data, kHeaderSize)) {
      status = ReportFileError('w', dst);
    }
  }
  if (status == 0) NoteEntryCounts(written, leftOut);
  return FinishDestination(fd, dst, status);
}

}  // namespace zvmig
