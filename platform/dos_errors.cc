// Host errno values as the last-error codes the library expects.
#include "platform/dos_errors.h"

#include <cerrno>

#include "platform/platform.h"

namespace zvmig {

int DosErrno(int hostErrno) {
  switch (hostErrno) {
    case EMFILE:
    case ENFILE:
      return kEMFILE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kENOSPC;
    case EISDIR:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return kEACCES;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kENOENT;
    default:
      return hostErrno;
  }
}

}  // namespace zvmig
