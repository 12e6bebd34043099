/*
 * Finds and loads the migration library, turns its status codes into messages, and builds the
 * arguments and binary records its entry points take. A load picks a path, opens it and fills the
 * function pointers in Library, which also owns the handle. The record builders share one
 * bounds-checked copy into a zero-filled buffer and hand the result over only when the texts fit.
 * Failures come back as false, with a reason in the error string where the function takes one and
 * the caller passed it.
 */
#include "tools/zvmig/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/coding.h"

namespace zvmig::cli {

namespace {

#ifndef ZVMIG_LIBRARY_NAME
#define ZVMIG_LIBRARY_NAME "libzvmig.so.1"
#endif
#ifndef ZVMIG_INSTALL_LIBDIR_FROM_BINDIR
// A path relative to the executable's folder, not to the working directory; the build may define
// another.
#define ZVMIG_INSTALL_LIBDIR_FROM_BINDIR "../lib"
#endif
constexpr const char* kLibraryName = ZVMIG_LIBRARY_NAME;
constexpr const char* kInstallLibDir = ZVMIG_INSTALL_LIBDIR_FROM_BINDIR;

// Follows the /proc/self/exe link, so the result does not depend on the working directory or on
// how the command was started. An empty result tells LibraryPath to skip the folders beside the
// executable.
std::string ExecutableDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.parent_path().string();
}

template <class F>
bool Find(void* handle, const char* name, F* out, std::string* error) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  // A null address counts as missing. The pointer is written in either case, so a failed lookup
  // leaves it null.
  if (*out == nullptr && error != nullptr) *error = std::string("entry point missing: ") + name;
  return *out != nullptr;
}

bool Place(std::vector<uint8_t>* record, size_t offset, size_t end, const std::string& text,
           const char* name, std::string* error) {
  // The room runs from offset to end and must also hold the terminator: a 112-byte field takes at
  // most 111 characters. Callers must pass offset below end, because the unsigned subtraction
  // would wrap.
  if (text.size() + 1 > end - offset) {
    if (error != nullptr) {
      *error = std::string(name) + " is too long (" + std::to_string(text.size()) +
               " characters, at most " + std::to_string(end - offset - 1) + ")";
    }
    return false;
  }
  // Copies no terminator; the zero that ends the text is already there from the caller's
  // zero-filled record.
  std::memcpy(record->data() + offset, text.data(), text.size());
  return true;
}

}  // namespace

Library::~Library() {
  // Pointers taken from the library must not be called after this.
  if (handle != nullptr) dlclose(handle);
}

