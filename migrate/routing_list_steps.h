// The steps of the routing and list configuration conversion (migrate/routing_list.h), each
// with the contract the conversion relies on.
#ifndef ZVMIG_MIGRATE_ROUTING_LIST_STEPS_H_
#define ZVMIG_MIGRATE_ROUTING_LIST_STEPS_H_

#include <cstddef>
#include <cstdint>

namespace zvmig {

// Routing files: copies the file that field (the referenced path inside the loaded contents,
// fieldCapacity bytes up to the end of the contents) names to the directory of dst, under its
// own name, and rewrites field to name that copy as the new installation sees it. Returns 0,
// the status of the copy (the field is rewritten all the same), 401 after message 401 (a
// destination without "/", a referenced name that is not a plain file name), or -1 after a
// logged line when the rewritten path does not fit (nothing copied, field unchanged).
int16_t CopyReferencedFile(const char* src, const char* dst, char* field, size_t fieldCapacity);

// List files: name points at the group file name field (13 bytes) inside the loaded contents;
// its 13th byte becomes a terminator. Copies that file from the directory of src to the
// directory of dst. Returns 0, the status of the copy, or -1 (a path without "/", silently; a
// name that is not a plain file name or a path too long, logged).
int16_t CopyGroupFile(char* name, const char* src, const char* dst);

// The old event handle of the list file src (the word at offset 20 of its file information),
// or 0 after a logged failure.
int16_t GetOldEventNumber(const char* src);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_ROUTING_LIST_STEPS_H_
