/*
 * Refuses a run whose configuration, options or users could not work, before the migration begins.
 * The public checks turn each name or path into a host path through the workstation's map, look at
 * what is there with stat, open or access, and stop at the first problem, leaving one message and
 * returning false. The checks of a home's form come before those that look it up on a server,
 * because the lookups split the home at its colon. A path that maps onto nothing becomes an empty
 * host path, which the folder and file tests then refuse like a missing one. LoadPlatform supplies
 * the configuration these checks read.
 */
#include "tools/zvmig/installation_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "base/ascii.h"
#include "base/coding.h"
#include "docstore/store_layout.h"
#include "migrate/fax_seq_format.h"
#include "platform/host_file_system.h"
#include "platform/path_map.h"
#include "platform/win_format.h"
#include "tools/zvmig/host_folders.h"
#include "zvmig/zvmig.h"

// Choices made here:
// - A home is VOLUME:dir with '/' between directories, as the library joins its paths with '/'
//   and finds the first directory of a home by its first '/'. A one-letter volume is a drive.
//   Every directory must be a DOS name: the workstation's client names nothing else.
// - --new-home is only put into files, so its form is checked but not its volume: the new
//   installation may be moved to a volume this workstation does not map.
// - FAX.SEQ may be missing (the library makes it on first use); when it is there it must be a
//   whole allocation file with a free handle, or every registration of the run would fail.

