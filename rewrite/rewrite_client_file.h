// Client file path rewriting: INI files and dBASE tables.
#ifndef ZVMIG_REWRITE_REWRITE_CLIENT_FILE_H_
#define ZVMIG_REWRITE_REWRITE_CLIENT_FILE_H_

#include <cstdint>

namespace zvmig {

// Creates dst from src with every stored path that begins with oldPrefix changed to begin with
// newPrefix; an INI file when src contains ".INI" or ".ini", otherwise a dBASE table. Mode 1
// (the walk's deferred schedule table) also logs "%s ===>\n%s" and renumbers through lcfMap.
int16_t RewriteClientFile(const char* src, const char* dst, const char* oldPrefix,
                          const char* newPrefix, uint16_t mode);

}  // namespace zvmig

#endif  // ZVMIG_REWRITE_REWRITE_CLIENT_FILE_H_
