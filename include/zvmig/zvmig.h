/* zvmig: the migration library's public interface.
 *
 * The host (an installation program, or the zvmig command) loads libzvmig.so, builds its
 * records and calls these entry points one at a time. Every entry returns a signed 16-bit
 * status: 0 success, -9 the library stopped after a full disk (reload it to try again),
 * -6 a source of the wrong kind, -7 a wrong file signature, -1 a failure without a message
 * id, a positive value the id of the message that reported the failure (406 no memory,
 * 410 directory not created, 401 bad path in a routing file, 413 no free space, 417 I/O
 * error, 418 file not found, 419 file locked, 420 file in use, 421 no more file handles).
 * Negative CAS codes are passed on from the CAS library. FAXINST.LOG in the Windows
 * directory says what happened.
 *
 * Export ordinals of the original module, kept as documentation of the interface:
 *   1 WEP, 2 ZVUPDATECLIENTFILE, 3 ZVMIGRATEUSERSTUFF, 4 ZVUPDATEFAXDRVCFG,
 *   5 UPDATEFAXDRVCFG, 7 ZVCONVERTFAXDB (ordinal 6 is not an entry point).
 */
#ifndef ZVMIG_ZVMIG_H_
#define ZVMIG_ZVMIG_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZVMIG_EXPORT __attribute__((visibility("default")))
#else
#define ZVMIG_EXPORT
#endif

/* MigrationContext: the host's installation record. The library reads four zero-terminated
 * strings at these byte offsets and nothing else; it never writes the record. */
#define ZVMIG_CTX_HOST_OFFSET 1284    /* file server holding both installations */
#define ZVMIG_CTX_OLDHOME_OFFSET 1396 /* old installation, VOLUME:dir */
#define ZVMIG_CTX_TMP_OFFSET 2116     /* where the new installation is built, VOLUME:dir */
#define ZVMIG_CTX_NEWHOME_OFFSET 2919 /* home of the new installation, as files must name it */
#define ZVMIG_CTX_SIZE 3048           /* a record this large holds every member */

/* Conversion record of ZVCONVERTFAXDB, read at these byte offsets. */
#define ZVMIG_REC_FAXID_OFFSET 3720   /* uint32: fax server's object id, new directory */
#define ZVMIG_REC_NNDSID_OFFSET 3724  /* uint32: new directory-services id; 0xFFFFFFFF copies */
#define ZVMIG_REC_FAXNAME_OFFSET 3728 /* text: fax server's account name, old directory */
#define ZVMIG_REC_SUPUSER_OFFSET 4240 /* text: supervisor's directory name */
#define ZVMIG_REC_REPFLAG_OFFSET 4752 /* uint16: supervisor entry rule, 0, 1 or 2 */
#define ZVMIG_REC_SIZE 4754

/* Statuses the entry points return. A positive status is the id of the message that reported
 * the failure in FAXINST.LOG; other negative values are CAS library codes passed on. */
#define ZVMIG_STATUS_OK 0
#define ZVMIG_STATUS_FAILED (-1)          /* a failure without a message id */
#define ZVMIG_STATUS_WRONG_KIND (-6)      /* ZVCONVERTFAXDB: source is neither .EMA nor .IRD */
#define ZVMIG_STATUS_WRONG_SIGNATURE (-7) /* ZVCONVERTFAXDB: wrong file signature */
#define ZVMIG_STATUS_STOPPED (-9)         /* stopped after a full disk; reload to try again */
#define ZVMIG_STATUS_WRONG_DIRECTORY 400  /* wrong directory path */
#define ZVMIG_STATUS_BAD_FAX_PATH 401     /* bad fax path in a routing file */
#define ZVMIG_STATUS_CAS_OPEN 402         /* failed to open CAS */
#define ZVMIG_STATUS_CAS_SET_SERVER 403   /* failed to set the CAS server */
#define ZVMIG_STATUS_CAS_ALLOCATE 404     /* failed to allocate an event handle */
#define ZVMIG_STATUS_CAS_SET_EVENT 405    /* failed to set an event handle */
#define ZVMIG_STATUS_NO_MEMORY 406        /* not enough memory */
#define ZVMIG_STATUS_DIR_NOT_CREATED 410  /* directory not created */
#define ZVMIG_STATUS_NO_FREE_SPACE 413    /* no free space */
#define ZVMIG_STATUS_OPEN_FAILED 414      /* failed to open a file */
#define ZVMIG_STATUS_READ_FAILED 415      /* failed to read a file */
#define ZVMIG_STATUS_WRITE_FAILED 416     /* failed to write a file */
#define ZVMIG_STATUS_IO_FAILED 417        /* I/O error */
#define ZVMIG_STATUS_NOT_FOUND 418        /* file not found */
#define ZVMIG_STATUS_LOCKED 419           /* file is locked */
#define ZVMIG_STATUS_IN_USE 420           /* file is being used */
#define ZVMIG_STATUS_NO_HANDLES 421       /* no more file handles */