namespace zvmig::cli {

namespace {

namespace fsys = std::filesystem;

constexpr const char* kHomeExample = "SYS:OLD";

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The lower bound of 2 keeps a drive letter from passing as a volume, and also refuses the empty
// volume of ":OLD".
bool IsVolumeName(const std::string& v) {
  if (v.size() < 2 || v.size() > 15) return false;
  for (unsigned char c : v) {
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '$' && c != '@' && c != '#') return false;
  }
  return true;
}

// The VOLUME:dir the user probably meant, or "" when there is no telling.
std::string Suggest(std::string home) {
  // The edits are made to s; home stays as it was given for the comparison at the end.
  std::string s = home;
  if (s.size() >= 2 && IsSeparator(s[0]) && IsSeparator(s[1])) {
    // \\SRV\SYS\DIR: drop the server, the first component left is the volume.
    size_t p = 2;
    while (p < s.size() && !IsSeparator(s[p])) ++p;
    if (p >= s.size()) return "";
    // "\\SRV\SYS\OLD\A" becomes "SYS\OLD\A" here and "SYS:OLD\A" below; the loop over the
    // directory then gives "SYS:OLD/A". With no separator after the volume there is no directory
    // to suggest.
    s = s.substr(p + 1);
    size_t q = s.find_first_of("/\\");
    if (q == std::string::npos) return "";
    s = s.substr(0, q) + ":" + s.substr(q + 1);
  }
  size_t colon = s.find(':');
  if (colon == std::string::npos) return "";
  std::string volume = s.substr(0, colon);
  size_t sep = volume.find_last_of("/\\");
  if (sep != std::string::npos) volume = volume.substr(sep + 1);  // SRV/SYS: drop the server
  if (!IsVolumeName(volume)) return "";
  std::string dir;
  // Turns backslashes into '/' and drops leading and doubled separators; the trailing one goes
  // after the loop. "SRV/SYS:\OLD\\A/" thus ends as "SYS:OLD/A".
  for (size_t i = colon + 1; i < s.size(); ++i) {
    char c = IsSeparator(s[i]) ? '/' : s[i];
    if (c == '/' && (dir.empty() || dir.back() == '/')) continue;
    dir += c;
  }
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return "";
  std::string fixed = volume + ":" + dir;
  // Repeating what the user typed would be no advice, so that case counts as no suggestion.
  return fixed == home ? "" : fixed;
}

// Builds the message from the problem and what Suggest makes of the home. "--tmp" with "SYS:/NEW"
// gives "--tmp 'SYS:/NEW' has a separator after the colon; expected VOLUME:dir: give SYS:NEW";
// without a suggestion the line ends in the example home instead.
std::string HomeProblem(const std::string& option, const std::string& home,
                        const std::string& problem) {
  std::string fixed = Suggest(home);
  std::string line = option + " '" + home + "' " + problem + "; expected VOLUME:dir";
  line += fixed.empty() ? std::string(", such as ") + kHomeExample : ": give " + fixed;
  return line;
}

// stat fails on an empty path, so the "" that OnServer returns for an unmapped path reads as no
// folder. Callers pass its result on without a test of their own and depend on this.
bool IsDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The position of server in [servers], or -1.
int ServerIndex(const WorkstationConfig& cfg, const std::string& server) {
  // Names are compared without regard to case and the first match wins. The position is what
  // MapOnServer takes as its server.
  for (size_t i = 0; i < cfg.servers.size(); ++i) {
    if (EqualNoCase(cfg.servers[i].first, server)) return static_cast<int>(i);
  }
  return -1;
}

// The host path of VOLUME:dir on the server, "" when it maps onto nothing. A map asked again
// knows the volume's folder from the first time.
std::string OnServer(const PathMap& map, int server, const std::string& volumePath) {
  MappedPath mapped;
  if (map.MapOnServer(static_cast<size_t>(server), volumePath, &mapped) != 0) return "";
  return mapped.host;
}
// Builds a map for a single lookup. CheckUsers keeps one map for its whole list and calls the
// other overload.
std::string OnServer(const WorkstationConfig& cfg, int server, const std::string& volumePath) {
  return OnServer(PathMap(cfg), server, volumePath);
}

// The host path of a workstation path as the library's file operations reach it: the form
// given, then the UNC form.
bool HostOf(FileSystem* fs, const std::string& path, std::string* host) {
  if (fs->HostPath(path.c_str(), host)) return true;
  std::string unc = UncForm(path);
  // The UNC form is tried only when a separator comes before the colon, that is, when the path
  // begins with a server. "SRV/SYS:A" qualifies; "SYS:A/B" does not, since UncForm would make it
  // "\\SYS\A\B", with the volume in the server's place.
  return !unc.empty() && path.find_first_of("/\\") < path.find(':') &&
         fs->HostPath(unc.c_str(), host);
}

std::string ConfigProblem(const WorkstationConfig& cfg, const char* section, const char* key,
                          const std::string& what) {
  return cfg.configPath + ": [" + section + "] " + key + ": " + what;
}

// Why the file at host cannot be written ("" when it can): an existing file is opened for
// appending (which changes nothing), a new one needs a folder that can be written.
std::string NotWritable(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a folder";
    // There is no O_CREAT, so a file that vanished since the stat is reported, not made anew.
    int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "";
  }
  // ENOENT alone leads on to the folder: either the file is merely new or its folder is missing
  // too, and the tests below tell which. Other errors are reported as they are.
  if (errno != ENOENT) return std::strerror(errno);
  std::string dir = fsys::path(host).parent_path().string();
  // A bare name such as "run.txt" has no parent part and would be created in the current
  // directory.
  if (dir.empty()) dir = ".";
  if (!IsDirectory(dir)) return "its folder " + dir + " does not exist";
  // Creating an entry in a folder takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "its folder " + dir + " cannot be written (" + std::strerror(errno) + ")";
  }
  return "";
}

// Printable ASCII without the blank and the characters DOS and Windows reserve in names. The lower
// bound also keeps 0 away from strchr, which would find it as the string's terminator.
bool PlainFileNameByte(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::strchr("/\\:*?\"<>|", c) == nullptr;
}

