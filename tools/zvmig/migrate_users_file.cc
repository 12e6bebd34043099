#include "tools/zvmig/migrate_users_file.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "tools/zvmig/library.h"

namespace zvmig::cli {

namespace {

constexpr size_t kMaxNewName = 18;  // newUserDir: "/" and the name in 20 bytes

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A name that names one directory and nothing else: it is put into paths as it stands, so a
// separator, a volume colon or a "." / ".." would make it point somewhere else.
bool PlainName(const std::string& name, std::string* why) {
  if (name == "." || name == "..") {
    *why = "'" + name + "' is not a user directory name";
    return false;
  }
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c < 0x21 || c == 0x7F) {
      *why = "'" + name + "' is not a plain directory name";
      return false;
    }
  }
  return true;
}

// Names are written as they are; a quote would be taken as part of the folder's name.
bool Quoted(const std::string& name, std::string* why) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  if (!quote(name.front()) && !quote(name.back())) return false;
  std::string bare = name;
  while (!bare.empty() && quote(bare.front())) bare.erase(0, 1);
  while (!bare.empty() && quote(bare.back())) bare.pop_back();
  *why = "quoted name " + name + ": names are written without quotes" +
         (bare.empty() ? std::string() : " (" + bare + ")");
  return true;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

bool ParseUsersText(const std::string& text, std::vector<UserPair>* users, std::string* error) {
  std::map<std::string, int> newNames;  // upper-cased: the volume does not tell case apart
  // A byte-order mark, which editors put before the first line, is not part of the first name.
  const std::string bom = "\xEF\xBB\xBF";
  std::istringstream in(text.compare(0, bom.size(), bom) == 0 ? text.substr(bom.size()) : text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i >= line.size()) break;
      size_t j = i;
      while (j < line.size() && !IsBlank(line[j])) ++j;
      fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.empty() || fields[0][0] == '#') continue;
    std::string where = std::to_string(number) + ": ";
    if (fields.size() != 2) {
      *error = where + "expected an old and a new user name, found " +
               std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s");
      return false;
    }
    std::string why;
    if (Quoted(fields[0], &why) || Quoted(fields[1], &why) || !PlainName(fields[0], &why) ||
        !PlainName(fields[1], &why)) {
      *error = where + why;
      return false;
    }
    if (fields[1].size() > kMaxNewName) {
      *error = where + "new name '" + fields[1] + "' is longer than " +
               std::to_string(kMaxNewName) + " characters";
      return false;
    }
    auto [it, fresh] = newNames.emplace(Upper(fields[1]), number);
    if (!fresh) {
      *error = where + "new name '" + fields[1] + "' is already used on line " +
               std::to_string(it->second);
      return false;
    }
    users->push_back({fields[0], fields[1], number});
  }
  return true;
}

bool ParseMigrateFlag(const std::string& text, uint16_t* flag, std::string* error) {
  uint64_t v = 0;
  if (ParseNumber(text, 0xFFFF, &v)) {
    *flag = static_cast<uint16_t>(v);
    return true;
  }
  static const std::map<std::string, uint16_t> kNames = {
      {"CONFIG", 1}, {"CLIENT", 2}, {"LISTS", 4}, {"FILES", 8}, {"ALL", 15}};
  uint16_t f = 0;
  std::istringstream in(text);
  std::string name;
  bool any = false;
  while (std::getline(in, name, ',')) {
    auto it = kNames.find(Upper(name));
    if (it == kNames.end()) {
      *error = "'" + name + "' is not a number nor one of config, client, lists, files, all";
      return false;
    }
    f = static_cast<uint16_t>(f | it->second);
    any = true;
  }
  if (!any) {
    *error = "empty";
    return false;
  }
  *flag = f;
  return true;
}

}  // namespace zvmig::cli
