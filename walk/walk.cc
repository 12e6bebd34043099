#include "walk/walk.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/ascii.h"
#include "common/file_ops.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/load_state.h"
#include "common/paths.h"
#include "docstore/fax_lists.h"
#include "migrate/mail_config.h"
#include "migrate/routing_list.h"
#include "platform/find_record.h"
#include "platform/platform.h"
#include "rewrite/rewrite_client_file.h"
#include "zvmig/zvmig.h"

namespace zvmig {

namespace {

WalkHandlers LibraryHandlers() {
  return WalkHandlers{ConvertRoutingListFile, ConvertMailConfig, RewriteClientFile, MigrateFaxLists,
                      CopyServerFile};
}

// The handlers as a load state: the library's own at every load.
struct LoadedHandlers {
  WalkHandlers handlers = LibraryHandlers();
};

// Hands the entry to the handler of its rule (ClassifyEntry) and gives its status.
int16_t Dispatch(WalkRule rule, PathBuffer* src, PathBuffer* dst) {
  const WalkHandlers& h = Handlers();
  const LibraryState& st = State();
  switch (rule) {
    case WalkRule::kRoutingFile:
      return h.convertRoutingListFile(src->c_str(), dst->c_str(), 1);
    case WalkRule::kListFile:
      return h.convertRoutingListFile(src->c_str(), dst->c_str(), 0);
    case WalkRule::kMailConfig:
      return h.convertMailConfig(src, dst);
    case WalkRule::kClientIni:
    case WalkRule::kClientTable:
      return h.rewriteClientFile(src->c_str(), dst->c_str(), st.oldHome, st.newHome, 0);
    case WalkRule::kScheduleTable: {
      // Rewritten after the walk, once lcfMap holds every list of this user.
      WalkState& w = WalkVars();
      w.pendingSrc = *src;
      w.pendingDst = *dst;
      w.pendingSchedule = true;
      return 0;
    }
    case WalkRule::kFaxLists: {
      int16_t status = h.migrateFaxLists(src->c_str(), dst->c_str());
      WalkVars().listsMigrated = true;
      return status;
    }
    case WalkRule::kFlrCopy: {
      size_t at = FlrRenamePosition(dst->view());
      if (at != std::string_view::npos) dst->data()[at] = 'D';
      return h.copyServerFile(src->c_str(), dst->c_str());
    }
    case WalkRule::kClientCopy:
    case WalkRule::kFileCopy:
      return h.copyServerFile(src->c_str(), dst->c_str());
    case WalkRule::kNone:
      break;
  }
  return 0;
}

// The host path behind a workstation path, "" when it maps onto nothing (or the file system
// has no host view).
std::string HostOf(const char* path) {
  std::string host;
  if (!Sys().fs->HostPath(path, &host)) return "";
  return host;
}

// The host path of the entry name found in the host folder hostDir (path its workstation
// path), as HostOf gives it. Mostly the entry is there under that very name and is no link:
// then it is hostDir/name (hostDir is a mapped path, so it has no link on it either) and one
// look at the entry tells, where mapping path would check the whole path again.
std::string EntryHostOf(const std::string& hostDir, const char* name, const char* path) {
  if (!hostDir.empty()) {
    std::string host = hostDir + "/" + name;
    struct stat st;
    if (lstat(host.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) return host;
  }
  return HostOf(path);
}

int16_t WalkIn(PathBuffer* srcSpec, PathBuffer* dstDir, int withDirs, uint16_t flag,
               const std::string& userRoot);

}  // namespace

WalkState& WalkVars() {
  return LoadState<WalkState>();
}

WalkHandlers& Handlers() {
  return LoadState<LoadedHandlers>().handlers;
}

int16_t WalkDir(PathBuffer* srcSpec, PathBuffer* dstDir, int withDirs, uint16_t flag) {
  // The folder walked first is the one nothing may leave through a link.
  // The folders this walk fills are read once each for the case-blind check before a new
  // name; the file system's own creates keep what it read current.
  struct Span {
    FileSystem* fs = Sys().fs.get();
    Span() { fs->WalkSpan(true); }
    ~Span() { fs->WalkSpan(false); }
  } span;
  const char* lastSlash = std::strrchr(srcSpec->c_str(), '/');
  std::string userRoot;
  if (lastSlash != nullptr) {
    userRoot = HostOf(std::string(srcSpec->c_str(), lastSlash).c_str());
  }
  return WalkIn(srcSpec, dstDir, withDirs, flag, userRoot);
}

namespace {

int16_t WalkIn(PathBuffer* srcSpec, PathBuffer* dstDir, int withDirs, uint16_t flag,
               const std::string& userRoot) {
  const LibraryState& st = State();
  if (!st.continueFlag) return ZVMIG_STATUS_STOPPED;

  const char* lastSlash = std::strrchr(srcSpec->c_str(), '/');
  const size_t patternPos = lastSlash != nullptr ? lastSlash - srcSpec->c_str() + 1 : 0;
  const size_t dstLength = dstDir->size();
  const std::string hostDir =
      lastSlash != nullptr ? HostOf(std::string(srcSpec->c_str(), lastSlash).c_str()) : "";

  FindRecord rec;
  if (FindFirst(srcSpec->c_str(), WalkSearchAttributes(withDirs), &rec) != 0) {
    return 0;
  }
  int16_t status = 0;
  do {
    const char* name = rec.name();
    if (WalkSkipsName(name)) continue;

    srcSpec->Truncate(patternPos);
    dstDir->Truncate(dstLength);
    if (!srcSpec->Append(name) || !dstDir->Append(name)) {
      srcSpec->Truncate(patternPos);
      dstDir->Truncate(dstLength);
      LogFailure("Path too long (more than 127 characters), entry skipped: %s%s", srcSpec->c_str(),
                 name);
      continue;
    }

    // Symbolic links: one to a folder is never walked (no cycle, no walk out of the user's
    // folder), one to a file is taken only when the file lies in the user's own folder.
    // The attribute-reset pass passes over the same links quietly: the main pass told of them.
    const LinkVerdict link = JudgeLink(hostDir, EntryHostOf(hostDir, name, srcSpec->c_str()), name,
                                       rec.attrib(), userRoot);
    if (link != LinkVerdict::kTaken) {
      if (flag != kAttributeResetPass) {
        LogPrint(link == LinkVerdict::kFolderLink
                     ? "Link to a folder not walked: %s"
                     : "Link to a file outside the user's folder not taken: %s",
                 srcSpec->c_str());
        NotePassedOver(LinkVerdictReason(link), srcSpec->c_str());
      }
      continue;
    }

    if (flag == kAttributeResetPass) {
      SetAttributes(srcSpec->c_str(), 0);
      continue;
    }

    if (WalkEntersFolder(rec.attrib())) {
      LogPrint("**SUBDIR** dst [%s]", dstDir->c_str());
      MakeDestDir(dstDir->c_str());
      const size_t entrySrc = srcSpec->size();
      const size_t entryDst = dstDir->size();
      if (dstDir->Append('/') && srcSpec->Append("/*.*")) {
        status = WalkIn(srcSpec, dstDir, 1, flag, userRoot);
      } else {
        dstDir->Truncate(entryDst);
        LogFailure("Path too long (more than 127 characters), not walked: %s/*.*",
                   srcSpec->c_str());
      }
      srcSpec->Truncate(entrySrc);
      dstDir->Truncate(entryDst);
    } else if (rec.attrib() & kAttrDirectory) {
      // Only a plain folder is walked; one marked archive or read-only as well is passed over,
      // and its files with it, so the log says so.
      LogPrint("Folder with attributes 0x%02X not walked: %s", rec.attrib(), srcSpec->c_str());
      NotePassedOver(FolderNotWalkedReason(rec.attrib()).c_str(), srcSpec->c_str());
    }
    if (!st.continueFlag) return ZVMIG_STATUS_STOPPED;

    const WalkRule rule = ClassifyEntry(srcSpec->c_str(), flag, WalkVars().listsMigrated);
    const bool taken = rule != WalkRule::kNone;
    int16_t handled = status;
    if (taken) {
      handled = Dispatch(rule, srcSpec, dstDir);
      if (!st.continueFlag) return ZVMIG_STATUS_STOPPED;
    }

    if (!taken) {
      if (!st.instDeb.empty()) LogPrint("------ [%s]", srcSpec->c_str());
      if (LeftBehind(srcSpec->c_str(), rec.attrib(), WalkVars().listsMigrated)) {
        NotePassedOver("no rule for the kind", srcSpec->c_str());
      }
    } else {
      status = handled;
      if (!WalkVars().listsMigrated) {
        LogMessageText(kMsgCopy, status, srcSpec->c_str(), dstDir->c_str());
      }
    }
  } while (FindNext(&rec) == 0);
  return status;
}

}  // namespace

}  // namespace zvmig
