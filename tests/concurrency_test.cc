// Several users migrated into one new installation at once: `zvmig migrate --jobs 8` runs each
// user in a child process of its own, and all of them take event handles from the one FAX.SEQ
// and append to the one FAXINST.LOG. Every handle must be given once, every log entry must
// stand whole (no entry split by another process's), and every user must come out as complete
// as when the users run one after the other.
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/coding.h"
#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "rewrite/dbf_format.h"
#include "tests/support/cli_runner.h"
#include "tests/support/installation.h"

namespace zvmig::testing {
namespace {

namespace fsys = std::filesystem;

const std::string kZvmigBin = ZvmigBinary();
constexpr int kUsers = 16;
constexpr int kJobs = 8;
// Extra list files per user: enough allocations that the jobs really meet on FAX.SEQ.
constexpr int kExtraLists = 24;

// The command line run with its standard error joined to its output.
CliResult Shell(const std::string& command) {
  return RunShell(command + " 2>&1");
}

// A list file without a group file, 64 bytes.
std::string PlainListFile(int i) {
  std::string file(64, static_cast<char>('a' + i % 26));
  std::string field(routing_list::kGroupNameWidth, '\0');
  file.replace(routing_list::kGroupNameOffset, field.size(), field);
  return file;
}

// The generated sample with kUsers users, each given kExtraLists more list files (with old
// event numbers of their own), migrated with the given number of jobs.
class Installation {
 public:
  explicit Installation(int jobs) {
    dir_ = scratch_.Host("sample");
    CliResult s = Shell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' sample '" + dir_ + "' --users " +
                        std::to_string(kUsers));
    EXPECT_EQ(s.exitCode, 0) << s.out;
    int number = 1000;
    for (const auto& e : fsys::directory_iterator(Old("USER"))) {
      users_.push_back(e.path().filename().string());
      for (int i = 0; i < kExtraLists; ++i) {
        std::string path = e.path().string() + "/X" + std::to_string(i) + ".LCF";
        WriteHostFile(path, PlainListFile(i));
        std::string text = std::to_string(number++);
        setxattr(path.c_str(), "user.netware.creation_date", text.data(), text.size(), 0);
      }
    }
    seqBefore_ = ReadHostFile(New("CONTROL/FAX.SEQ"));
    result_ = Shell("env -u ZVMIG_CONFIG '" + kZvmigBin + "' --config '" + dir_ +
                    "/workstation.ini' migrate --server SRV --old-home SYS:OLD --tmp SYS:NEW "
                    "--new-home SYS:FAX --cas 0 --flag all --users '" +
                    dir_ + "/users.txt' --jobs " + std::to_string(jobs) + " --report '" + dir_ +
                    "/report.json'");
  }

