/*
 * Runs a private smbd for a test and drives it with smbclient. The constructor checks the tools,
 * finds the user's name and calls Start, up to three times until one attempt succeeds. An attempt
 * picks a port, rewrites smb.conf, adds the user to the passdb, forks smbd and waits until the
 * share answers. The methods share pid_, which is positive only while a child is still to be
 * reaped. Client and AllInfo use the port, user and configuration Start left behind, so they need
 * a running server.
 */
#include "tests/support/samba_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zvmig::testing {

namespace {

namespace fsys = std::filesystem;

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kSmbclient = "/usr/bin/smbclient";
constexpr const char* kSmbpasswd = "/usr/bin/smbpasswd";

// A port nobody listens on now: the kernel's pick for a socket bound to port 0.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0 at the bind, so getsockname is what tells which one the
  // kernel chose.
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// True when one connection to the loopback port succeeds. Nothing is sent, so this shows a
// listener, not a working server.
bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // The end of a log tells why a server gave up: of 5000 bytes, the part from 3000 on. A file that
  // cannot be opened gives "".
  return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

}  // namespace

SambaServer::SambaServer(const std::string& workDir, const std::string& sharedFolder)
    : dir_(workDir) {
  for (const char* tool : {kSmbd, kSmbclient, kSmbpasswd}) {
    if (access(tool, X_OK) != 0) {
      why_ = std::string(tool) + " is not installed (Debian packages samba and smbclient)";
      return;
    }
  }
  // smbpasswd -a wants a Unix account of the same name, so the test's own user serves as the SMB
  // user.
  struct passwd* pw = getpwuid(geteuid());
  if (pw == nullptr) {
    why_ = "the current user has no name";
    return;
  }
  user_ = pw->pw_name;
  // A port picked free can be taken by someone else before smbd binds it: a few tries.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) Start(sharedFolder);
}

SambaServer::~SambaServer() {
  Stop();
}

