/*
 * Reads INI-style profile files into sections and entries kept in file order, duplicates included,
 * and looks values up in them. Text goes from the host file, or a caller's reader, through
 * ParseProfile, which cuts it into lines for ParseLine. Nothing is cached, so each
 * ReadProfileValue or ReadProfileSection call reads and parses the file again, and its output is
 * written only on success.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"

namespace zvmig {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts a comment that follows the value: a ';' at its start or after a blank, outside quotes.
std::string_view CutInlineComment(std::string_view value) {
  bool quoted = false;
  // Quotes toggle, so in "a;b" ;note the first ';' stays and the second cuts. An unquoted a;b is
  // kept whole, as its ';' follows no blank.
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted && (i == 0 || IsBlank(value[i - 1]))) {
      return value.substr(0, i);
    }
  }
  return value;
}

std::string Unquote(std::string_view value) {
  // The length check keeps a lone quote from counting as both ends. Only one pair goes, and blanks
  // inside it survive because the caller trimmed beforehand.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

void ParseLine(std::string_view line, ProfileComments comments, Profile* profile) {
  line = Trim(line);
  if (line.empty() || line.front() == ';') return;
  if (line.front() == '[') {
    size_t close = line.find(']');
    if (close != std::string_view::npos) {
      // Text after the ']' is ignored: "[ Fax ] x" opens section "Fax". A repeated name adds a
      // second section instead of reopening the first.
      profile->sections.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      return;
    }
    // An unclosed '[' line is read as a key line, as Windows does.
  }
  // Only the first '=' splits, so a=b=c gives key a and value b=c. Lines without one, or ahead of
  // any section, are dropped.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || profile->sections.empty()) return;
  std::string_view value = line.substr(eq + 1);
  // Must run before Unquote, since it needs the quotes to tell a quoted ';' from a comment.
  if (comments == ProfileComments::kInlineComments) value = CutInlineComment(value);
  profile->sections.back().entries.push_back(
      {std::string(Trim(line.substr(0, eq))), Unquote(Trim(value))});
}

}  // namespace

bool ReadHostFile(const std::string& hostPath, std::string* text) {
  // Without blocking: a FIFO is refused below instead of waiting for a writer.
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  // The type is checked on the open descriptor, so it holds for the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  // From here on a failure leaves text changed: a read error returns false with the part read so
  // far.
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

// The value of key in every part of section, first one counting.
const std::string* MergedValue(const Profile& profile, std::string_view section,
                               std::string_view key) {
  for (const auto& s : profile.sections) {
    // The search goes on past a matching section that lacks the key, so a key found only in a
    // later section of the same name still counts.
    if (!ProfileNamesEqual(s.name, section)) continue;
    for (const auto& e : s.entries) {
      if (ProfileNamesEqual(e.key, key)) return &e.value;
    }
  }
  return nullptr;
}

}  // namespace

bool ProfileNamesEqual(std::string_view a, std::string_view b) {
  return EqualNoCase(Trim(a), Trim(b));
}

const ProfileSection* Profile::FirstSection(std::string_view name) const {
  for (const auto& s : sections) {
    if (ProfileNamesEqual(s.name, name)) return &s;
  }
  return nullptr;
}

// Looks only in the first section of that name, unlike MergedValue. The pointer refers into this
// Profile and lasts only while its entries are unchanged.
const std::string* Profile::FirstSectionValue(std::string_view section,
                                              std::string_view key) const {
  const ProfileSection* s = FirstSection(section);
  if (s == nullptr) return nullptr;
  for (const auto& e : s->entries) {
    if (ProfileNamesEqual(e.key, key)) return &e.value;
  }
  return nullptr;
}

Profile ParseProfile(std::string_view text, ProfileComments comments) {
  Profile profile;
  size_t start = 0;
  // A last line without a line end is parsed too. Each pass moves past at least one character, so
  // blank lines cannot stall the loop.
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    ParseLine(text.substr(start, end - start), comments, &profile);
    start = end;
    // CR LF, CR alone and LF alone each end one line.
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return profile;
}

bool LoadProfile(const std::string& hostPath, Profile* profile, ProfileComments comments,
                 const HostFileReader& read) {
  std::string text;
  // An empty reader function selects ReadHostFile.
  if (!(read ? read(hostPath, &text) : ReadHostFile(hostPath, &text))) return false;
  *profile = ParseProfile(text, comments);
  return true;
}

bool ReadProfileValue(const std::string& hostPath, const std::string& section,
                      const std::string& key, std::string* value, ProfileComments comments) {
  Profile profile;
  if (!LoadProfile(hostPath, &profile, comments)) return false;
  const std::string* found = MergedValue(profile, section, key);
  if (found == nullptr) return false;
  *value = *found;
  return true;
}

bool ReadProfileSection(const std::string& hostPath, const std::string& section,
                        std::vector<std::pair<std::string, std::string>>* entries,
                        ProfileComments comments, const HostFileReader& read) {
  Profile profile;
  if (!LoadProfile(hostPath, &profile, comments, read)) return false;
  bool found = false;
  // Collected apart so that *entries stays as it was when the section is missing. A section that
  // exists but is empty returns true with an empty list.
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& s : profile.sections) {
    if (!ProfileNamesEqual(s.name, section)) continue;
    found = true;
    for (const auto& e : s.entries) all.emplace_back(e.key, e.value);
  }
  if (found) *entries = std::move(all);
  return found;
}

bool ReadProfileValue(const std::string& hostPath, const std::string& section,
                      const std::string& key, std::string* value) {
  return ReadProfileValue(hostPath, section, key, value, ProfileComments::kWholeLineComments);
}

bool ReadProfileSection(const std::string& hostPath, const std::string& section,
                        std::vector<std::pair<std::string, std::string>>* entries) {
  return ReadProfileSection(hostPath, section, entries, ProfileComments::kWholeLineComments);
}

}  // namespace zvmig
