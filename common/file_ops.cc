#include "common/file_ops.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "common/fixed_string.h"
#include "common/install_log.h"
#include "common/library_state.h"
#include "common/load_state.h"

namespace zvmig {

namespace {

// The UNC form of a server path is \\ head \ tail with every slash a backslash: head is what
// comes before the first colon, tail what follows it without its first separator.
bool AltPieces(const char* path, std::string_view* head, std::string_view* tail) {
  const char* colon = path != nullptr ? std::strchr(path, ':') : nullptr;
  if (colon == nullptr) return false;
  // A drive letter (C:\WINDOWS\...) has no other form.
  if (path[1] == ':') return false;
  const char* rest = colon + 1;
  if (*rest == '\\' || *rest == '/') ++rest;
  *head = std::string_view(path, static_cast<size_t>(colon - path));
  *tail = rest;
  return true;
}

}  // namespace

bool AltPathForm(const char* path, std::string* alt) {
  std::string_view head, tail;
  if (!AltPieces(path, &head, &tail)) return false;
  std::string text;
  text.reserve(2 + head.size() + 1 + tail.size());
  text.append("\\\\").append(head).append(1, '\\').append(tail);
  std::replace(text.begin(), text.end(), '/', '\\');
  *alt = std::move(text);
  return true;
}

bool AltPathForm(const char* path, AltPathBuffer* alt) {
  alt->Clear();
  std::string_view head, tail;
  if (!AltPieces(path, &head, &tail)) return false;
  if (!(alt->Append("\\\\") && alt->Append(head) && alt->Append('\\') && alt->Append(tail))) {
    alt->Clear();
    return false;
  }
  // Every failed open of a server path makes this form: the slashes are found by the C
  // library, not looked for byte by byte.
  char* const end = alt->data() + alt->size();
  for (char* p = alt->data();
       (p = static_cast<char*>(std::memchr(p, '/', static_cast<size_t>(end - p)))) != nullptr;) {
    *p++ = '\\';
  }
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
  // Every failed open of a server path comes here: the form is made on the stack.
  AltPathBuffer alt;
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
