#include "common/file_ops.h"

#include <cstring>
#include <set>
#include <string>

#include "common/fixed_string.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/load_state.h"

namespace zvmig {

bool AltPathForm(const char* path, std::string* alt) {
  if (path == nullptr || std::strchr(path, ':') == nullptr) return false;
  // A drive letter (C:\WINDOWS\...) has no other form.
  if (path[0] != '\0' && path[1] == ':') return false;
  std::string text = "\\\\";
  text += path;
  size_t colon = text.find(':');
  if (colon + 1 < text.size() && (text[colon + 1] == '\\' || text[colon + 1] == '/')) {
    text.erase(colon + 1, 1);
  }
  text[colon] = '\\';
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  *alt = std::move(text);
  return true;
}

namespace {

// Tries the operation on a private copy of path and, when that fails and the path has a UNC
// form, once more on that form. failed(result) says whether an attempt failed; refused is the
// result for a path that cannot be tried at all (missing, or longer than a path may be).
template <class Op, class Failed>
auto WithAltForm(const char* path, decltype(std::declval<Op>()("")) refused, Op op, Failed failed) {
  if (path == nullptr) {
    SetLastError(kENOENT);
    return refused;
  }
  PathBuffer work;
  if (!work.Assign(path)) {
    SetLastError(kENAMETOOLONG);
    return refused;
  }
  auto result = op(work.c_str());
  if (!failed(result)) return result;
  std::string alt;
  if (!AltPathForm(work.c_str(), &alt)) return result;
  return op(alt.c_str());
}

bool Negative(int r) {
  return r < 0;
}
bool Nonzero(int r) {
  return r != 0;
}

}  // namespace

int OpenShared(const char* path, int oflag, int shflag, int pmode) {
  return WithAltForm(
      path, -1, [&](const char* p) { return Sys().fs->Open(p, oflag, shflag, pmode); }, Negative);
}

int OpenPath(const char* path, int oflag, int pmode) {
  return WithAltForm(
      path, -1, [&](const char* p) { return Sys().fs->Open(p, oflag, 0, pmode); }, Negative);
}

int FindFirst(const char* pattern, unsigned attrib, FindRecord* rec) {
  int refused =
      pattern != nullptr && std::strlen(pattern) > PathBuffer::kMaxLength ? kENAMETOOLONG : kENOENT;
  return WithAltForm(
      pattern, refused, [&](const char* p) { return Sys().fs->FindFirst(p, attrib, rec); },
      Nonzero);
}

int FindNext(FindRecord* rec) {
  return Sys().fs->FindNext(rec);
}

int CheckAccess(const char* path, int mode) {
  return WithAltForm(
      path, -1, [&](const char* p) { return Sys().fs->Access(p, mode) == 0 ? 0 : -1; }, Nonzero);
}

int MakeDir(const char* path) {
  return WithAltForm(
      path, -1, [&](const char* p) { return Sys().fs->MakeDir(p) == 0 ? 0 : -1; }, Nonzero);
}

int RemoveFile(const char* path) {
  return WithAltForm(
      path, -1, [&](const char* p) { return Sys().fs->Remove(p) == 0 ? 0 : -1; }, Nonzero);
}

int SetAttributes(const char* path, unsigned attrib) {
  int refused =
      path != nullptr && std::strlen(path) > PathBuffer::kMaxLength ? kENAMETOOLONG : kENOENT;
  return WithAltForm(
      path, refused, [&](const char* p) { return Sys().fs->SetAttributes(p, attrib); }, Nonzero);
}

int GetAttributes(const char* path, unsigned* attrib) {
  int refused =
      path != nullptr && std::strlen(path) > PathBuffer::kMaxLength ? kENAMETOOLONG : kENOENT;
  return WithAltForm(
      path, refused, [&](const char* p) { return Sys().fs->GetAttributes(p, attrib); }, Nonzero);
}

void WatchDirectoryProblems() {
  Sys().directory->SetProblemObserver([](const std::string& line) { LogText(line.c_str()); });
}

namespace {

// The host paths logged as not regular files since the last ForgetSkippedNamesTold.
struct SkippedNamesTold {
  std::set<std::string> paths;
};

}  // namespace

void ForgetSkippedNamesTold() {
  LoadState<SkippedNamesTold>().paths.clear();
}

void WatchSkippedNames() {
  Sys().fs->SetSkippedNameObserver([](const std::string& hostPath, const char* reason) {
    // The log has named the names a client cannot see since its first release; hidden
    // entries go to the problem channel only.
    if (!State().instDeb.empty() && std::strcmp(reason, "not a DOS name") == 0) {
      LogPrint("------ not a DOS name, passed over: [%s]", hostPath.c_str());
    }
    // A FIFO or a device where a file could be is logged as a link passed over is, once a
    // user even when more than one of its walk's searches meets it.
    if (std::strcmp(reason, "not a regular file") == 0 &&
        LoadState<SkippedNamesTold>().paths.insert(hostPath).second) {
      LogPrint("Not a regular file, passed over: %s", hostPath.c_str());
    }
    NotePassedOver(reason, hostPath.c_str());
  });
}

}  // namespace zvmig
