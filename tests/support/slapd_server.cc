/*
 * Builds a throwaway directory server in a temporary folder. Start writes slapd.conf, sorts the
 * LDIF entries by suffix, loads each group with slapadd and hands over to Launch, which forks
 * slapd and waits until it answers. Stop ends and reaps that child but keeps the folder and port,
 * so Restart can launch on the same data and addresses. Add talks to the running server, while
 * slapadd works on the database files and so has to run before the launch. The destructor removes
 * the folder once the server is down.
 */
#include "tests/support/slapd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace zvmig::testing {

namespace {

namespace fs = std::filesystem;

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";
constexpr char kLdapadd[] = "/usr/bin/ldapadd";
constexpr char kSchemaDir[] = "/etc/ldap/schema";
constexpr const char* kSuffixes[] = {"ACME", "NEW", "BINDERY"};

// Replaces what the file held, so a repeated Add does not load earlier entries again.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A file that cannot be opened reads as "", so error messages can quote a log that was never
// written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs program with args, its output into logPath; the exit status, or -1.
int RunTool(const std::vector<std::string>& args, const std::string& logPath) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Truncated for each run, so a failure message quotes only the run that failed.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    // execv takes pointers to non-const char but does not change the strings. They belong to args,
    // which must stay untouched until the exec.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH: the first argument has to be the full path of the program, and
    // args must not be empty.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, and the child would then stay unreaped with no status to
  // report.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by a signal gives -1, one that could not be executed 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port nobody listens on now.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. A failure of
  // either leaves 0, which Start reports.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// Only tests for a listener: the connection is closed without an LDAP request.
bool Accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// An ldapi URL carries the socket path where a host name would stand, so its slashes must be
// escaped: "/tmp/x/ldapi" becomes "%2Ftmp%2Fx%2Fldapi".
std::string PercentEncode(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') {
      out += c;
    } else {
      char hex[4];
      // Without the cast a negative char would be widened: byte C3 would print as %FFFFFFC3 and be
      // cut to %FF.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

}  // namespace

SlapdServer::~SlapdServer() {
  // Stopped first, because slapd has its databases and socket in the folder removed next.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string SlapdServer::Uri() const {
  return "ldap://127.0.0.1:" + std::to_string(port_);
}

std::string SlapdServer::LdapiUri() const {
  return "ldapi://" + PercentEncode(folder_ + "/ldapi");
}

// Call it once per object, since it sets folder_ anew. After a failure the folder stays, with its
// logs, until the destructor removes it.
bool SlapdServer::Start(const std::string& ldif, std::string* why) {
  for (const char* tool : {kSlapd, kSlapadd, kLdapadd}) {
    if (::access(tool, X_OK) != 0) {
      *why = std::string(tool) + " is not installed (Debian packages slapd, ldap-utils)";
      return false;
    }
  }
  // A short folder, so the ldapi socket's path stays within the 108 bytes a socket name has.
  std::string tmpl = "/tmp/zvslapd-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    *why = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  // Set only after mkdtemp succeeded, so the destructor cannot remove a folder this object did not
  // create. mkdtemp has written the real name over the X's.
  folder_ = tmpl;
  port_ = FreePort();
  if (port_ == 0) {
    *why = "no free loopback port";
    return false;
  }
  // slapd reads the includes in order, and inetorgperson and nis use definitions from cosine, so
  // cosine comes before them.
  std::string schema = kSchemaDir;
  std::string conf = "include " + schema + "/core.schema\n" + "include " + schema +
                     "/cosine.schema\n" + "include " + schema + "/inetorgperson.schema\n" +
                     "include " + schema + "/nis.schema\n" + "pidfile " + folder_ + "/slapd.pid\n" +
                     "argsfile " + folder_ + "/slapd.args\n" +
                     "modulepath /usr/lib/ldap\n"
                     "moduleload back_mdb\n"
                     "sizelimit 500\n";
  // One database a suffix; the reader may read all three, anonymous clients all but o=NEW.
  for (const char* suffix : kSuffixes) {
    std::string db = folder_ + "/db-" + suffix;
    // The mdb backend does not create its directory, so it must exist before slapadd runs.
    fs::create_directories(db);
    std::string anonymous = std::string(suffix) == "NEW" ? "" : " by anonymous read";
    // slapd applies the first access rule that matches, so the userPassword rule must stand before
    // the general one: clients can bind with a password, but not even the reader can read one.
    conf += std::string("database mdb\nmaxsize 268435456\nsuffix \"o=") + suffix + "\"\n" +
            "rootdn \"cn=admin,o=" + suffix + "\"\nrootpw " + kAdminPassword + "\n" + "directory " +
            db + "\n" + "index objectClass,cn,uid,uidNumber,employeeNumber,departmentNumber eq\n" +
            "access to attrs=userPassword by anonymous auth by * none\n" +
            "access to * by dn.exact=\"" + kBindDn + "\" read" + anonymous + " by * none\n";
  }
  if (!WriteFile(folder_ + "/slapd.conf", conf)) {
    *why = "cannot write " + folder_ + "/slapd.conf";
    return false;
  }
  // The reader's own entry sits in o=ACME, after the LDIF's entries.
  std::string all = ldif;
  // Ends an unfinished last line. The newline that starts the next string then makes the blank
  // line that separates two entries.
  if (!all.empty() && all.back() != '\n') all += '\n';
  all += "\ndn: " + std::string(kBindDn) +
         "\nobjectClass: organizationalRole\nobjectClass: simpleSecurityObject\ncn: zvmig\n"
         "userPassword: " +
         kBindPassword + "\n";
  // Each entry goes to the database of its suffix.
  std::map<std::string, std::string> parts;
  std::istringstream in(all);
  std::string line, entry;
  // For "dn: cn=zvmig,o=ACME" the last "o=" is at 9 of the name, so the entry joins part "ACME".
  // Text without a dn, such as the nothing between two blank lines, is dropped. Entries keep their
  // order within a part, parents before children if the LDIF has them so.
  auto flush = [&] {
    size_t dn = entry.find("dn: ");
    if (dn != std::string::npos) {
      size_t end = entry.find('\n', dn);
      std::string name = entry.substr(dn + 4, end - dn - 4);
      size_t o = name.rfind("o=");
      parts[o == std::string::npos ? "" : name.substr(o + 2)] += entry + "\n";
    }
    entry.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
    } else {
      entry += line + "\n";
    }
  }
  // The last entry has no blank line after it to trigger the flush.
  flush();
  for (const auto& [suffix, text] : parts) {
    const std::string path = folder_ + "/tree-" + suffix + ".ldif";
    if (!WriteFile(path, text)) {
      *why = "cannot write " + path;
      return false;
    }
    int rc =
        RunTool({kSlapadd, "-q", "-f", folder_ + "/slapd.conf", "-b", "o=" + suffix, "-l", path},
                folder_ + "/slapadd.log");
    if (rc != 0) {
      *why = "slapadd failed (" + std::to_string(rc) + "): " + ReadFile(folder_ + "/slapadd.log");
      return false;
    }
  }
  return Launch(why);
}