// One attempt. Each way to fail leaves pid_ at -1 and the reason in why_, which lets the
// constructor try again.
bool SambaServer::Start(const std::string& sharedFolder) {
  port_ = FreePort();
  if (port_ == 0) {
    why_ = "no free port on the loopback";
    return false;
  }
  std::error_code ec;
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) {
    // A second attempt finds these folders in place, and create_directories accepts that.
    fsys::create_directories(fsys::path(dir_) / sub, ec);
  }
  config_ = dir_ + "/smb.conf";
  {
    // Truncated because a retry has a new port. The inner block closes the stream before smbpasswd
    // and smbd open the file.
    std::ofstream conf(config_, std::ios::trunc);
    conf << "[global]\n"
         << "  netbios name = ZVMIGTEST\n"
         << "  workgroup = ZVMIGTEST\n"
         << "  server role = standalone server\n"
         << "  security = user\n"
         << "  passdb backend = tdbsam:" << dir_ << "/private/passdb.tdb\n"
         << "  private dir = " << dir_ << "/private\n"
         << "  binddns dir = " << dir_ << "/private\n"
         << "  lock directory = " << dir_ << "/lock\n"
         << "  state directory = " << dir_ << "/state\n"
         << "  cache directory = " << dir_ << "/cache\n"
         << "  pid directory = " << dir_ << "/pid\n"
         << "  ncalrpc dir = " << dir_ << "/ncalrpc\n"
         << "  log file = " << dir_ << "/log.%m\n"
         << "  smb ports = " << port_ << "\n"
         << "  interfaces = 127.0.0.1\n"
         << "  bind interfaces only = yes\n"
         << "  disable netbios = yes\n"
         << "  load printers = no\n"
         << "  printcap name = /dev/null\n"
         << "  disable spoolss = yes\n"
         << "[inst]\n"
         << "  path = " << sharedFolder << "\n"
         << "  read only = no\n";
    if (!conf) {
      why_ = "cannot write " + config_;
      return false;
    }
  }
  // With -s smbpasswd reads the new password twice from its input, hence the two lines. The -c
  // option makes it use the passdb of this configuration instead of the system's.
  CliResult added = RunShell("printf '%s\\n%s\\n' " + ShellQuote(password_) + " " +
                             ShellQuote(password_) + " | " + kSmbpasswd + " -c " +
                             ShellQuote(config_) + " -s -a " + ShellQuote(user_) + " 2>&1");
  if (added.exitCode != 0) {
    why_ = "smbpasswd could not add " + user_ + ": " + added.out;
    return false;
  }

  const std::string log = dir_ + "/smbd.out";
  pid_t pid = fork();
  if (pid < 0) {
    why_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Truncated, so that Tail quotes this attempt only. The descriptors dup2 makes do not inherit
    // O_CLOEXEC, so 1 and 2 stay open in smbd.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Its own process group, so that stopping it reaches the children it forks.
    setpgid(0, 0);
    // In the foreground smbd remains the forked process, so pid_ stays its id, and without a
    // process group of its own it stays in the one set above.
    execl(kSmbd, kSmbd, "-s", config_.c_str(), "--foreground", "--no-process-group",
          "--debug-stdout", "-d1", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffers copied from the
    // test, and the parent sees an early exit.
    _exit(127);
  }
  pid_ = pid;
  // Up to 200 waits of 50 ms, about 10 s. The exit check comes first, so an smbd that has already
  // gone ends the wait at once.
  for (int wait = 0; wait < 200; ++wait) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "smbd exited at start: " + Tail(log);
      return false;
    }
    if (Accepts(port_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop also ends when its tries run out, so the port is asked once more.
  if (!Accepts(port_)) {
    why_ = "smbd did not listen on port " + std::to_string(port_) + ": " + Tail(log);
    Stop();
    return false;
  }
  // An open port proves neither the login nor the share, and listing the folder needs both.
  CliResult probe = Client("ls");
  if (probe.exitCode != 0) {
    why_ = "smbclient could not use the share: " + probe.out + probe.err;
    Stop();
    return false;
  }
  return true;
}

void SambaServer::Stop() {
  // Needed for more than repeated calls: with pid_ at -1, kill(-pid_) would signal process 1, and
  // with 0 the test's own group.
  if (pid_ <= 0) return;
  // smbd and the server processes it forked for connections, by the group of its id.
  kill(-pid_, SIGTERM);
  // About 2 s (100 waits of 20 ms) for a clean end before SIGKILL. The waitpid calls also reap the
  // child, so no zombie stays.
  for (int wait = 0; wait < 100; ++wait) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

CliResult SambaServer::Client(const std::string& commands) const {
  // The -s option makes smbclient read the test's configuration, and the command text travels as
  // one quoted argument.
  return RunShell(std::string(kSmbclient) + " //127.0.0.1/inst -p " + std::to_string(port_) +
                  " -U " + ShellQuote(user_ + "%" + password_) + " -s " + ShellQuote(config_) +
                  " -c " + ShellQuote(commands));
}

bool SambaServer::AllInfo(const std::string& path, Info* info, std::string* error) const {
  CliResult r = Client("allinfo \"" + path + "\"");
  std::istringstream lines(r.out);
  std::string line;
  bool attributes = false, created = false;
  while (std::getline(lines, line)) {
    if (line.rfind("create_time:", 0) == 0) {
      // 12 is the length of "create_time:", so the search starts right after the label.
      size_t at = line.find_first_not_of(" \t", 12);
      info->createTime = at == std::string::npos ? "" : line.substr(at);
      created = true;
    } else if (line.rfind("attributes:", 0) == 0) {
      // For "attributes: HA (22)" the bracket is at 15: strtoul reads 22 as hex and stops at the
      // closing bracket, and the four characters from 11 on, " HA ", are trimmed to "HA".
      size_t open = line.rfind('(');
      size_t close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      info->attributes =
          static_cast<unsigned>(std::strtoul(line.substr(open + 1).c_str(), nullptr, 16));
      std::string letters = line.substr(11, open - 11);
      size_t b = letters.find_first_not_of(' ');
      size_t e = letters.find_last_not_of(' ');
      info->letters = b == std::string::npos ? "" : letters.substr(b, e - b + 1);
      attributes = true;
    }
  }
  // Both lines must have been seen. On false, *info may already hold one of the two.
  if (attributes && created) return true;
  if (error != nullptr) *error = "allinfo " + path + ": " + r.out + r.err;
  return false;
}

}  // namespace zvmig::testing