  std::string Old(const std::string& rel) const { return dir_ + "/servers/SRV/SYS/OLD/" + rel; }
  std::string New(const std::string& rel = "") const {
    return dir_ + "/servers/SRV/SYS/NEW" + (rel.empty() ? "" : "/" + rel);
  }
  std::string Log() const { return ReadHostFile(dir_ + "/c/WINDOWS/FAXINST.LOG"); }
  std::string Registry() const { return ReadHostFile(dir_ + "/cas-registry.txt"); }
  nlohmann::json Report() const {
    return nlohmann::json::parse(ReadHostFile(dir_ + "/report.json"), nullptr, false);
  }
  // Old user name -> new user name, from the sample's users file.
  std::map<std::string, std::string> UserMap() const {
    std::map<std::string, std::string> m;
    std::istringstream in(ReadHostFile(dir_ + "/users.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string a, b;
      if (fields >> a >> b) m[a] = b;
    }
    return m;
  }

  const CliResult& result() const { return result_; }
  const std::string& seqBefore() const { return seqBefore_; }
  const std::vector<std::string>& users() const { return users_; }

 private:
  TestInstallation scratch_;
  std::string dir_;
  std::vector<std::string> users_;
  std::string seqBefore_;
  CliResult result_;
};

struct Registration {
  int handle;
  std::string path;
};

std::vector<Registration> Registrations(const std::string& registry) {
  std::vector<Registration> out;
  std::istringstream in(registry);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    Registration r;
    fields >> word >> r.handle >> r.path;
    EXPECT_EQ(word, "SET") << line;
    out.push_back(r);
  }
  return out;
}

// The log cut into entries, each checked against the shapes the migration writes. What a
// split entry would leave behind (a copy report without its "to" line, a header without its
// user lines, half a line) matches no shape and is returned in *unknown.
struct ParsedLog {
  int separators = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // src, dst
  std::vector<std::pair<std::string, std::string>> copies;   // old path, new path
  std::vector<std::pair<std::string, std::string>> rewrites;
  std::vector<std::string> unknown;
  size_t entries = 0;
};

ParsedLog ParseLog(const std::string& bytes) {
  ParsedLog p;
  // Every line ends in CR LF: a lone LF or CR would be a torn write.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i == 0 || bytes[i - 1] != '\r') {
      p.unknown.push_back("line without CR: " + bytes.substr(start, i - start));
    }
    size_t end = i > start && bytes[i - 1] == '\r' ? i - 1 : i;
    lines.push_back(bytes.substr(start, end - start));
    start = i + 1;
  }
  if (start != bytes.size()) p.unknown.push_back("unterminated: " + bytes.substr(start));

  static const std::regex header(
      R"(=== host: SRV \[[0-9A-F]+\]; newHome: SYS:FAX; tmp: SYS:NEW; flag: F)");
  static const std::regex src(R"(src: (\S+))"), dst(R"(dst: (\S+))");
  static const std::regex copy(R"(\[(-?\d+)\] Copy)"), copyFrom(R"(\[(.+)\] to)"),
      copyTo(R"(\[(.+)\]\.)");
  static const std::regex rewriteFrom(R"((\S+) ===>)"), rewriteTo(R"(SRV/SYS:NEW/\S+)");
  static const std::regex openFailed(R"(Failed to (open|read|write) file (.+))"),
      detail(R"(file not found\.|no free space\.|file is locked\.|file is being used\.|)"
             R"(no more file handles\.|\[\d+\])");
  static const std::vector<std::regex> single = {
      std::regex(R"(=== #fld: \d+; #rec \d+; recLen \d+; off: \d+)"),
      std::regex(R"(  len: \d+; \w+)"),
      std::regex(R"(lcfK: \d+)"),
      std::regex(R"(\(-?\d+, -?\d+\) )"),
      std::regex(R"(====== \[SRV/SYS:OLD/USER/[^\]]+\] ======)"),
      std::regex(R"(------ \[SRV/SYS:OLD/USER/[^\]]+\])"),
      std::regex(R"(  \[SRV/SYS:OLD[^\]]+\]  -->)"),
      std::regex(R"(  \[SRV/SYS:OLD[^\]]+\])"),
      std::regex(R"(  ---> create \[SRV/SYS:NEW/USER/[^\]]+\]\(\d+\))"),
      std::regex(R"(  create ---> \[SRV/SYS:NEW/USER/[^\]]+\]\(\d+\))"),
      std::regex(R"(\*\*SUBDIR\*\* dst \[SRV/SYS:NEW/USER/[^\]]+\])"),
  };
  std::smatch m, m2, m3;
  for (size_t i = 0; i < lines.size();) {
    const std::string& l = lines[i];
    ++p.entries;
    if (l.empty() && i + 1 < lines.size() && lines[i + 1] == std::string(70, '#')) {
      ++p.separators;
      i += 2;
      continue;
    }
    if (l.empty() && i + 3 < lines.size() && std::regex_match(lines[i + 1], header) &&
        std::regex_match(lines[i + 2], m, src) && std::regex_match(lines[i + 3], m2, dst)) {
      p.headers.emplace_back(m[1], m2[1]);
      i += 4;
      continue;
    }
    if (std::regex_match(l, copy) && i + 2 < lines.size() &&
        std::regex_match(lines[i + 1], m, copyFrom) && std::regex_match(lines[i + 2], m2, copyTo)) {
      p.copies.emplace_back(m[1], m2[1]);
      i += 3;
      continue;
    }
    if (std::regex_match(l, m, rewriteFrom) && i + 1 < lines.size() &&
        std::regex_match(lines[i + 1], rewriteTo)) {
      p.rewrites.emplace_back(m[1], lines[i + 1]);
      i += 2;
      continue;
    }
    if (std::regex_match(l, openFailed) && i + 1 < lines.size() &&
        std::regex_match(lines[i + 1], detail)) {
      i += 2;
      continue;
    }
    bool known = false;
    for (const auto& r : single) known = known || std::regex_match(l, r);
    if (!known) p.unknown.push_back(l);
    ++i;
  }
  return p;
}