bool PlainFileName(const std::string& name) {
  // "." and ".." consist of permitted bytes and an empty name has none to refuse, so the loop
  // would let all three through.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (!PlainFileNameByte(c)) return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether every handle gets a plain name of its own from format without formatting one: the
// format is one %d, %i, %u, %x or %X (no modifier; no flag but '0', and a width only with it)
// between literal bytes that a plain name may hold. Every name is then the same literals
// around the handle's digits, zero-padded to one width (16-bit values: the handles are
// positive), never blank: digits that differ for every handle, also once upper-cased.
bool FormatGivesEveryHandleItsOwnName(const std::string& format) {
  // "%04X.EVT" passes: the zero is skipped, 4 is read as the width, X is the conversion, and the
  // rest are literals. False means only that the format is not proven here; CheckEventFileFormat
  // then tries the handles one by one, so a usable format such as "A%lu" need not be recognised.
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(format[i]);
    if (c != '%') {
      if (!PlainFileNameByte(c)) return false;
      continue;
    }
    size_t j = i + 1;
    const bool zero = j < format.size() && format[j] == '0';
    while (j < format.size() && format[j] == '0') ++j;
    const size_t widthStart = j;
    while (j < format.size() && j - widthStart < 3 && format[j] >= '0' && format[j] <= '9') ++j;
    // A '%' with nothing to convert ends the format, and a width without '0' ("%4X") would pad
    // with blanks, which a plain name may not hold.
    if (j == format.size() || (j > widthStart && !zero)) return false;
    // strchr also matches the terminator, so a zero byte inside the format has to be excluded
    // separately.
    if (format[j] == '\0' || std::strchr("diuxX", format[j]) == nullptr) return false;
    ++conversions;
    // Leaves i on the conversion letter; the loop's own step moves past it.
    i = j;
  }
  // With no conversion all handles would share one name, and a second conversion would find no
  // argument, as the caller passes just the handle.
  return conversions == 1;
}

bool CheckEventFileFormat(const WorkstationConfig& cfg, std::string* error) {
  const std::string& format = cfg.casEventFileFormat;
  if (FormatGivesEveryHandleItsOwnName(format)) return true;
  // The volume does not tell case apart, so names that differ only in case are one file.
  std::unordered_map<std::string, int> seen;
  for (int handle = fax_seq::kFirstHandle; handle <= fax_seq::kLastHandle; ++handle) {
    const FmtArg arg(handle);
    std::string name = WinFormatString(format.c_str(), &arg, 1);
    if (!PlainFileName(name)) {
      *error = ConfigProblem(cfg, "cas", "event_file",
                             "\"" + format + "\" gives event " + std::to_string(handle) +
                                 " the name \"" + name +
                                 "\", not a plain file name; use a format such as %04X.EVT");
      return false;
    }
    // emplace leaves an earlier entry alone, so on a clash it->second is the handle that had the
    // name first. A format without a conversion, such as "ONE.EVT", fails at the second handle and
    // the message names the first two.
    auto [it, fresh] = seen.emplace(Upper(name), handle);
    if (!fresh) {
      *error = ConfigProblem(cfg, "cas", "event_file",
                             "\"" + format + "\" gives events " + std::to_string(it->second) +
                                 " and " + std::to_string(handle) + " the same file " + name +
                                 "; it needs one conversion of the handle (%X, %04X, %u), "
                                 "such as %04X.EVT");
      return false;
    }
  }
  return true;
}

bool CheckFaxSeq(const std::string& host, const std::string& path, std::string* error) {
  std::ifstream in(host, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    *error = path + " cannot be read";
    return false;
  }
  // The size is tested first so that the signatures are not decoded past the end of a short file.
  // A longer file is accepted.
  if (bytes.size() < fax_seq::kFileSize ||
      DecodeFixed16(bytes.data() + fax_seq::kSignature1Offset) != fax_seq::kSignature1 ||
      DecodeFixed16(bytes.data() + fax_seq::kSignature2Offset) != fax_seq::kSignature2) {
    *error = path + " is not an event-handle allocation file (" + std::to_string(bytes.size()) +
             " bytes, 4100 with signature 5110 0484 expected); remove it to have a new one made";
    return false;
  }
  // A set bit marks a handle in use, so a byte other than 0xFF has at least one free. The cast
  // matters: where char is signed, a full byte would compare as -1 and look free.
  for (size_t i = fax_seq::kFirstAllocatableByte; i < fax_seq::kBitmapSize; ++i) {
    if (static_cast<uint8_t>(bytes[fax_seq::kBitmapOffset + i]) != 0xFF) return true;
  }
  *error = path + " has no free event handle left";
  return false;
}

}  // namespace

