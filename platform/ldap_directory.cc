/*
 * Answers lookups of object ids and mail directories from an LDAP server and can export the same
 * data as ini text. A lookup passes from the service classes to LdapDirectory, which tries its
 * cache, builds a filter and runs SearchOne on top of Search; the outcome then becomes a directory
 * or NetWare code. The connection is opened at the first need and again after a loss. Open, Search
 * and ExportSearch take no lock themselves and rely on the caller holding mutex_.
 * UseDirectoryServer puts one shared LdapDirectory behind both kinds of service.
 */
#include "platform/ldap_directory.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/ascii.h"
#include "platform/directory_services.h"
#include "platform/ldap_client.h"
#include "platform/netware.h"

namespace zvmig {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Fixed width, so 255 gives "000000FF"; the nine bytes hold eight digits and the terminator.
std::string Hex8(uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Every %s of pattern replaced by value.
std::string FillFilter(const std::string& pattern, const std::string& value) {
  std::string out;
  size_t pos = 0;
  while (true) {
    // The search runs over pattern and not over out, so a value that itself contains %s is
    // inserted as it stands. The value must already be escaped for a filter.
    size_t at = pattern.find("%s", pos);
    if (at == std::string::npos) break;
    out.append(pattern, pos, at - pos);
    out += value;
    pos = at + 2;
  }
  out.append(pattern, pos, std::string::npos);
  return out;
}

// The attribute a user filter compares with %s: "cn" of "(&(objectClass=x)(cn=%s))". Empty
// when the filter does not say.
std::string NameAttribute(const std::string& filter) {
  size_t at = filter.find("%s");
  // Without an equals sign right before %s there is no plain comparison to read a name from:
  // "(cn=a%s)" gives an empty name.
  if (at == std::string::npos || at == 0 || filter[at - 1] != '=') return "";
  size_t end = at - 1;
  // The operators ~=, <= and >= are not equality. In "(cn~=%s)" end stands on the equals sign and
  // the character before it is the tilde.
  if (end > 0 && (filter[end - 1] == '~' || filter[end - 1] == '<' || filter[end - 1] == '>'))
    return "";
  size_t begin = end;
  // In "(cn=%s)" at is 4 and end is 3; begin walks back from 3 to 1, and the two characters from
  // there are "cn".
  while (begin > 0 &&
         (std::isalnum(static_cast<unsigned char>(filter[begin - 1])) || filter[begin - 1] == '-' ||
          filter[begin - 1] == ';' || filter[begin - 1] == '.')) {
    --begin;
  }
  // The name must follow an opening bracket directly. In an extensible match such as
  // "(cn:caseExactMatch:=%s)" the colon stops the walk at once and the result is empty.
  if (begin == 0 || filter[begin - 1] != '(') return "";
  return filter.substr(begin, end - begin);
}

// The client library writes to its socket without asking the kernel to spare the process a
// SIGPIPE, and a server that has gone away makes such a write raise one: by default that would
// end the whole program (the command, or the installer that loaded the library) where the
// lookup should just fail. While a guard lives, SIGPIPE is blocked on this thread; one raised
// meanwhile is taken off again before the old mask returns. The process's handlers are not
// touched.
class SigPipeGuard {
 public:
  SigPipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was pending before the guard is not the guard's to remove. Guards nest, since
    // Search calls Open and Close while its own is alive: a signal raised under the outer guard
    // looks already pending to the inner one, which leaves it for the outer.
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~SigPipeGuard() {
    if (!blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      // With a zero timeout the call takes the pending signal without running a handler and does
      // not wait if there is none. It has to come before the mask is restored, because unblocking
      // a signal that is still pending delivers it.
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the mask a second time, at some other moment, so a guard stays in the
  // scope that made it.
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool blocked_ = false;
};

// The codes after which a connection is given up. A timeout is not among them, so Search returns
// it without a second try and keeps the handle.
bool IsConnectionLost(int rc) {
  return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR;
}

// The library's text for rc and the server's diagnostic message, if it sent one.
std::string ErrorText(const LdapClient& lib, LDAP* ld, int rc) {
  std::string text = lib.ldap_err2string(rc);
  // The diagnostic message belongs to the handle's last operation, so this has to run before the
  // handle is unbound. The library allocates the text, which is why it is freed even when it is
  // empty.
  char* diag = nullptr;
  if (ld != nullptr &&
      lib.ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS &&
      diag != nullptr) {
    if (*diag != '\0') text += std::string(" (") + diag + ")";
    lib.ldap_memfree(diag);
  }
  return text;
}

// The first line of the password file, refused when group or others may read the file.
bool ReadPassword(const std::string& path, std::string* password, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "password file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Type and mode come from the open descriptor and not from the path, so they describe the very
  // file that is read below. Mode 0640, for example, is refused for its group read bit.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    *error = "password file " + path + ": not a readable file";
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    *error = "password file " + path + ": group or others may read it (chmod 600 it)";
    ok = false;
  }
  std::string text;
  char buffer[512];
  // Reads until a newline has arrived, the file ends or 64 KiB are held; without a newline, all
  // that was read counts as the first line. A refusal above has cleared ok, so the loop does not
  // start.
  while (ok && text.find('\n') == std::string::npos && text.size() < 64 * 1024) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "password file " + path + ": " + std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::memset(buffer, 0, sizeof buffer);
  ::close(fd);
  if (!ok) return false;
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  // A file with Windows line ends holds "secret\r\n"; the carriage return is not part of the
  // password.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // In LDAP a simple bind with a name but an empty password is an unauthenticated bind, which a
  // server may report as a success without having checked anything. An empty line is therefore an
  // error and not an empty password.
  if (text.empty()) {
    *error = "password file " + path + ": the first line is empty";
    return false;
  }
  *password = std::move(text);
  return true;
}

// The NetWare services with the bindery lookup asked of the directory server; everything else
// goes to the services it wraps.
class LdapBinderyNetWare : public NetWare {
 public:
  LdapBinderyNetWare(std::unique_ptr<NetWare> inner, std::shared_ptr<LdapDirectory> dir,
                     std::vector<std::string> servers)
      : inner_(std::move(inner)), dir_(std::move(dir)), servers_(std::move(servers)) {}

  // GetObjectID later uses the number returned here as an index into servers_, so the numbering of
  // inner_ must follow the order of servers_.
  uint16_t GetConnectionID(const char* server, int mode, uint16_t* conn) override {
    return inner_->GetConnectionID(server, mode, conn);
  }
  uint16_t ScanFileInformation(uint16_t conn, uint8_t dirHandle, const char* path,
                               uint8_t searchAttrib, int16_t* iterHandle,
                               uint8_t info[36]) override {
    return inner_->ScanFileInformation(conn, dirHandle, path, searchAttrib, iterHandle, info);
  }
  uint16_t FileServerFileCopy(int srcFd, int dstFd, uint32_t srcOffset, uint32_t dstOffset,
                              uint32_t count, uint32_t* copied) override {
    return inner_->FileServerFileCopy(srcFd, dstFd, srcOffset, dstOffset, count, copied);
  }
  uint16_t GetObjectID(uint16_t conn, const char* name, uint16_t type, uint32_t* id) override {
    // Connection 1 is servers_[0]. Zero has to be refused as well, as conn - 1u would wrap to a
    // huge index.
    if (conn < 1 || conn > servers_.size()) return kNwBadConnection;
    if (name == nullptr || type != 0x0100) return kNwNoSuchObject;
    uint32_t found = 0;
    uint16_t rc = dir_->BinderyObjectID(servers_[conn - 1u], name, &found);
    // *id changes only on success; with a null id the caller still gets the result code.
    if (rc == 0 && id != nullptr) *id = found;
    return rc;
  }

 private:
  std::unique_ptr<NetWare> inner_;
  std::shared_ptr<LdapDirectory> dir_;
  std::vector<std::string> servers_;
};

}  // namespace

// Characters with a meaning in a filter become a backslash and two hex digits, so "(x)" gives
// "\28x\29". Without this a user name of * would match every entry that has the attribute.
std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      auto b = static_cast<unsigned char>(c);
      out += '\\';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeDnValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Tested before strchr, which counts the terminator as part of its string and would report a
    // NUL as one of the special characters.
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    bool special = std::strchr(",+\"\\<>;=", c) != nullptr;
    bool leading = i == 0 && (c == '#' || c == ' ');
    bool trailing = i + 1 == value.size() && c == ' ';
    if (special || leading || trailing) out += '\\';
    out += c;
  }
  return out;
}

