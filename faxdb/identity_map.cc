/*
 * Translates user identifiers from old fax directory files into mail directory identifiers of the
 * new tree. SetUpIdentityMap has to run first: it leaves the fax server account's old and new
 * identifiers in FaxState(). MapUserIdentifier answers for that account from this state and takes
 * other users through two lookups, from the old identifier to an object ID and from there to the
 * new mail directory. A failed lookup is logged and gives length 0.
 */
#include "faxdb/identity_map.h"

#include <cstring>
#include <string>

#include "common/install_log.h"
#include "faxdb/fax_db_format.h"
#include "platform/platform.h"

namespace zvmig {

namespace {

// Names with a fixed meaning in files below version 3, compared exactly.
constexpr const char* kBinderySupervisor = "SUPERVISOR";
constexpr const char* kFaxServerAccount = "ZENTRIVO";

// Returns 0 when the set-up found no new identifier, which MapUserIdentifier passes on as "leave
// the entry out".
size_t CopyNewFaxMid(IdentifierText* out) {
  out->Assign(FaxState().nMid.view());
  return out->size();
}

}  // namespace

void FormatIdentifierText(uint32_t value, IdentifierText* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Eight digits hold any 32-bit value. They are gathered lowest first and appended in reverse:
  // 0x1F00A is stored as a, 0, 0, f, 1 and written as "1f00a".
  char digits[8];
  size_t n = 0;
  // Tested after the body, so that 0 still yields one digit.
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out->Clear();
  while (n > 0) out->Append(digits[--n]);
}

uint32_t ParseHexNumber(const char* text) {
  uint32_t value = 0;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else {
      break;
    }
    // From the ninth digit on, the oldest digit is shifted out at the top.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

uint16_t SetUpIdentityMap(uint16_t cid, uint32_t oNdsID, const uint8_t* rec) {
  FaxdbState& fax = FaxState();
  const uint32_t faxID = faxdb::RecordFaxId(rec);
  const uint32_t nNdsID = faxdb::RecordNNdsId(rec);
  const std::string faxName = faxdb::RecordFaxName(rec);
  LogPrint("\n\n*****\tcid: %X; oNdsID: %lX; nNdsID: %lX\n\t%s; faxID: %lX", cid, oNdsID, nNdsID,
           faxName.c_str(), faxID);

  uint16_t rc = 0;
  do {
    // Leaves with rc 0 and the state untouched; the closing log line is still written.
    if (nNdsID == faxdb::kNoDirectoryServices) break;  // a plain copy needs no identities

    // The fax server's account in the old installation: by name on the connection when it had
    // no directory services, otherwise by its account name in the old tree.
    uint32_t objectId = 0;
    if (oNdsID == faxdb::kNoDirectoryServices) {
      rc = Sys().netware->GetObjectID(cid, kFaxServerAccount, kUserObjectType, &objectId);
    } else {
      rc = Sys().directory->GetUserObjectID(cid, oNdsID, faxName.c_str(), &objectId);
    }
    if (rc != 0) {
      LogFailure("failed get user obj ID [%X]", rc);
      break;
    }
    // Without old directory services the account is only confirmed; oMid stays as it is.
    if (oNdsID != faxdb::kNoDirectoryServices) {
      rc = Sys().directory->GetObjectMailDirID(cid, oNdsID, objectId, &fax.oMid);
      if (rc != 0) {
        LogFailure("failed 1st FAXNDS_GetObjectMailDirID [%X]", rc);
        break;
      }
    }
    // Received in a local, so nMid changes only once this lookup has succeeded; oMid may already
    // be set by then.
    uint32_t newMailDir = 0;
    rc = Sys().directory->GetObjectMailDirID(cid, nNdsID, faxID, &newMailDir);
    if (rc != 0) {
      LogFailure("failed 2nd FAXNDS_GetObjectMailDirID [%X]", rc);
      break;
    }
    FormatIdentifierText(newMailDir, &fax.nMid);
    rc = 0;
  } while (false);

  LogPrint("rc: %X; oMid: %lX; nMid: %s", rc, fax.oMid, fax.nMid.c_str());
  return rc;
}

size_t MapUserIdentifier(uint16_t cid, uint32_t oNdsID, uint32_t nNdsID, const char* who,
                         IdentifierText* out, int16_t version) {
  out->Clear();
  uint32_t objectId = 0;
  if (version < faxdb::kFirstMailDirIdVersion) {
    // Both fixed names are settled before the name lookup, so neither costs a call or logs a
    // failure.
    if (std::strcmp(who, kBinderySupervisor) == 0) return 0;
    if (std::strcmp(who, kFaxServerAccount) == 0) return CopyNewFaxMid(out);
    uint16_t rc = Sys().netware->GetObjectID(cid, who, kUserObjectType, &objectId);
    if (rc != 0) {
      LogFailure("failed to get user object ID [%X]; who: %s", rc, who);
      return 0;
    }
  } else {
    const uint32_t oldMailDir = ParseHexNumber(who);
    LogPrint("who: %s; mail dir id: %lX", who, oldMailDir);
    // Compared as numbers, so "f01" and "F01" both match an oMid of 0xF01.
    if (oldMailDir == FaxState().oMid) return CopyNewFaxMid(out);
    uint16_t rc = Sys().directory->GetObjectIDFromMailDirID(cid, oNdsID, oldMailDir, &objectId);
    if (rc != 0) {
      LogFailure("failed to get user object ID [%X]; who: %s", rc, who);
      return 0;
    }
  }
  uint32_t newMailDir = 0;
  // Both branches arrive here with an object ID, which is now looked up in the new tree.
  uint16_t rc = Sys().directory->GetObjectMailDirID(cid, nNdsID, objectId, &newMailDir);
  if (rc != 0) {
    LogFailure("failed FAXNDS_GetObjectMailDirID [%X]; uid: %lX", rc, objectId);
    return 0;
  }
  FormatIdentifierText(newMailDir, out);
  return out->size();
}

}  // namespace zvmig