// Takes the settings in order of dependence: the Windows folder must map, then exist, before the
// log in it can be tested. The event file format comes last; it may need a name formatted for each
// handle, which is done only once the rest has passed.
bool CheckRunConfiguration(const WorkstationConfig& cfg, std::string* error) {
  PathMap map(cfg);
  MappedPath windows;
  if (map.Map(cfg.windowsDir, &windows) != 0) {
    *error = ConfigProblem(cfg, "workstation", "windows_dir",
                           cfg.windowsDir + " is on no drive or server this configuration maps");
    return false;
  }
  if (!IsDirectory(windows.host)) {
    *error = ConfigProblem(cfg, "workstation", "windows_dir",
                           cfg.windowsDir + " (" + windows.host + ") is not an existing folder");
    return false;
  }
  std::string log = (fsys::path(windows.host) / "FAXINST.LOG").string();
  PathMap::ResolveIn(windows.root, windows.host, "FAXINST.LOG", &log);
  // A log that does not exist yet is fine as long as its folder can be written.
  if (std::string why = NotWritable(log); !why.empty()) {
    *error = ConfigProblem(cfg, "workstation", "windows_dir",
                           "the installation log " + log + " cannot be written: " + why);
    return false;
  }
  // An empty default server is allowed; one that is set must be listed.
  if (!cfg.defaultServer.empty() && ServerIndex(cfg, cfg.defaultServer) < 0) {
    *error = ConfigProblem(cfg, "workstation", "default_server",
                           cfg.defaultServer + " is not one of [servers]");
    return false;
  }
  // Only the registry's folder is required, not the file itself.
  if (!cfg.casRegistry.empty()) {
    std::string dir = fsys::path(cfg.casRegistry).parent_path().string();
    if (!IsDirectory(dir)) {
      *error = ConfigProblem(cfg, "cas", "registry", "the folder " + dir + " does not exist");
      return false;
    }
  }
  return CheckEventFileFormat(cfg, error);
}

// The order of the tests decides which message the user sees, since one home can break several
// rules. The tests on dir also leave the final loop no empty component.
bool CheckHomeForm(const std::string& option, const std::string& home, std::string* error) {
  if (home.empty()) {
    *error = option + " is empty; expected VOLUME:dir, such as " + kHomeExample;
    return false;
  }
  // Must come before the search for a colon: "\\SRV\SYS\OLD" has none and would be said to name no
  // volume.
  if (home.size() >= 2 && IsSeparator(home[0]) && IsSeparator(home[1])) {
    *error = HomeProblem(option, home, "is a UNC path (the server goes in --server)");
    return false;
  }
  size_t colon = home.find(':');
  if (colon == std::string::npos) {
    *error = HomeProblem(option, home, "names no volume");
    return false;
  }
  std::string volume = home.substr(0, colon);
  // Tested before IsVolumeName, which would refuse "SRV/SYS" too but could not say that the server
  // is what is wrong.
  if (volume.find_first_of("/\\") != std::string::npos) {
    *error = HomeProblem(option, home, "names a server (the server goes in --server)");
    return false;
  }
  if (volume.size() == 1) {
    *error = HomeProblem(option, home, "is a drive path; name the volume the drive maps");
    return false;
  }
  if (!IsVolumeName(volume)) {
    *error = HomeProblem(option, home, "does not begin with a volume name");
    return false;
  }
  std::string dir = home.substr(colon + 1);
  if (dir.empty()) {
    *error = HomeProblem(option, home, "names no directory");
    return false;
  }
  if (IsSeparator(dir.front())) {
    *error = HomeProblem(option, home, "has a separator after the colon");
    return false;
  }
  if (IsSeparator(dir.back())) {
    *error = HomeProblem(option, home, "ends in a separator");
    return false;
  }
  if (dir.find('\\') != std::string::npos) {
    *error = HomeProblem(option, home, "separates directories with '\\', not '/'");
    return false;
  }
  if (dir.find("//") != std::string::npos) {
    *error = HomeProblem(option, home, "has a doubled separator");
    return false;
  }
  // Takes the components between separators: for "OLD/A" it tests "OLD", moves to position 4,
  // tests "A", and ends with pos at 6, past the size of 5.
  for (size_t pos = 0; pos <= dir.size();) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    std::string part = dir.substr(pos, next - pos);
    if (!IsDosName(part)) {
      *error = option + " '" + home + "': '" + part +
               "' is not a DOS name (up to 8 characters, a dot and up to 3 more)";
      return false;
    }
    pos = next + 1;
  }
  return true;
}