// The last part is written as o= and those before it as ou=, so "B.C" gives "ou=B,o=C" and "C"
// alone gives "o=C". An empty part, as in "B..C" or "B.", and an empty context give an empty
// string, on which UserObjectID does not search.
std::string ContextDn(std::string_view context) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (true) {
    size_t dot = context.find('.', pos);
    std::string_view part =
        context.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.empty()) return "";
    parts.push_back(part);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  std::string dn;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) dn += ',';
    dn += i + 1 == parts.size() ? "o=" : "ou=";
    dn += EscapeDnValue(parts[i]);
  }
  return dn;
}

LdapDirectory::LdapDirectory(LdapSettings settings) : settings_(std::move(settings)) {}

LdapDirectory::~LdapDirectory() {
  Close();
}

void LdapDirectory::SetProblemObserver(std::function<void(const std::string&)> observer) {
  // The lock keeps the observer from being replaced while a lookup on another thread is reporting
  // through it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// Runs on the thread of the lookup while mutex_ is held, so a slow observer holds up the lookups
// of other threads.
void LdapDirectory::Problem(const std::string& line) {
  if (observer_) observer_(line);
}

void LdapDirectory::Close() {
  // Unbinding sends a last message, which can raise SIGPIPE when the server is gone. Since ld_ is
  // cleared afterwards, a second Close does nothing and the next search opens a new connection;
  // lib_ stays loaded.
  SigPipeGuard guard;
  if (ld_ != nullptr) lib_->ldap_unbind_ext_s(ld_, nullptr, nullptr);
  ld_ = nullptr;
}

// The new handle stays in the local ld until the bind has succeeded, so a non-null ld_ means that
// a bind was done on it. Every failure after ldap_initialize has to unbind ld here, as nothing
// else holds it.
bool LdapDirectory::Open(std::string* error) {
  Close();
  SigPipeGuard guard;
  const std::string& uri = settings_.uri;
  // Loaded once and kept across reconnects. After a failed load lib_ is still null, so the next
  // Open tries again.
  if (lib_ == nullptr) {
    std::string why;
    lib_ = LoadLdapClient(settings_.clientLibrary, &why);
    if (lib_ == nullptr) {
      *error = uri + ": " + why;
      return false;
    }
  }
  LDAP* ld = nullptr;
  // This only sets up the handle and contacts nobody, so the options below still apply to the
  // connection. A server that cannot be reached shows up at StartTLS or at the bind.
  int rc = lib_->ldap_initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS || ld == nullptr) {
    *error = uri + ": " + lib_->ldap_err2string(rc);
    return false;
  }
  int version = LDAP_VERSION3;
  lib_->ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  lib_->ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  // The network timeout bounds connecting, the other one the wait for an answer in the synchronous
  // calls. Without them a silent server could hold the caller, and mutex_ with it, for a long
  // time.
  struct timeval tv = {settings_.timeoutSeconds, 0};
  lib_->ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  lib_->ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  if (!settings_.caFile.empty()) {
    int demand = LDAP_OPT_X_TLS_DEMAND;
    lib_->ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    lib_->ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, settings_.caFile.c_str());
    // The new TLS context takes up the options set before it, so this comes after the other two
    // and before the first operation connects. Zero asks for a client context.
    int isServer = 0;
    lib_->ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &isServer);
  }
  // The message is built before the lambda is entered, so ErrorText still reads ld before it is
  // unbound here.
  auto fail = [&](const std::string& what) {
    *error = uri + ": " + what;
    lib_->ldap_unbind_ext_s(ld, nullptr, nullptr);
    return false;
  };
  // The upgrade comes before the password is read and sent; when it fails, Open ends without
  // having sent one.
  if (settings_.startTls) {
    rc = lib_->ldap_start_tls_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return fail("StartTLS: " + ErrorText(*lib_, ld, rc));
  }
  std::string password;
  // Without a bind DN no password file is read, and the simple bind below, with name and password
  // both empty, is an anonymous one.
  if (!settings_.bindDn.empty() && !ReadPassword(settings_.passwordFile, &password, error)) {
    *error = uri + ": " + *error;
    lib_->ldap_unbind_ext_s(ld, nullptr, nullptr);
    return false;
  }
  struct berval cred;
  cred.bv_val = password.data();
  cred.bv_len = password.size();
  rc = lib_->ldap_sasl_bind_s(ld, settings_.bindDn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr,
                              nullptr, nullptr);
  std::fill(password.begin(), password.end(), '\0');
  if (rc != LDAP_SUCCESS) {
    std::string who = settings_.bindDn.empty() ? "anonymous bind" : "bind as " + settings_.bindDn;
    return fail(who + ": " + ErrorText(*lib_, ld, rc));
  }
  ld_ = ld;
  return true;
}