// The user directory named by a server path below USER ("SRV/SYS:OLD/USER/JOE/A" -> "JOE").
std::string UserOf(const std::string& path, const std::string& prefix) {
  if (path.compare(0, prefix.size(), prefix) != 0) return "";
  size_t end = path.find_first_of("/\\", prefix.size());
  return path.substr(prefix.size(),
                     end == std::string::npos ? std::string::npos : end - prefix.size());
}

// Records of a dBASE table as field name -> text, trimmed.
std::vector<std::map<std::string, std::string>> Records(const std::string& t) {
  std::vector<std::map<std::string, std::string>> out;
  if (t.size() < dbf::kFileHeaderSize) return out;
  const auto* b = reinterpret_cast<const uint8_t*>(t.data());
  uint32_t count = DecodeFixed32(b + dbf::kRecordCountOffset);
  size_t headerLength = DecodeFixed16(b + dbf::kHeaderLengthOffset);
  size_t recordLength = DecodeFixed16(b + dbf::kRecordLengthOffset);
  std::vector<std::pair<std::string, size_t>> fields;
  for (size_t d = dbf::kFirstFieldOffset;
       d + dbf::kFieldDescriptorSize <= headerLength && b[d] != dbf::kHeaderTerminator;
       d += dbf::kFieldDescriptorSize) {
    std::string name(t.data() + d, strnlen(t.data() + d, dbf::kFieldNameWidth));
    fields.emplace_back(name, b[d + dbf::kFieldLengthOffset]);
  }
  for (uint32_t r = 0; r < count; ++r) {
    size_t at = headerLength + r * recordLength;
    if (at + recordLength > t.size()) break;
    std::map<std::string, std::string> rec;
    size_t pos = at + dbf::kFirstFieldInRecord;
    for (const auto& [name, width] : fields) {
      std::string v = t.substr(pos, width);
      v.erase(0, v.find_first_not_of(' '));
      v.erase(v.find_last_not_of(' ') + 1);
      rec[name] = v;
      pos += width;
    }
    out.push_back(rec);
  }
  return out;
}

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    std::string rel = fsys::relative(e.path(), root).string();
    // The run's own records (its lock's pid and times, the journal's times) are not results.
    if (rel == "CONTROL/ZVMIG.LCK" || rel == "CONTROL/ZVMIG.JNL") continue;
    if (e.is_regular_file()) files[rel] = ReadHostFile(e.path().string());
  }
  return files;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ConcurrencyTest, EightJobsShareFaxSeqAndTheLogWithoutLosingOrSplittingAnything) {
  Installation parallel(kJobs);
  ASSERT_EQ(parallel.result().exitCode, 0) << parallel.result().out;
  nlohmann::json report = parallel.Report();
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["migrated"], kUsers);
  EXPECT_EQ(report["jobs"], kJobs);
  for (const auto& u : report["users"]) EXPECT_EQ(u["status"], 0) << u.dump();

  // Event handles: one registration per routing and list file, no handle twice, none taken
  // from what FAX.SEQ already held, and the file's new bits are exactly the handles given.
  size_t expected = 0;
  for (const std::string& u : parallel.users()) {
    for (const auto& e : fsys::directory_iterator(parallel.Old("USER/" + u))) {
      std::string name = e.path().filename().string();
      expected += name.find(".LCF") != std::string::npos || name.find(".RCF") != std::string::npos;
    }
  }
  std::vector<Registration> regs = Registrations(parallel.Registry());
  EXPECT_EQ(regs.size(), expected);
  EXPECT_GE(regs.size(), static_cast<size_t>(kUsers * kExtraLists));
  std::set<int> handles;
  std::set<std::string> paths;
  for (const Registration& r : regs) {
    EXPECT_TRUE(handles.insert(r.handle).second) << "handle " << r.handle << " given twice";
    EXPECT_TRUE(paths.insert(r.path).second) << r.path << " registered twice";
    EXPECT_GE(r.handle, fax_seq::kFirstHandle);
  }
  std::set<int> before = BitsOf(parallel.seqBefore());
  std::set<int> after = BitsOf(ReadHostFile(parallel.New("CONTROL/FAX.SEQ")));
  std::set<int> added;
  for (int h : after) {
    if (!before.count(h)) added.insert(h);
  }
  for (int h : before) EXPECT_TRUE(after.count(h)) << "bit " << h << " was cleared";
  EXPECT_EQ(added, handles);

  // The log: every entry has a known shape; each user's load wrote one separator and one
  // header; every copy report and every rewrite names one user on both sides.
  const std::string log = parallel.Log();
  ParsedLog p = ParseLog(log);
  EXPECT_THAT(p.unknown, ::testing::IsEmpty());
  EXPECT_EQ(p.separators, kUsers);
  std::map<std::string, std::string> users = parallel.UserMap();
  std::map<std::string, std::string> headed;
  for (const auto& [s, d] : p.headers) EXPECT_TRUE(headed.emplace(s, d).second) << s;
  EXPECT_EQ(headed, users);
  // Copies are reported until a user's fax lists are migrated, so not every file shows here.
  EXPECT_FALSE(p.copies.empty());
  for (const auto& [from, to] : p.copies) {
    std::string oldUser = UserOf(from, "SRV/SYS:OLD/USER/");
    ASSERT_TRUE(users.count(oldUser)) << from;
    EXPECT_EQ(UserOf(to, "SRV/SYS:NEW/USER/"), users[oldUser]) << from << " -> " << to;
  }
  EXPECT_FALSE(p.rewrites.empty());
  for (const auto& [from, to] : p.rewrites) {
    EXPECT_EQ(UserOf(to, "SRV/SYS:NEW/USER/"), users[UserOf(from, "SRV/SYS:OLD/USER/")]) << from;
  }
  std::cout << "[ figures  ] " << kUsers << " users, " << kJobs << " jobs: " << regs.size()
            << " handles registered, " << p.entries << " log entries, " << log.size()
            << " log bytes\n";

  // Every user complete: the same files with the same bytes as when the users run one after
  // the other. Which handle a list file got depends on the order the users ran in, so the
  // schedule tables are compared through the file each handle was registered for.
  Installation serial(1);
  ASSERT_EQ(serial.result().exitCode, 0) << serial.result().out;
  std::map<int, std::string> pathOfP, pathOfS;
  for (const Registration& r : regs) pathOfP[r.handle] = r.path;
  for (const Registration& r : Registrations(serial.Registry())) pathOfS[r.handle] = r.path;
  auto a = Tree(parallel.New());
  auto b = Tree(serial.New());
  std::set<std::string> namesA, namesB;
  for (const auto& [k, v] : a) namesA.insert(k);
  for (const auto& [k, v] : b) namesB.insert(k);
  ASSERT_EQ(namesA, namesB);
  for (const auto& [rel, bytes] : a) {
    if (rel == "CONTROL/FAX.SEQ") continue;
    if (EndsWith(rel, "KXSCH.DBF") && rel.find("/FAX/") == std::string::npos) {
      auto ra = Records(bytes), rb = Records(b[rel]);
      ASSERT_EQ(ra.size(), rb.size()) << rel;
      for (size_t i = 0; i < ra.size(); ++i) {
        for (auto* pair : {&ra[i], &rb[i]}) {
          auto& rec = *pair;
          const auto& pathOf = pair == &ra[i] ? pathOfP : pathOfS;
          int h = std::stoi(rec["LISTNO"]);
          if (pathOf.count(h)) rec["LISTNO"] = pathOf.at(h);
        }
        EXPECT_EQ(ra[i], rb[i]) << rel << " record " << i;
      }
      continue;
    }
    EXPECT_TRUE(bytes == b[rel]) << rel << " differs from the one-job run";
  }
}

}  // namespace
}  // namespace zvmig::testing