// The reason carries no option or line, so that a caller can put its own prefix before it;
// CheckUsers adds the line number.
bool CheckUserName(const std::string& name, std::string* why) {
  if (IsDosName(name)) return true;
  *why = "'" + name + "' is not a DOS name (up to 8 characters, a dot and up to 3 more; letters, " +
         "digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~)";
  return false;
}

bool CheckMigrationSetup(Platform& platform, const MigrationOptions& o, uint16_t flag,
                         std::string* error) {
  // Everything below splits the homes at the colon and appends "/NAME" to them, which works only
  // for homes of this form.
  if (!CheckHomeForm("--old-home", o.oldHome, error) || !CheckHomeForm("--tmp", o.tmp, error) ||
      !CheckHomeForm("--new-home", o.newHome, error)) {
    return false;
  }
  const WorkstationConfig& cfg = platform.config;
  int server = ServerIndex(cfg, o.server);
  if (server < 0) {
    std::string known;
    for (const auto& s : cfg.servers) known += (known.empty() ? "" : ", ") + s.first;
    *error = "--server " + o.server + " is not one of [servers] of " + cfg.configPath +
             (known.empty() ? " (none listed)" : " (" + known + ")");
    return false;
  }
  for (const auto& [option, home] :
       {std::pair<const char*, const std::string&>("--old-home", o.oldHome), {"--tmp", o.tmp}}) {
    std::string volume = home.substr(0, home.find(':'));
    // Asking for the bare volume ("SYS:") tells an unknown volume from a missing folder, which is
    // tested afterwards.
    if (OnServer(cfg, server, volume + ":").empty()) {
      *error = std::string(option) + " " + home + ": server " + o.server + " has no volume " +
               volume + " in this configuration";
      return false;
    }
  }
  if (!IsDirectory(OnServer(cfg, server, o.oldHome))) {
    *error = "--old-home " + o.oldHome + ": no such folder on " + o.server;
    return false;
  }
  if (!IsDirectory(OnServer(cfg, server, o.oldHome + "/USER"))) {
    *error = "--old-home " + o.oldHome + ": it has no USER folder, so it is not an installation";
    return false;
  }
  // 0x1234 is compared as a whole value, not as bits: with exactly that flag neither this block
  // nor the one for lists applies, whichever bits it has set.
  if ((flag & ZVMIG_MIGRATE_CONFIG) != 0 && flag != 0x1234) {
    std::string control = o.tmp + "/CONTROL";
    if (!IsDirectory(OnServer(cfg, server, control))) {
      *error = "--tmp " + o.tmp + ": no CONTROL folder, where the event handles of routing and " +
               "list files are taken from; create " + control +
               " (with the new installation's FAX.SEQ) or leave config out of --flag";
      return false;
    }
    std::string seq = OnServer(cfg, server, control + "/FAX.SEQ");
    if (IsRegularFile(seq) &&
        !CheckFaxSeq(seq, "--tmp " + o.tmp + ": " + control + "/FAX.SEQ", error)) {
      return false;
    }
  }
  if ((flag & ZVMIG_MIGRATE_LISTS) != 0 && flag != 0x1234) {
    // The user "X" is a placeholder, as only the part above the user folders is wanted. It is
    // derived rather than taken from --tmp because deeper directories of the old home carry over:
    // old home SYS:APP/OLD with tmp SYS:NEW gives "SRV/SYS:NEW/OLD/USER/X", not a path directly
    // below SYS:NEW.
    std::string dest = DestinationDir(o.server, o.oldHome, o.tmp, "X", "X");
    size_t user = dest.find(store::kUserSegment);
    std::string misc = (user == std::string::npos ? dest : dest.substr(0, user)) + "/" +
                       std::string(store::kTemplateDirectoryName);
    for (int i = 0; i < store::kTableCount; ++i) {
      // No separator is added here, so the constants themselves have to supply it.
      std::string path = misc + store::kStoreFileNames[static_cast<size_t>(i)];
      std::string host;
      if (!HostOf(platform.fs.get(), path, &host) || !IsRegularFile(host)) {
        *error = "--tmp " + o.tmp + ": no store template " + path +
                 ", which the fax lists are migrated into; put the new installation's MISC "
                 "templates there or leave lists out of --flag";
        return false;
      }
    }
  }
  return true;
}

