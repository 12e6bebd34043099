// Which rule of the walk takes an entry of a user's old tree: the one classification of a
// file by its path and the caller's flag. The walk dispatches on it, and whatever has to know
// what a run does (or did) with a file asks it too, so it cannot drift from a run.
//
// All tests are case-sensitive substring searches in the entry's whole source path, directories
// included. The four groups are tried in the order of their flag bits, each only when the flag
// has its bit; within a group the first test that matches picks the rule.
#ifndef ZVMIG_WALK_WALK_RULES_H_
#define ZVMIG_WALK_WALK_RULES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zvmig {

// The walk's flag bits.
constexpr uint16_t kMigrateConfig = 1;
constexpr uint16_t kMigrateClient = 2;
constexpr uint16_t kMigrateLists = 4;
constexpr uint16_t kMigrateFiles = 8;

enum class WalkRule : uint8_t {
  kNone,           // no group takes the entry
  kRoutingFile,    // ".RCF": converted, its referenced file copied, registered
  kListFile,       // ".LCF": converted, its group file copied, registered
  kMailConfig,     // "WSRM.CFG" (and the ASRM.CFG template beside it)
  kClientIni,      // "VODEZ.INI", "KESTRON.INI": paths rewritten
  kScheduleTable,  // the KX...SCH.DBF table: rewritten after the walk, handles renumbered
  kClientTable,    // other KX*.DBF tables: paths rewritten
  kClientCopy,     // ".COD", ".MSG", and ".DCX" files not named RX...: copied
  kFaxLists,       // "TRANSMIT.FXL", "RECEIVE.FXL": both lists into the document store
  kFileCopy,       // ".FXD", ".PB", ".DBF", ".INI", ".FDR", "FOLDER.MAP", ".GPI": copied
  kFlrCopy,        // ".FLR": copied under the extension .FDR
};

// A short name of the rule, for reports ("routing", "list", ...).
constexpr const char* WalkRuleName(WalkRule rule) {
  switch (rule) {
    case WalkRule::kNone:
      return "none";
    case WalkRule::kRoutingFile:
      return "routing";
    case WalkRule::kListFile:
      return "list";
    case WalkRule::kMailConfig:
      return "mail";
    case WalkRule::kClientIni:
      return "client-ini";
    case WalkRule::kScheduleTable:
      return "schedule-table";
    case WalkRule::kClientTable:
      return "client-table";
    case WalkRule::kClientCopy:
      return "client-copy";
    case WalkRule::kFaxLists:
      return "fax-lists";
    case WalkRule::kFileCopy:
      return "copy";
    case WalkRule::kFlrCopy:
      return "flr-copy";
  }
  return "none";
}

namespace walk_rules {

inline bool Has(const char* path, const char* text) {
  return std::strstr(path, text) != nullptr;
}

// The substring search from up to back characters before at (never before the path's start)
// to the end of the path.
inline bool HasFrom(const char* path, const char* at, size_t back, const char* text) {
  size_t before = static_cast<size_t>(at - path);
  return Has(at - (before < back ? before : back), text);
}

inline WalkRule ConfigRule(const char* path) {
  if (Has(path, ".RCF")) return WalkRule::kRoutingFile;
  if (Has(path, ".LCF")) return WalkRule::kListFile;
  if (Has(path, "WSRM.CFG")) return WalkRule::kMailConfig;
  return WalkRule::kNone;
}

// The searches for "/KX" and "SCH" start a fixed number of characters before the first ".DBF"
// of the path, so they match KXTXL.DBF, KXRXL.DBF, KXXDOC.DBF and KXSCH.DBF.
inline WalkRule ClientRule(const char* path) {
  if (Has(path, "VODEZ.INI") || Has(path, "KESTRON.INI")) return WalkRule::kClientIni;
  const char* dbf = std::strstr(path, ".DBF");
  if (dbf != nullptr && HasFrom(path, dbf, 7, "/KX")) {
    return HasFrom(path, dbf, 4, "SCH") ? WalkRule::kScheduleTable : WalkRule::kClientTable;
  }
  if (Has(path, ".COD") || Has(path, ".MSG")) return WalkRule::kClientCopy;
  if (Has(path, ".DCX")) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (std::strncmp(name, "RX", 2) != 0) return WalkRule::kClientCopy;  // received: not copied
  }
  return WalkRule::kNone;
}

inline WalkRule ListsRule(const char* path, bool listsMigrated) {
  if (listsMigrated) return WalkRule::kNone;
  if (Has(path, "TRANSMIT.FXL") || Has(path, "RECEIVE.FXL")) return WalkRule::kFaxLists;
  return WalkRule::kNone;
}

inline WalkRule FilesRule(const char* path) {
  static const char* const kCopied[] = {".FXD", ".PB",        ".DBF", ".INI",
                                        ".FDR", "FOLDER.MAP", ".GPI"};
  for (const char* text : kCopied) {
    if (Has(path, text)) return WalkRule::kFileCopy;
  }
  if (Has(path, ".FLR")) return WalkRule::kFlrCopy;
  return WalkRule::kNone;
}

}  // namespace walk_rules

// The rule that takes the entry at srcPath (its whole source path) with flag; listsMigrated
// tells whether this load handed the lists over already (then no list file is taken).
inline WalkRule ClassifyEntry(const char* srcPath, uint16_t flag, bool listsMigrated) {
  WalkRule rule = WalkRule::kNone;
  if (flag & kMigrateConfig) rule = walk_rules::ConfigRule(srcPath);
  if (rule == WalkRule::kNone && (flag & kMigrateClient)) rule = walk_rules::ClientRule(srcPath);
  if (rule == WalkRule::kNone && (flag & kMigrateLists)) {
    rule = walk_rules::ListsRule(srcPath, listsMigrated);
  }
  if (rule == WalkRule::kNone && (flag & kMigrateFiles)) rule = walk_rules::FilesRule(srcPath);
  return rule;
}

// Where a .FLR copy's destination path gets its "D" (.FLR becomes .FDR): the character two
// places after the destination's last "."; npos when there is none within the path.
inline size_t FlrRenamePosition(std::string_view dst) {
  size_t dot = dst.rfind('.');
  if (dot == std::string_view::npos || dot + 2 >= dst.size()) return std::string_view::npos;
  return dot + 2;
}

}  // namespace zvmig

#endif  // ZVMIG_WALK_WALK_RULES_H_