std::string LibraryPath() {
  const char* env = std::getenv("ZVMIG_LIBRARY");
  // An override is returned as it stands, without a check that the file exists, so a wrong path
  // shows up as a dlopen error. An empty value counts as unset.
  if (env != nullptr && *env != '\0') return env;
  // The installed layout (the library folder as seen from the command's folder), then the
  // build tree's lib/ beside bin/, then the loader's own search.
  std::string dir = ExecutableDir();
  for (const char* libdir : {kInstallLibDir, "../lib"}) {
    std::string candidate = dir + "/" + libdir + "/" + kLibraryName;
    // Without the test for an empty dir, the candidate would start at the file system root.
    if (!dir.empty() && access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  // A bare name without a slash makes dlopen use the loader's search path.
  return kLibraryName;
}

bool LoadLibrary(Library* lib, std::string* error) {
  return LoadLibrary(lib, LibraryPath(), error);
}

bool LoadLibrary(Library* lib, const std::string& path, std::string* error) {
  // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
  // load and not a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = std::string("cannot load ") + path + ": " + dlerror();
    return false;
  }
  // The old handle is closed only once the new one is open, so a failed dlopen leaves lib as it
  // was.
  if (lib->handle != nullptr) dlclose(lib->handle);
  lib->handle = handle;
  // Stops at the first missing name, so the pointers are usable only after true. On false lib
  // still owns the handle, and its destructor or the next load closes it.
  return Find(handle, "WEP", &lib->wep, error) &&
         Find(handle, "ZVUPDATECLIENTFILE", &lib->updateClientFile, error) &&
         Find(handle, "ZVMIGRATEUSERSTUFF", &lib->migrateUserStuff, error) &&
         Find(handle, "ZVUPDATEFAXDRVCFG", &lib->zvUpdateFaxDrvCfg, error) &&
         Find(handle, "UPDATEFAXDRVCFG", &lib->updateFaxDrvCfg, error) &&
         Find(handle, "ZVCONVERTFAXDB", &lib->convertFaxDb, error);
}

std::string StatusMeaning(int16_t status) {
  switch (status) {
    case ZVMIG_STATUS_OK:
      return "success";
    case ZVMIG_STATUS_FAILED:
      return "failed; see FAXINST.LOG";
    case ZVMIG_STATUS_WRONG_KIND:
      return "source is neither .EMA nor .IRD";
    case ZVMIG_STATUS_WRONG_SIGNATURE:
      return "wrong file signature";
    case ZVMIG_STATUS_STOPPED:
      return "stopped after a full disk; reload the library to try again";
    case ZVMIG_STATUS_WRONG_DIRECTORY:
      return "wrong directory path";
    case ZVMIG_STATUS_BAD_FAX_PATH:
      return "bad fax path in a routing file";
    case ZVMIG_STATUS_CAS_OPEN:
      return "failed to open CAS";
    case ZVMIG_STATUS_CAS_SET_SERVER:
      return "failed to set the CAS server";
    case ZVMIG_STATUS_CAS_ALLOCATE:
      return "failed to allocate an event handle";
    case ZVMIG_STATUS_CAS_SET_EVENT:
      return "failed to set an event handle";
    case ZVMIG_STATUS_NO_MEMORY:
      return "not enough memory";
    case ZVMIG_STATUS_DIR_NOT_CREATED:
      return "directory not created";
    case ZVMIG_STATUS_NO_FREE_SPACE:
      return "no free space";
    case ZVMIG_STATUS_OPEN_FAILED:
      return "failed to open a file";
    case ZVMIG_STATUS_READ_FAILED:
      return "failed to read a file";
    case ZVMIG_STATUS_WRITE_FAILED:
      return "failed to write a file";
    case ZVMIG_STATUS_IO_FAILED:
      return "I/O error";
    case ZVMIG_STATUS_NOT_FOUND:
      return "file not found";
    case ZVMIG_STATUS_LOCKED:
      return "file is locked";
    case ZVMIG_STATUS_IN_USE:
      return "file is being used";
    case ZVMIG_STATUS_NO_HANDLES:
      return "no more file handles";
    default:
      break;
  }
  // Reached only by negative codes that have no case above.
  if (status < 0) {
    return "CAS library failure code " + std::to_string(status) + ", or a failure logged in " +
           "FAXINST.LOG";
  }
  return "failed; see FAXINST.LOG";
}

void ReportStatus(const std::string& command, int16_t status) {
  std::cerr << "zvmig: " << command << ": status " << status << " (" << StatusMeaning(status)
            << ")\n";
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t* value) {
  int base = 10;
  // Needs a character after the prefix: a bare "0x" stays decimal and is refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Twenty digits are enough for the largest 64-bit decimal; longer texts are refused even when
  // the extra digits are leading zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Keeps max - digit in the next test from wrapping below zero.
    if (static_cast<uint64_t>(digit) > max) return false;
    // Tests before multiplying, so v can neither overflow nor pass max. With max 255 and v 25, a
    // digit 5 gives 250 / 10 = 25 and passes as 255, while a digit 6 gives 249 / 10 = 24 and is
    // refused.
    if (v > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

bool BuildMigrationContext(const std::string& host, const std::string& oldHome,
                           const std::string& tmp, const std::string& newHome,
                           std::vector<uint8_t>* record, std::string* error) {
  // Built in a local buffer, so the caller's record stays unchanged on failure.
  std::vector<uint8_t> r(ZVMIG_CTX_SIZE, 0);
  // A field ends where the next begins, and the last at the record's size; the first text that is
  // too long ends the chain and is the one reported.
  if (!Place(&r, ZVMIG_CTX_HOST_OFFSET, ZVMIG_CTX_OLDHOME_OFFSET, host, "host", error) ||
      !Place(&r, ZVMIG_CTX_OLDHOME_OFFSET, ZVMIG_CTX_TMP_OFFSET, oldHome, "oldHome", error) ||
      !Place(&r, ZVMIG_CTX_TMP_OFFSET, ZVMIG_CTX_NEWHOME_OFFSET, tmp, "tmp", error) ||
      !Place(&r, ZVMIG_CTX_NEWHOME_OFFSET, ZVMIG_CTX_SIZE, newHome, "newHome", error)) {
    return false;
  }
  *record = std::move(r);
  return true;
}

bool BuildConversionRecord(uint32_t faxId, uint32_t nNdsId, const std::string& faxName,
                           const std::string& supUser, uint16_t repFlag,
                           std::vector<uint8_t>* record, std::string* error) {
  std::vector<uint8_t> r(ZVMIG_REC_SIZE, 0);
  if (!Place(&r, ZVMIG_REC_FAXNAME_OFFSET, ZVMIG_REC_SUPUSER_OFFSET, faxName, "faxName", error) ||
      !Place(&r, ZVMIG_REC_SUPUSER_OFFSET, ZVMIG_REC_REPFLAG_OFFSET, supUser, "supUser", error)) {
    return false;
  }
  // Encoded byte by byte position in the record, not through a struct, so compiler padding plays
  // no part in the layout.
  EncodeFixed32(r.data() + ZVMIG_REC_FAXID_OFFSET, faxId);
  EncodeFixed32(r.data() + ZVMIG_REC_NNDSID_OFFSET, nNdsId);
  EncodeFixed16(r.data() + ZVMIG_REC_REPFLAG_OFFSET, repFlag);
  *record = std::move(r);
  return true;
}

}  // namespace zvmig::cli
