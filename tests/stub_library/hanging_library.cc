// A stand-in for libzvmig.so (loaded through ZVMIG_LIBRARY) whose user migration never ends for
// users named HANG..., so that tests can see how the host deals with a user that hangs. Before
// it waits, such a user writes its process id to $ZVMIG_TEST_PID_DIR/<user>.pid, and, when
// ZVMIG_TEST_JOURNAL names a file, a copy of that file as it is when the user's migration is
// called to <user>.journal there. Every other user, and every other entry point, returns 0 at
// once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zvmig/zvmig.h"

int16_t WEP(int16_t) {
  return 1;
}

int16_t ZVUPDATECLIENTFILE(const char*, const char*, const char*, const char*) {
  return 0;
}

int16_t ZVMIGRATEUSERSTUFF(uint16_t, const void*, const char* src, const char*, uint16_t) {
  if (src == nullptr || std::strncmp(src, "HANG", 4) != 0) return 0;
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
    const std::string text = std::to_string(getpid()) + "\n";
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
