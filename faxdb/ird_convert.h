// fax.ird conversion: member entries get the new identifier text of their user, members that
// cannot be mapped are left out, and when any are left out every group's member numbers are
// corrected so that they still name the same remaining members.
#ifndef ZVMIG_FAXDB_IRD_CONVERT_H_
#define ZVMIG_FAXDB_IRD_CONVERT_H_

#include <cstddef>
#include <cstdint>

namespace zvmig {

// The members left out: their positions in the source's member list, ascending, and how many
// member entries the source's list holds.
struct RemovedMembers {
  const uint16_t* positions = nullptr;
  size_t count = 0;
  size_t memberTotal = 0;
};

// Writes the converted copy of the loaded source (length bytes) to dst. Returns 0, -7 (wrong
// signature, dst not created; or a damaged group entry), -1 (a header shorter than 16 bytes or
// with a negative count, dst not created; a damaged member entry, a member count larger than
// the data, or a member entry whose write fell short), or the status of the failure report of
// the open or a write. A conversion that fails after dst was created removes dst again.
int16_t ConvertIrdFile(uint16_t cid, uint32_t oNdsID, uint32_t nNdsID, uint8_t* data,
                       uint16_t length, const char* dst);

// Converts the member entry at entry (available bytes behind it: available) and writes it to
// fd. Returns its source length; the negated source length when the member is left out
// (nothing written); 0 when the entry is damaged (tag, lengths or size; logged) or the write
// fell short (reported).
int ConvertIrdMember(const uint8_t* entry, size_t available, uint16_t cid, uint32_t oNdsID,
                     uint32_t nNdsID, int fd, int16_t version, const char* dst);

// Corrects the group entry at entry (available bytes behind it) in place for the removed
// members and writes it to fd; *entryLength receives the entry's source length. Returns 0, -7
// for a damaged entry (tag, lengths or size) or a member number beyond the member list
// (logged), or the status of the failure report of a short write.
int16_t ConvertIrdGroup(uint8_t* entry, size_t available, const RemovedMembers& removed,
                        const char* dst, int fd, size_t* entryLength);

// Takes the numbers of removed members out of the n 16-bit member numbers at numbers
// (compacting the list in place, order kept) and lowers every other number by the count of
// removed positions below it. Returns how many numbers it took out.
size_t RemoveGroupMembers(uint8_t* numbers, size_t n, const RemovedMembers& removed);

}  // namespace zvmig

#endif  // ZVMIG_FAXDB_IRD_CONVERT_H_
