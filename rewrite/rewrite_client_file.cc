// Placeholder so the library links while this module is being built; replaced by the module.
#include "rewrite/rewrite_client_file.h"

namespace zvmig {

int16_t RewriteClientFile(const char*, const char*, const char*, const char*, uint16_t) { return -1; }

}  // namespace zvmig