bool LdapDirectory::Connect(std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An open handle counts as connected without asking the server, so a connection lost since then
  // is noticed only by the next search.
  if (ld_ != nullptr) return true;
  std::string why;
  if (!Open(&why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  return true;
}

int LdapDirectory::Search(const std::string& base, const std::string& filter,
                          const char* const* attrs, int sizeLimit, void** result,
                          std::string* text) {
  *result = nullptr;
  SigPipeGuard guard;
  // A server may have dropped an idle connection, so the first loss closes it and the search runs
  // once more on a new one; a second loss goes to the caller. If reopening fails, *text holds the
  // reason from Open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ld_ == nullptr && !Open(text)) return LDAP_CONNECT_ERROR;
    struct timeval tv = {settings_.timeoutSeconds, 0};
    LDAPMessage* res = nullptr;
    // Each try counts, so a search repeated after a loss adds two.
    ++searches_;
    // Entries can come together with an error code, as when the size limit is exceeded. The caller
    // must therefore look at both and free the result whatever the code is.
    int rc = lib_->ldap_search_ext_s(ld_, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                     const_cast<char**>(attrs), 0, nullptr, nullptr, &tv, sizeLimit,
                                     &res);
    if (IsConnectionLost(rc) && attempt == 0) {
      if (res != nullptr) lib_->ldap_msgfree(res);
      Close();
      continue;
    }
    // ErrorText needs the handle, so it has to come before the Close below.
    if (rc != LDAP_SUCCESS) *text = ErrorText(*lib_, ld_, rc);
    if (IsConnectionLost(rc)) {
      // Nothing to read from a connection that is gone, and no handle to read it with.
      if (res != nullptr) lib_->ldap_msgfree(res);
      res = nullptr;
      Close();
    }
    *result = res;
    return rc;
  }
  return LDAP_SERVER_DOWN;  // not reached
}

LdapDirectory::Answer LdapDirectory::SearchOne(const std::string& scope, const std::string& base,
                                               const std::string& filter, const std::string& attr) {
  const char* attrs[] = {attr.c_str(), nullptr};
  void* raw = nullptr;
  std::string text;
  // Two entries are enough to know there is more than one.
  int rc = Search(base, filter, attrs, 2, &raw, &text);
  auto* res = static_cast<LDAPMessage*>(raw);
  const std::string where = "ldap " + scope + ": " + filter + " in " + base + ": ";
  Answer a;
  // After a lost connection both res and ld_ are null, and the test keeps the library from being
  // called with them.
  int entries = res != nullptr ? lib_->ldap_count_entries(ld_, res) : 0;
  // The order of these tests matters. With three matches and a limit of two, the server sends two
  // entries and LDAP_SIZELIMIT_EXCEEDED; counting the entries before looking at rc makes this
  // kMany, which is cached, and not kError, which is not.
  if (rc == LDAP_NO_SUCH_OBJECT) {
    a.outcome = Outcome::kNone;  // the name's context does not exist: no such user
  } else if (entries > 1) {
    a.outcome = Outcome::kMany;
    Problem(where + "more than one entry matches");
  } else if (rc != LDAP_SUCCESS) {
    a.outcome = Outcome::kError;
    Problem(where + text);
  } else if (entries == 0) {
    a.outcome = Outcome::kNone;
  } else {
    LDAPMessage* e = lib_->ldap_first_entry(ld_, res);
    char* dnText = lib_->ldap_get_dn(ld_, e);
    std::string dn = dnText != nullptr ? dnText : "";
    if (dnText != nullptr) lib_->ldap_memfree(dnText);
    struct berval** values = lib_->ldap_get_values_len(ld_, e, attr.c_str());
    int count = values != nullptr ? lib_->ldap_count_values_len(values) : 0;
    // The filters ask for entries that hold the attribute, yet a server may withhold values the
    // bound user has no right to read. That counts as no answer and is not reported.
    if (count == 0) {
      a.outcome = Outcome::kNone;
    } else if (count > 1) {
      a.outcome = Outcome::kMany;
      Problem("ldap " + scope + ": " + dn + ": " + attr + " holds more than one value");
    } else {
      // Built from the length, as the value need not end in a NUL.
      std::string value(values[0]->bv_val, values[0]->bv_len);
      if (ParseDirectoryNumber(value, &a.value)) {
        a.outcome = Outcome::kFound;
      } else {
        a.outcome = Outcome::kBadNumber;
        Problem("ldap " + scope + ": " + dn + ": " + attr + " \"" + value + "\" is not a number");
      }
    }
    if (values != nullptr) lib_->ldap_value_free_len(values);
  }
  // Freed last, because the entry e points into res.
  if (res != nullptr) lib_->ldap_msgfree(res);
  return a;
}

LdapDirectory::Answer LdapDirectory::Cached(const std::string& key,
                                            const std::function<Answer()>& ask) {
  // The lookups hold mutex_ from this search to the store below, so a second thread with the same
  // key waits and then finds the answer. A name that does not exist is stored too and costs one
  // search.
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  Answer a = ask();
  // A server failure may pass; everything else the server said holds for the load.
  if (a.outcome != Outcome::kError) cache_.emplace(key, a);
  return a;
}

namespace {

// The numbers are Outcome values cast to int, so the order of its enumerators is part of this
// mapping and of the one in NwCode; a new or moved one must be followed in both. A number not
// listed becomes the server error.
uint16_t DsCode(int outcome) {
  switch (outcome) {
    case 0:
      return 0;
    case 1:
      return kDsNoSuchEntry;
    case 2:
      return kDsAmbiguous;
    case 3:
      return kDsBadNumber;
    default:
      return kDsServerError;
  }
}

uint16_t NwCode(int outcome) {
  switch (outcome) {
    case 0:
      return kNwSuccess;
    case 1:
      return kNwNoSuchObject;
    case 2:
      return kNwAmbiguousObject;
    case 3:
      return kNwBadNumber;
    default:
      return kNwServerError;
  }
}

}  // namespace

uint16_t LdapDirectory::UserObjectID(uint32_t ndsId, const char* userName, uint32_t* objectId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const LdapTree* tree = ndsId == kNoDirectoryServices ? nullptr : settings_.Tree(ndsId);
  if (tree == nullptr || userName == nullptr) return kDsNoSuchEntry;
  std::string_view name(userName);
  // The name is upper-cased, so "joe" and "JOE" share one answer. The key starts with the kind of
  // lookup because the user, maildir, object and bindery answers all live in cache_.
  Answer a = Cached("user " + Hex8(ndsId) + " " + AsciiUpperCopy(name), [&] {
    size_t dot = name.find('.');
    std::string_view first = name.substr(0, dot);
    std::string base = tree->base;
    // "joe.B.C" is looked for below ou=B,o=C: the written context replaces the tree's base and is
    // not added to it. Plain "joe" is looked for below the tree's base.
    if (dot != std::string_view::npos) base = ContextDn(name.substr(dot + 1));
    // "joe." has an empty context and ".B.C" an empty name; both end here without a search.
    if (first.empty() || base.empty()) return Answer{};
    // With the user filter "(cn=%s)" and an id attribute x, "joe" gives "(&(cn=joe)(x=*))". The
    // second half drops entries without an id, so that they cannot make the match ambiguous.
    std::string filter = "(&" + FillFilter(tree->userFilter, EscapeFilterValue(first)) + "(" +
                         tree->objectIdAttr + "=*))";
    return SearchOne("tree " + Hex8(ndsId), base, filter, tree->objectIdAttr);
  });
  // *objectId is left alone unless a number was found, so callers must look at the code first.
  if (a.outcome == Outcome::kFound) *objectId = a.value;
  return DsCode(static_cast<int>(a.outcome));
}

uint16_t LdapDirectory::ObjectMailDirID(uint32_t ndsId, uint32_t objectId, uint32_t* mailDirId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const LdapTree* tree = ndsId == kNoDirectoryServices ? nullptr : settings_.Tree(ndsId);
  if (tree == nullptr) return kDsNoSuchEntry;
  Answer a = Cached("maildir " + Hex8(ndsId) + " " + Hex8(objectId), [&] {
    // The server is asked in decimal: object id 0x0001000A goes into the filter as 65546. The hex
    // form serves the cache key only.
    std::string filter = "(&(" + tree->objectIdAttr + "=" + std::to_string(objectId) + ")(" +
                         tree->mailDirAttr + "=*))";
    return SearchOne("tree " + Hex8(ndsId), tree->base, filter, tree->mailDirAttr);
  });
  if (a.outcome == Outcome::kFound) *mailDirId = a.value;
  return DsCode(static_cast<int>(a.outcome));
}

uint16_t LdapDirectory::ObjectIDFromMailDirID(uint32_t ndsId, uint32_t mailDirId,
                                              uint32_t* objectId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const LdapTree* tree = ndsId == kNoDirectoryServices ? nullptr : settings_.Tree(ndsId);
  if (tree == nullptr) return kDsNoSuchEntry;
  Answer a = Cached("object " + Hex8(ndsId) + " " + Hex8(mailDirId), [&] {
    // The reverse of ObjectMailDirID: the mail directory is fixed and the object id is read, so
    // two entries with the same mail directory give kMany.
    std::string filter = "(&(" + tree->mailDirAttr + "=" + std::to_string(mailDirId) + ")(" +
                         tree->objectIdAttr + "=*))";
    return SearchOne("tree " + Hex8(ndsId), tree->base, filter, tree->objectIdAttr);
  });
  if (a.outcome == Outcome::kFound) *objectId = a.value;
  return DsCode(static_cast<int>(a.outcome));
}

uint16_t LdapDirectory::BinderyObjectID(const std::string& server, const char* name,
                                        uint32_t* objectId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const LdapBindery* bindery = settings_.Bindery(server);
  if (bindery == nullptr || name == nullptr || *name == '\0') return kNwNoSuchObject;
  Answer a = Cached("bindery " + AsciiUpperCopy(server) + " " + AsciiUpperCopy(name), [&] {
    // A dot does not separate anything here, unlike in UserObjectID: the whole name is one value,
    // looked for below the bindery's base.
    std::string filter = "(&" + FillFilter(bindery->userFilter, EscapeFilterValue(name)) + "(" +
                         bindery->objectIdAttr + "=*))";
    return SearchOne("bindery " + bindery->server, bindery->base, filter, bindery->objectIdAttr);
  });
  if (a.outcome == Outcome::kFound) *objectId = a.value;
  return NwCode(static_cast<int>(a.outcome));
}

bool LdapDirectory::ExportSearch(
    const std::string& base, const std::string& filter, const std::vector<std::string>& attrs,
    const std::function<void(const std::string& dn,
                             const std::map<std::string, std::vector<std::string>>&)>& each,
    std::string* error) {
  std::vector<const char*> names;
  for (const auto& a : attrs) names.push_back(a.c_str());
  names.push_back(nullptr);
  // Paged, so that a server's size limit does not cut a large tree short.
  SigPipeGuard guard;
  struct berval* cookie = nullptr;
  bool ok = true;
  do {
    if (ld_ == nullptr && !Open(error)) return false;
    LDAPControl* page = nullptr;
    // Asks for 500 entries a page; a null cookie means the first page. The control is marked as
    // not critical, so a server that does not know it ignores it and sends all entries at once,
    // which leaves the cookie null and ends the loop.
    int rc = lib_->ldap_create_page_control(ld_, 500, cookie, 0, &page);
    // The control holds its own encoded copy of the cookie, so the old one is freed here, before
    // the check that may return.
    if (cookie != nullptr) lib_->ber_bvfree(cookie);
    cookie = nullptr;
    if (rc != LDAP_SUCCESS) {
      *error = settings_.uri + ": " + ErrorText(*lib_, ld_, rc);
      return false;
    }
    LDAPControl* controls[] = {page, nullptr};
    struct timeval tv = {settings_.timeoutSeconds, 0};
    LDAPMessage* res = nullptr;
    ++searches_;
    rc = lib_->ldap_search_ext_s(ld_, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                 const_cast<char**>(names.data()), 0, controls, nullptr, &tv, 0,
                                 &res);
    lib_->ldap_control_free(page);
    // A base that does not exist counts as having no entries and not as a failure.
    if (rc == LDAP_NO_SUCH_OBJECT) {
      if (res != nullptr) lib_->ldap_msgfree(res);
      break;
    }
    // There is no second try as in Search, because each has already been given the earlier pages
    // and would get their entries twice. After a loss the handle is closed, so the next call
    // starts on a new connection.
    if (rc != LDAP_SUCCESS) {
      *error = settings_.uri + ": " + filter + " in " + base + ": " + ErrorText(*lib_, ld_, rc);
      if (res != nullptr) lib_->ldap_msgfree(res);
      if (IsConnectionLost(rc)) Close();
      return false;
    }
    for (LDAPMessage* e = lib_->ldap_first_entry(ld_, res); e != nullptr;
         e = lib_->ldap_next_entry(ld_, e)) {
      char* dnText = lib_->ldap_get_dn(ld_, e);
      std::string dn = dnText != nullptr ? dnText : "";
      if (dnText != nullptr) lib_->ldap_memfree(dnText);
      std::map<std::string, std::vector<std::string>> values;
      for (const auto& a : attrs) {
        struct berval** v = lib_->ldap_get_values_len(ld_, e, a.c_str());
        // The list is made even when the entry lacks the attribute. The callbacks in Export read
        // it with at(), which throws when the key is missing.
        auto& list = values[a];
        for (int i = 0; v != nullptr && v[i] != nullptr; ++i)
          list.emplace_back(v[i]->bv_val, v[i]->bv_len);
        if (v != nullptr) lib_->ldap_value_free_len(v);
      }
      each(dn, values);
    }
    LDAPControl** returned = nullptr;
    int err = LDAP_SUCCESS;
    // The last argument makes the call free res, so res must not be used or freed after it.
    rc = lib_->ldap_parse_result(ld_, res, &err, nullptr, nullptr, nullptr, &returned, 1);
    res = nullptr;
    if (rc == LDAP_SUCCESS && returned != nullptr) {
      LDAPControl* pr = lib_->ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
      ber_int_t estimate = 0;
      struct berval c = {0, nullptr};
      // An empty cookie marks the last page. Any other is duplicated, since the buffer of c is
      // freed just below.
      if (pr != nullptr &&
          lib_->ldap_parse_pageresponse_control(ld_, pr, &estimate, &c) == LDAP_SUCCESS &&
          c.bv_len > 0) {
        cookie = lib_->ber_bvdup(&c);
      }
      if (c.bv_val != nullptr) lib_->ldap_memfree(c.bv_val);
      lib_->ldap_controls_free(returned);
    }
  } while (ok && cookie != nullptr);
  return ok;
}

bool LdapDirectory::Export(std::string* ini, std::vector<std::string>* problems,
                           std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ld_ == nullptr && !Open(error)) return false;
  auto problem = [&](const std::string& line) {
    if (problems != nullptr) problems->push_back(line);
  };
  // A name the directory file can hold as a key: no '=' (it ends the key), no ';' (a
  // comment), no '[' at the start, no blanks at either end, no control characters.
  auto fitsKey = [](const std::string& k) {
    if (k.empty() || k.front() == ' ' || k.back() == ' ' || k.front() == '[') return false;
    for (char c : k) {
      if (c == '=' || c == ';' || static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
    }
    return true;
  };
  auto number = [&](const std::string& scope, const std::string& dn, const std::string& attr,
                    const std::vector<std::string>& values, uint32_t* out) {
    // No value and several values are both left out, as SearchOne gives no number for them either.
    // *out may be used only after true.
    if (values.size() != 1) {
      problem(scope + ": " + dn + ": " + attr + " holds " + std::to_string(values.size()) +
              " values; left out");
      return false;
    }
    if (!ParseDirectoryNumber(values[0], out)) {
      problem(scope + ": " + dn + ": " + attr + " \"" + values[0] + "\" is not a number; left out");
      return false;
    }
    return true;
  };
  // Keys held by more than one entry would be ambiguous to the server; they are left out.
  struct Keyed {
    std::map<std::string, std::pair<std::string, std::string>> lines;  // upper key -> key, value
    std::map<std::string, std::vector<std::string>> dns;               // upper key -> entries
  };
  auto add = [](Keyed& k, const std::string& key, const std::string& value, const std::string& dn) {
    // Keys are gathered by their upper-case form because the lookups fold case too: "Joe" in one
    // entry and "JOE" in another become one key with two entries. The first spelling and value are
    // kept.
    std::string u = AsciiUpperCopy(key);
    k.dns[u].push_back(dn);
    k.lines.emplace(u, std::make_pair(key, value));
  };
  auto emit = [&](const std::string& scope, Keyed& k, std::string* text) {
    // Must run after all entries were added, as only then is the number of holders known. The
    // lines come out in the order of the upper-case keys, whatever order the server used.
    for (const auto& [u, kv] : k.lines) {
      const auto& dns = k.dns[u];
      if (dns.size() > 1) {
        std::string which;
        for (const auto& d : dns) which += (which.empty() ? "" : "; ") + d;
        problem(scope + ": " + kv.first + " is held by " + std::to_string(dns.size()) +
                " entries (" + which + "); left out");
        continue;
      }
      *text += kv.first + " = " + kv.second + "\n";
    }
  };

  // The text is gathered here and reaches *ini only at the end, so a failure leaves *ini as it
  // was. Lines already added to problems stay there.
  std::string out = "; directory data exported from " + settings_.uri + "\n";
  for (const LdapBindery& b : settings_.binderies) {
    const std::string scope = "bindery " + b.server;
    std::string nameAttr = NameAttribute(b.userFilter);
    // The export reads each name back from its entry, so it must know the attribute; a filter that
    // does not show it stops the whole export.
    if (nameAttr.empty()) {
      *error = "[ldap.bindery." + b.server + "] user_filter: cannot tell which attribute holds %s";
      return false;
    }
    Keyed k;
    // The bare * turns "(cn=%s)" into the presence test "(cn=*)". It must not go through
    // EscapeFilterValue, which would make it a literal star.
    std::string filter = "(&" + FillFilter(b.userFilter, "*") + "(" + b.objectIdAttr + "=*))";
    bool ok = ExportSearch(
        b.base, filter, {nameAttr, b.objectIdAttr},
        [&](const std::string& dn, const std::map<std::string, std::vector<std::string>>& v) {
          uint32_t id;
          if (!number(scope, dn, b.objectIdAttr, v.at(b.objectIdAttr), &id)) return;
          // An entry with two names gives two keys with the same id.
          for (const auto& name : v.at(nameAttr)) {
            if (!fitsKey(name)) {
              problem(scope + ": " + dn + ": name \"" + name + "\" cannot be a key; left out");
              continue;
            }
            add(k, name, "0x" + Hex8(id), dn);
          }
        },
        error);
    if (!ok) return false;
    out += "\n[bindery." + b.server + "]\n";
    emit(scope, k, &out);
  }
  for (const LdapTree& t : settings_.trees) {
    const std::string scope = "tree " + Hex8(t.ndsId);
    std::string nameAttr = NameAttribute(t.userFilter);
    if (nameAttr.empty()) {
      *error = "[ldap.nds." + Hex8(t.ndsId) + "] user_filter: cannot tell which attribute holds %s";
      return false;
    }
    Keyed users;
    std::string filter = "(&" + FillFilter(t.userFilter, "*") + "(" + t.objectIdAttr + "=*))";
    bool ok = ExportSearch(
        t.base, filter, {nameAttr, t.objectIdAttr},
        [&](const std::string& dn, const std::map<std::string, std::vector<std::string>>& v) {
          uint32_t id;
          if (!number(scope, dn, t.objectIdAttr, v.at(t.objectIdAttr), &id)) return;
          // The name's context from the entry's parent: ou=B,o=C gives ".B.C"; a parent that
          // is not such a chain leaves the name without a dot (searched below base).
          std::string context;
          LDAPDN parsed = nullptr;
          if (lib_->ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS &&
              parsed != nullptr) {
            int n = 0;
            while (parsed[n] != nullptr) ++n;
            bool chain = n >= 2;
            // For cn=joe,ou=B,o=C n is 3. Index 0, the entry itself, is skipped; index 1 must be
            // ou and index 2, the last, must be o. The key becomes "user.joe.B.C", which
            // UserObjectID turns back into the same parent.
            for (int i = 1; chain && i < n; ++i) {
              LDAPRDN rdn = parsed[i];
              // A parent named by two attributes at once, such as ou=B+l=X, has no dotted form.
              if (rdn[0] == nullptr || rdn[1] != nullptr) {
                chain = false;
                break;
              }
              std::string type(rdn[0]->la_attr.bv_val, rdn[0]->la_attr.bv_len);
              std::string value(rdn[0]->la_value.bv_val, rdn[0]->la_value.bv_len);
              bool last = i + 1 == n;
              // A lookup would split a value at its dot, and an empty value would give an empty
              // part, which ContextDn refuses.
              if (AsciiUpperCopy(type) != (last ? "O" : "OU") || value.empty() ||
                  value.find('.') != std::string::npos) {
                chain = false;
                break;
              }
              context += "." + value;
            }
            // A chain that broke off half-way may have left its first parts in context.
            if (!chain) context.clear();
            lib_->ldap_dnfree(parsed);
          }
          for (const auto& name : v.at(nameAttr)) {
            std::string key = name + context;
            // UserObjectID cuts a name at its first dot, so a name with a dot of its own would be
            // looked for under the wrong context.
            if (name.find('.') != std::string::npos || !fitsKey("user." + key)) {
              problem(scope + ": " + dn + ": name \"" + name +
                      "\" cannot be looked up by its "
                      "dotted name; left out");
              continue;
            }
            add(users, "user." + key, "0x" + Hex8(id), dn);
          }
        },
        error);
    if (!ok) return false;
    // The user filter is not part of this search, as the mail directory lookups do not use it
    // either; entries outside it are exported too.
    filter = "(&(" + t.objectIdAttr + "=*)(" + t.mailDirAttr + "=*))";
    struct Link {
      uint32_t id, mail;
      std::string dn;
    };
    // The links are collected first, because whether a mail directory has a single holder is known
    // only after the last page.
    std::vector<Link> links;
    std::map<uint32_t, int> holders;  // mail directory -> entries holding it
    ok = ExportSearch(
        t.base, filter, {t.objectIdAttr, t.mailDirAttr},
        [&](const std::string& dn, const std::map<std::string, std::vector<std::string>>& v) {
          uint32_t id, mail;
          if (!number(scope, dn, t.objectIdAttr, v.at(t.objectIdAttr), &id) ||
              !number(scope, dn, t.mailDirAttr, v.at(t.mailDirAttr), &mail)) {
            return;
          }
          links.push_back({id, mail, dn});
          ++holders[mail];
        },
        error);
    if (!ok) return false;
    Keyed mailDirs;
    for (const Link& l : links) {
      // A mail directory held by two entries would answer the reverse lookup ambiguously.
      if (holders[l.mail] > 1) {
        problem(scope + ": " + l.dn + ": mail directory " + Hex8(l.mail) +
                " is held by more than one entry; left out");
        continue;
      }
      // Entries with the same object id meet under one key here. Object 5 with mail directory 7 in
      // one entry and 8 in another passes the check above, but both share "maildir.00000005", and
      // emit leaves it out.
      add(mailDirs, "maildir." + Hex8(l.id), "0x" + Hex8(l.mail), l.dn);
    }
    out += "\n[nds." + Hex8(t.ndsId) + "]\n";
    emit(scope, users, &out);
    emit(scope, mailDirs, &out);
  }
  *ini = std::move(out);
  return true;
}

uint16_t LdapDirectoryServices::GetUserObjectID(uint16_t, uint32_t ndsId, const char* userName,
                                                uint32_t* objectId) {
  // The lookup writes through objectId without testing it, so a null one is stopped here. The
  // connection number is not used; the tree id alone selects the settings.
  if (userName == nullptr || objectId == nullptr) return kDsBadArgument;
  return dir_->UserObjectID(ndsId, userName, objectId);
}

uint16_t LdapDirectoryServices::GetObjectMailDirID(uint16_t, uint32_t ndsId, uint32_t objectId,
                                                   uint32_t* mailDirId) {
  if (mailDirId == nullptr) return kDsBadArgument;
  return dir_->ObjectMailDirID(ndsId, objectId, mailDirId);
}

uint16_t LdapDirectoryServices::GetObjectIDFromMailDirID(uint16_t, uint32_t ndsId,
                                                         uint32_t mailDirId, uint32_t* objectId) {
  if (objectId == nullptr) return kDsBadArgument;
  return dir_->ObjectIDFromMailDirID(ndsId, mailDirId, objectId);
}

void LdapDirectoryServices::SetProblemObserver(std::function<void(const std::string&)> observer) {
  dir_->SetProblemObserver(std::move(observer));
}

void UseDirectoryServer(Platform& p) {
  auto dir = std::make_shared<LdapDirectory>(p.config.ldap);
  std::vector<std::string> servers;
  // The order must be kept: the server at position 0 answers for connection 1 in
  // LdapBinderyNetWare.
  for (const auto& s : p.config.servers) servers.push_back(s.first);
  // Both services hold the same LdapDirectory and so share its connection, cache and lock; the
  // connection is closed when the last holder goes.
  p.directory = std::make_unique<LdapDirectoryServices>(dir);
  // The services in place so far move into the wrapper, which then takes their slot and passes on
  // whatever it does not answer itself.
  p.netware = std::make_unique<LdapBinderyNetWare>(std::move(p.netware), dir, std::move(servers));
}

}  // namespace zvmig