// Checks both names of each pair before the old one goes into a path, and stops at the first bad
// pair. Only the old user's folder has to exist.
bool CheckUsers(Platform& platform, const MigrationOptions& o, const std::vector<UserPair>& users,
                std::string* error) {
  int server = ServerIndex(platform.config, o.server);
  const PathMap map(platform.config);
  for (const UserPair& u : users) {
    // A pair with no line number (0 or less) gets no prefix.
    std::string where = u.line > 0 ? std::to_string(u.line) + ": " : "";
    std::string why;
    if (!CheckUserName(u.oldName, &why) || !CheckUserName(u.newName, &why)) {
      *error = where + why;
      return false;
    }
    std::string folder = o.oldHome + "/USER/" + u.oldName;
    // The test for a negative server must come first: OnServer casts the index to size_t, where -1
    // would become a huge position.
    if (server < 0 || !IsDirectory(OnServer(map, server, folder))) {
      *error = where + "user " + u.oldName + " has no folder " + folder + " on " + o.server;
      return false;
    }
  }
  return true;
}

// The path is a host path, handed to NotWritable without mapping. An empty one means there is no
// report to check.
bool CheckReportPath(const std::string& option, const std::string& path, std::string* error) {
  if (path.empty()) return true;
  if (std::string why = NotWritable(path); !why.empty()) {
    *error = option + " " + path + " cannot be written: " + why;
    return false;
  }
  return true;
}

// Goes through HostOf, so a path that begins with a server gets a second try in its UNC form;
// CheckProfileFile makes only the one attempt.
bool CheckSourceFile(Platform& platform, const std::string& what, const std::string& path,
                     std::string* error) {
  std::string host;
  if (!HostOf(platform.fs.get(), path, &host)) {
    *error = what + " " + path + " is on no drive, server or volume this configuration maps";
    return false;
  }
  if (!IsRegularFile(host)) {
    *error = what + " " + path + ": no such file (" + host + ")";
    return false;
  }
  return true;
}

bool CheckProfileFile(Platform& platform, const std::string& what, const std::string& path,
                      std::string* error) {
  std::string full = path;
  // A bare name is looked for in the Windows folder, as Windows does for profile files: "A.INI"
  // with "C:\WINDOWS" gives "C:\WINDOWS\A.INI". A colon counts as a path too, so "C:A.INI" is left
  // as it is.
  if (full.find_first_of("/\\:") == std::string::npos) {
    std::string dir = platform.config.windowsDir;
    if (!dir.empty() && !IsSeparator(dir.back())) dir += '\\';
    full = dir + full;
  }
  std::string host;
  if (!platform.fs->HostPath(full.c_str(), &host)) {
    *error = what + " " + full + " is on no drive, server or volume this configuration maps";
    return false;
  }
  if (!IsRegularFile(host)) {
    *error = what + " " + full + ": no such file (" + host + ")";
    return false;
  }
  return true;
}

std::unique_ptr<Platform> LoadPlatform(std::string* error) {
  std::string why;
  std::unique_ptr<Platform> platform = MakePlatformFromEnvironment(&why);
  // The platform is dereferenced only when no reason was given, so this relies on
  // MakePlatformFromEnvironment returning one whenever it leaves why empty. A platform that comes
  // with a reason is dropped, as is one whose configuration was not loaded.
  if (!why.empty() || !platform->config.loaded) {
    *error = why.empty() ? "no workstation configuration" : why;
    return nullptr;
  }
  return platform;
}

}  // namespace zvmig::cli
