// The six exported entry points. Each records what the work needs, logs its header where it
// has one, and hands over to the module that does the work. No exception leaves an entry: a
// memory failure becomes message 406 and its status, anything else -1 with a log line.
#include <cstdint>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "common/install_log.h"
#include "common/library_state.h"
#include "drvcfg/update_fax_drv_cfg.h"
#include "faxdb/convert_fax_db.h"
#include "platform/platform.h"
#include "rewrite/rewrite_client_file.h"
#include "walk/migrate_user.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

constexpr size_t kMaxDstLength = decltype(LibraryState::newUserDir)::kMaxLength - 1;  // 18

template <class Work>
int16_t Guarded(const char* entry, Work work) {
  LogSession log;
  try {
    return work();
  } catch (const std::bad_alloc&) {
    try {
      return LogMessage(kMsgNoMemory);
    } catch (...) {
      return kMsgNoMemory;
    }
  } catch (const std::exception& e) {
    try {
      LogFailure("%s: unexpected failure: %s", entry, e.what());
    } catch (...) {
    }
    return -1;
  } catch (...) {
    try {
      LogFailure("%s: unexpected failure", entry);
    } catch (...) {
    }
    return -1;
  }
}

// A missing string argument is the host's mistake: one log line naming the argument, and -1.
bool Missing(const char* entry, const char* name, const void* value) {
  if (value != nullptr) return false;
  LogFailure("%s: missing argument %s", entry, name);
  return true;
}

// A single folder name: not empty, not "." or "..", without a separator, a colon or a control
// byte.
bool PlainFolderName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

int16_t MigrateUserStuff(uint16_t casValue, const void* ctx, const char* src, const char* dst,
                         uint16_t flag) {
  constexpr char kEntry[] = "ZVMIGRATEUSERSTUFF";
  LibraryState& st = State();
  // -9 always means the continue flag is clear, whatever else went wrong.
  auto result = [&](int16_t status) {
    return st.continueFlag ? status : int16_t{ZVMIG_STATUS_STOPPED};
  };
  if (Missing(kEntry, "ctx", ctx) || Missing(kEntry, "src", src) || Missing(kEntry, "dst", dst)) {
    return result(-1);
  }

  st.casValue = casValue;
  const char* record = static_cast<const char*>(ctx);
  st.host = record + ZVMIG_CTX_HOST_OFFSET;
  st.oldHome = record + ZVMIG_CTX_OLDHOME_OFFSET;
  st.tmp = record + ZVMIG_CTX_TMP_OFFSET;
  st.newHome = record + ZVMIG_CTX_NEWHOME_OFFSET;

  // src and dst name folders below USER of the old and the new installation; a name with a
  // separator, a volume or "." / ".." (or a byte no DOS name holds) would migrate some other
  // folder, or write the user's files beside the users or into CONTROL.
  for (const auto& [name, value] : {std::pair{"src", src}, std::pair{"dst", dst}}) {
    if (!PlainFolderName(value)) {
      LogFailure("%s is not a plain folder name, user not migrated: %s", name, value);
      return result(-1);
    }
  }

  // newUserDir holds "/" and at most 18 characters; a longer name would name another folder
  // once cut, so the user is not migrated.
  if (std::string_view(dst).size() > kMaxDstLength) {
    LogFailure("dst too long (more than 18 characters), user not migrated: %s", dst);
    return result(-1);
  }
  st.newUserDir.Assign("/");
  st.newUserDir.Append(dst);

  if (st.firstMigrateCall) {
    uint16_t rc = Sys().netware->GetConnectionID(st.host, 0, &st.hostConn);
    if (rc != 0) LogFailure("failed NWGetConnectionID for %s [%X]", st.host, rc);
    LogPrint("\n=== host: %s [%X]; newHome: %s; tmp: %s; flag: %X\nsrc: %s\ndst: %s", st.host,
             st.hostConn, st.newHome, st.tmp, flag, src, dst);
    st.firstMigrateCall = false;
  }

  return result(MigrateUser(src, flag));
}

}  // namespace
}  // namespace zvmig

using zvmig::Guarded;
using zvmig::Missing;

extern "C" {

ZVMIG_EXPORT int16_t WEP(int16_t /*exitCode*/) {
  return 1;
}

ZVMIG_EXPORT int16_t ZVUPDATECLIENTFILE(const char* src, const char* dst, const char* oldPrefix,
                                        const char* newPrefix) {
  constexpr char kEntry[] = "ZVUPDATECLIENTFILE";
  return Guarded(kEntry, [&]() -> int16_t {
    if (Missing(kEntry, "src", src) || Missing(kEntry, "dst", dst) ||
        Missing(kEntry, "oldPrefix", oldPrefix) || Missing(kEntry, "newPrefix", newPrefix)) {
      return -1;
    }
    return zvmig::RewriteClientFile(src, dst, oldPrefix, newPrefix, 0);
  });
}

ZVMIG_EXPORT int16_t ZVMIGRATEUSERSTUFF(uint16_t casValue, const void* ctx, const char* src,
                                        const char* dst, uint16_t flag) {
  int16_t status = Guarded("ZVMIGRATEUSERSTUFF", [&]() -> int16_t {
    return zvmig::MigrateUserStuff(casValue, ctx, src, dst, flag);
  });
  return zvmig::State().continueFlag ? status : int16_t{ZVMIG_STATUS_STOPPED};
}

ZVMIG_EXPORT int16_t ZVUPDATEFAXDRVCFG(const char* src, const char* dst, const char* mapFile) {
  constexpr char kEntry[] = "ZVUPDATEFAXDRVCFG";
  return Guarded(kEntry, [&]() -> int16_t {
    if (Missing(kEntry, "src", src) || Missing(kEntry, "dst", dst) ||
        Missing(kEntry, "mapFile", mapFile)) {
      return -1;
    }
    zvmig::LogPrint("\n=== UpdateFaxDrvCfg ===\nsrc   : %s\ndst   : %s\nmapFile: %s", src, dst,
                    mapFile);
    return zvmig::UpdateFaxDrvCfg(src, dst, mapFile);
  });
}

ZVMIG_EXPORT int16_t UPDATEFAXDRVCFG(const char* src, const char* dst, const char* mapFile) {
  constexpr char kEntry[] = "UPDATEFAXDRVCFG";
  return Guarded(kEntry, [&]() -> int16_t {
    if (Missing(kEntry, "src", src) || Missing(kEntry, "dst", dst) ||
        Missing(kEntry, "mapFile", mapFile)) {
      return -1;
    }
    return zvmig::UpdateFaxDrvCfg(src, dst, mapFile);
  });
}

ZVMIG_EXPORT int16_t ZVCONVERTFAXDB(const char* src, const char* dst, uint16_t cid, uint32_t oNdsID,
                                    const void* rec) {
  constexpr char kEntry[] = "ZVCONVERTFAXDB";
  return Guarded(kEntry, [&]() -> int16_t {
    // With the continue flag clear the entry answers -9 before it logs anything.
    if (!zvmig::State().continueFlag) return ZVMIG_STATUS_STOPPED;
    if (Missing(kEntry, "src", src) || Missing(kEntry, "dst", dst) || Missing(kEntry, "rec", rec)) {
      return -1;
    }
    return zvmig::ConvertFaxDb(src, dst, cid, oNdsID, rec);
  });
}

}  // extern "C"