/* Every entry answers a null string or record argument with a log line naming it and -1
 * (ZVMIGRATEUSERSTUFF: -9 instead once the library has stopped), and never lets an exception
 * out: a memory failure is logged as message 406 and answered with 406. */

/* The problem channel. When the environment names a file descriptor in ZVMIG_PROBLEM_FD at
 * the library's load, every problem the library meets is also written to that descriptor as
 * one record, so that a host can count them per call without reading FAXINST.LOG back:
 *
 *   KIND SP LENGTH LF TEXT LF
 *
 * KIND is one word, LENGTH the decimal byte count of TEXT (which may hold line feeds):
 *   failure  an entry written to FAXINST.LOG that says something was not done or not done
 *            right (a file not opened, read or written, an entry left out, a path not
 *            rewritten, ...); TEXT is the entry as logged
 *   passed   a file or folder that a user's migration passed over; TEXT is the reason, a tab
 *            and the path ("not a DOS name", "hidden", "no rule for the kind")
 *   entries  after a directory database conversion: "KEPT LEFTOUT", the entries written and
 *            the entries left out of the destination
 *   handle   an event handle the load has taken (its bit is set in FAX.SEQ), sent before it
 *            is registered with the CAS library, whether or not that then succeeds; TEXT is
 *            the handle in decimal
 * A host reads the descriptor while the calls run (a pipe) or after them (a file). The
 * library never closes it; write errors on it are ignored. */
#define ZVMIG_PROBLEM_FD_ENV "ZVMIG_PROBLEM_FD"

/* Flag bits of ZVMIGRATEUSERSTUFF. */
#define ZVMIG_MIGRATE_CONFIG 1 /* routing and list configurations, WSRM.CFG */
#define ZVMIG_MIGRATE_CLIENT 2 /* client INI files, KX*.DBF tables, .COD, .MSG, .DCX */
#define ZVMIG_MIGRATE_LISTS 4  /* TRANSMIT.FXL and RECEIVE.FXL with their documents */
#define ZVMIG_MIGRATE_FILES 8  /* other user files, copied as they are */

/* Ordinal 1. Library exit: ignores its argument, returns 1. */
ZVMIG_EXPORT int16_t WEP(int16_t exitCode);

/* Ordinal 2. Creates dst from src with every stored path that begins with oldPrefix changed
 * to begin with newPrefix: an INI file when src names ".INI"/".ini", a dBASE table otherwise. */
ZVMIG_EXPORT int16_t ZVUPDATECLIENTFILE(const char* src, const char* dst, const char* oldPrefix,
                                        const char* newPrefix);

/* Ordinal 3. Migrates the user directory src (under USER of the old installation) into dst
 * (under USER of the new one, which must exist), for the kinds of files in flag. A dst of
 * more than 18 characters is refused with a log line and -1 (nothing is migrated). */
ZVMIG_EXPORT int16_t ZVMIGRATEUSERSTUFF(uint16_t casValue, const void* ctx, const char* src,
                                        const char* dst, uint16_t flag);

/* Ordinal 4. Logs a header, then does what UPDATEFAXDRVCFG does. */
ZVMIG_EXPORT int16_t ZVUPDATEFAXDRVCFG(const char* src, const char* dst, const char* mapFile);

/* Ordinal 5. Copies the fax driver configuration src to dst, renaming script keys through the
 * section SCRIPT_CONVERT of mapFile. */
ZVMIG_EXPORT int16_t UPDATEFAXDRVCFG(const char* src, const char* dst, const char* mapFile);

/* Ordinal 7. Converts one fax directory database (.EMA or .IRD) so that every entry names its
 * user by the new mail directory identifier; rec is the host's conversion record. */
ZVMIG_EXPORT int16_t ZVCONVERTFAXDB(const char* src, const char* dst, uint16_t cid, uint32_t oNdsID,
                                    const void* rec);

#ifdef __cplusplus
}
#endif

#endif /* ZVMIG_ZVMIG_H_ */
