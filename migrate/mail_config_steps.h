// The steps of the mail configuration conversion (migrate/mail_config.h).
#ifndef ZVMIG_MIGRATE_MAIL_CONFIG_STEPS_H_
#define ZVMIG_MIGRATE_MAIL_CONFIG_STEPS_H_

#include <cstdint>

namespace zvmig {

// Converts one record file: the mail directory moved into the new installation (or, with
// isTemplate 1, the placeholder texts in place of the mail directory and login name), written
// to dst through the server copy, then the companion file copied beside it. Returns 0; 1 when
// the record could not be written after its mail directory was replaced; the status of that
// write otherwise; -1 after a logged line when the record file is longer than one record or
// the new mail directory would exceed 80 characters (nothing written); or the status of
// ReadMailRecord.
int16_t ConvertMailRecord(const char* src, const char* dst, int isTemplate);

// Copies the file named by field (the 13-byte companion name field of a record) from the
// directory of src to the directory of dst. -1 when the name is empty, or, after a logged
// line, when it fills its field without a terminator, is not a plain file name or does not
// fit in a path; otherwise the status of CopyServerFile.
int16_t CopyCompanionFile(const char* src, const char* dst, const char* field);

}  // namespace zvmig

#endif  // ZVMIG_MIGRATE_MAIL_CONFIG_STEPS_H_
