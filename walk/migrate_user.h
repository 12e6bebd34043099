// The per-user migration driver and the directory walk.
#ifndef ZVMIG_WALK_MIGRATE_USER_H_
#define ZVMIG_WALK_MIGRATE_USER_H_

#include <cstdint>

namespace zvmig {

// Migrates the user directory src (under USER of the old installation) into the new user
// directory named by newUserDir, for the kinds in flag. Returns the status of the main pass,
// the result of SetUserDir when the destination cannot be formed, or -9.
int16_t MigrateUser(const char* src, uint16_t flag);

}  // namespace zvmig

#endif  // ZVMIG_WALK_MIGRATE_USER_H_