// Relies on folder_, port_ and the slapd.conf that Start made. Linux ties the death signal set
// below to the forking thread, so the thread that calls this must outlive the server.
bool SlapdServer::Launch(std::string* why) {
  // slapd takes its listeners as one argument, separated by a space.
  const std::string urls = Uri() + "/ " + LdapiUri() + "/";
  const std::string conf = folder_ + "/slapd.conf";
  const std::string logPath = folder_ + "/slapd.log";
  pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The server goes when the test goes, whatever way the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Appends, so the output from before a Restart is kept.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // -d 0: stay in the foreground, a child of the test, so it is stopped and reaped by pid.
    execl(kSlapd, kSlapd, "-d", "0", "-f", conf.c_str(), "-h", urls.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  const std::string socket = folder_ + "/ldapi";
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "slapd exited at start-up: " + ReadFile(logPath);
      return false;
    }
    struct stat st;
    // Both listeners must be there, as Add uses the socket and tests may use the port.
    if (Accepts(port_) && ::stat(socket.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Stopped before the log is read, so the message includes what slapd wrote while shutting down.
  Stop();
  *why = "slapd did not come up within 5 s: " + ReadFile(logPath);
  return false;
}

void SlapdServer::Stop() {
  // Signalling -1 would reach every process the user may signal, and 0 the test's own group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Up to 10 s (400 waits of 25 ms) to close the databases before SIGKILL. ECHILD means the child
  // has already been reaped, which counts as stopped.
  for (int i = 0; i < 400; ++i) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Also works on a server already stopped, where Stop does nothing. The port is not picked again,
// so a Uri() handed out earlier stays valid.
bool SlapdServer::Restart(std::string* why) {
  Stop();
  return Launch(why);
}

// Needs a running server. The administrator is the rootdn of o=ACME alone, so entries under other
// suffixes are refused. ldapadd ends at the first entry that fails, and those added before it
// remain.
bool SlapdServer::Add(const std::string& ldif, std::string* why) {
  const std::string path = folder_ + "/add.ldif";
  if (!WriteFile(path, ldif)) {
    *why = "cannot write " + path;
    return false;
  }
  int rc =
      RunTool({kLdapadd, "-x", "-H", LdapiUri(), "-D", kAdminDn, "-w", kAdminPassword, "-f", path},
              folder_ + "/ldapadd.log");
  if (rc != 0) {
    *why = "ldapadd failed (" + std::to_string(rc) + "): " + ReadFile(folder_ + "/ldapadd.log");
    return false;
  }
  return true;
}

}  // namespace zvmig::testing
