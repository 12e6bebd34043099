// A stand-in for libzvmig.so (loaded through ZVMIG_LIBRARY) whose user migration never ends for
// users named HANG..., so that tests can see how the host deals with a user that hangs. Before
// it waits, such a user writes its process id to $ZVMIG_TEST_PID_DIR/<user>.pid, and, when
// ZVMIG_TEST_JOURNAL names a file, a copy of that file as it is when the user's migration is
// called to <user>.journal there. Every other user, and every other entry point, returns 0 at
// once; every user's call leaves <user>.called there. For users that show how the host goes on
// while a user's process unloads the library: a user named SLOW... returns 0, and the unload of
// its load waits up to 10 s for NEXT.called, then writes SLOW....overlap ("yes" when it came);
// a user named FULL... returns -9 (a full disk) and its unload takes half a second.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zvmig/zvmig.h"

namespace {

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
}

void SleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// What the unload of this load does (set by the user's call).
std::string gDir;
std::string gUser;
bool gSlow = false;
bool gFull = false;

struct AtUnload {
  ~AtUnload() {
    if (gFull) SleepMs(500);
    if (!gSlow) return;
    bool came = false;
    for (int i = 0; i < 1000 && !(came = Exists(gDir + "/NEXT.called")); ++i) SleepMs(10);
    WriteText(gDir + "/" + gUser + ".overlap", came ? "yes" : "no");
  }
} gAtUnload;

}  // namespace

int16_t WEP(int16_t) {
  return 1;
}

int16_t ZVUPDATECLIENTFILE(const char*, const char*, const char*, const char*) {
  return 0;
}

int16_t ZVMIGRATEUSERSTUFF(uint16_t, const void*, const char* src, const char*, uint16_t) {
  if (src == nullptr) return 0;
  if (const char* dir = std::getenv("ZVMIG_TEST_PID_DIR")) {
    gDir = dir;
    gUser = src;
    gSlow = std::strncmp(src, "SLOW", 4) == 0;
    gFull = std::strncmp(src, "FULL", 4) == 0;
    WriteText(gDir + "/" + src + ".called", "");
  }
  if (std::strncmp(src, "FULL", 4) == 0) return ZVMIG_STATUS_STOPPED;
  if (std::strncmp(src, "HANG", 4) != 0) return 0;
  if (const char* dir = std::getenv("ZVMIG_TEST_PID_DIR")) {
    if (const char* journal = std::getenv("ZVMIG_TEST_JOURNAL")) {
      const std::string copy = std::string(dir) + "/" + src + ".journal";
      if (std::FILE* in = std::fopen(journal, "rb")) {
        if (std::FILE* out = std::fopen(copy.c_str(), "wb")) {
          char buffer[4096];
          size_t n;
          while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
          std::fclose(out);
        }
        std::fclose(in);
      }
    }
    const std::string path = std::string(dir) + "/" + src + ".pid";
    // (No std::to_string: its table would make this library one that dlclose keeps loaded,
    // and its unload above would never run.)
    char pid[24];
    std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    const std::string text = pid;
    int fd = ::open((path + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t n = ::write(fd, text.data(), text.size());
      ::close(fd);
      if (n == static_cast<ssize_t>(text.size()))
        std::rename((path + ".tmp").c_str(), path.c_str());
    }
  }
  for (;;) pause();
}

int16_t ZVUPDATEFAXDRVCFG(const char*, const char*, const char*) {
  return 0;
}

int16_t UPDATEFAXDRVCFG(const char*, const char*, const char*) {
  return 0;
}

int16_t ZVCONVERTFAXDB(const char*, const char*, uint16_t, uint32_t, const void*) {
  return 0;
}
