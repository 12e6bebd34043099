/*
 * Builds the byte records that entry points receive from the host. Both builders start from a
 * zero-filled buffer and write each member at its public offset, with Place handling the texts and
 * the EncodeFixed functions the numbers.
 */
#include "tests/support/host_records.h"

#include <cstdio>
#include <cstdlib>

#include "base/coding.h"
#include "zvmig/zvmig.h"

namespace zvmig::testing {

namespace {

// Copies text into [at, end) of the record, leaving room for its terminator.
void Place(std::vector<uint8_t>* record, size_t at, size_t end, const std::string& text,
           const char* member) {
  // The extra 1 is for the terminator: a 16-byte member takes at most 15 characters.
  if (text.size() + 1 > end - at) {
    std::fprintf(stderr, "host record: %s of %zu characters does not fit in %zu bytes\n", member,
                 text.size(), end - at);
    std::abort();
  }
  // No terminator is written; the zero fill supplies it, so the record must still be zero here.
  text.copy(reinterpret_cast<char*>(record->data() + at), text.size());
}

}  // namespace

std::vector<uint8_t> HostContext(const std::string& host, const std::string& oldHome,
                                 const std::string& tmp, const std::string& newHome) {
  std::vector<uint8_t> r(ZVMIG_CTX_SIZE, 0);
  // Each text ends where the next member begins, so these pairs depend on the order of members in
  // the header.
  Place(&r, ZVMIG_CTX_HOST_OFFSET, ZVMIG_CTX_OLDHOME_OFFSET, host, "host");
  Place(&r, ZVMIG_CTX_OLDHOME_OFFSET, ZVMIG_CTX_TMP_OFFSET, oldHome, "oldHome");
  Place(&r, ZVMIG_CTX_TMP_OFFSET, ZVMIG_CTX_NEWHOME_OFFSET, tmp, "tmp");
  Place(&r, ZVMIG_CTX_NEWHOME_OFFSET, ZVMIG_CTX_SIZE, newHome, "newHome");
  return r;
}

std::vector<uint8_t> HostConversionRecord(uint32_t faxId, uint32_t nNdsId,
                                          const std::string& faxName, const std::string& supUser,
                                          uint16_t repFlag) {
  std::vector<uint8_t> r(ZVMIG_REC_SIZE, 0);
  EncodeFixed32(r.data() + ZVMIG_REC_FAXID_OFFSET, faxId);
  EncodeFixed32(r.data() + ZVMIG_REC_NNDSID_OFFSET, nNdsId);
  Place(&r, ZVMIG_REC_FAXNAME_OFFSET, ZVMIG_REC_SUPUSER_OFFSET, faxName, "faxName");
  Place(&r, ZVMIG_REC_SUPUSER_OFFSET, ZVMIG_REC_REPFLAG_OFFSET, supUser, "supUser");
  EncodeFixed16(r.data() + ZVMIG_REC_REPFLAG_OFFSET, repFlag);
  return r;
}

}  // namespace zvmig::testing
