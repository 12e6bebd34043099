// Host errno values as the last-error codes the library expects.
#ifndef ZVMIG_PLATFORM_DOS_ERRORS_H_
#define ZVMIG_PLATFORM_DOS_ERRORS_H_

namespace zvmig {

// A host errno as the last-error code the library expects: EMFILE/ENFILE 24, ENOSPC/EDQUOT/EFBIG
// 28, EISDIR/EPERM/EROFS/ETXTBSY 13, ENOTDIR/ELOOP/ENAMETOOLONG 2, others unchanged.
int DosErrno(int hostErrno);

}  // namespace zvmig

#endif  // ZVMIG_PLATFORM_DOS_ERRORS_H_
