// The library's resources: its string table of message texts, and the one dialog template it
// carries (no operation opens it; it is kept as the data the installation was built with).
#ifndef ZVMIG_RESOURCES_STRING_TABLE_H_
#define ZVMIG_RESOURCES_STRING_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace zvmig {

struct StringTableEntry {
  uint16_t id;
  const char* text;
};

// Every entry of the string table, ids 400 to 421 in ascending order.
std::span<const StringTableEntry> StringTable();

// The text of id, or null when the table has no such id.
const char* StringTableText(unsigned id);

// Style bits of the dialog and its control, as a dialog template stores them.
constexpr uint32_t kWS_POPUP = 0x80000000;
constexpr uint32_t kWS_CHILD = 0x40000000;
constexpr uint32_t kWS_VISIBLE = 0x10000000;
constexpr uint32_t kWS_CAPTION = 0x00C00000;
constexpr uint32_t kDS_SETFONT = 0x00000040;
constexpr uint32_t kSS_CENTER = 0x00000001;

// One control of a dialog template; positions and sizes in dialog units.
struct DialogControlTemplate {
  uint16_t id;
  const char* className;  // "STATIC"
  uint32_t style;
  int16_t x, y, cx, cy;
  const char* text;
};

struct DialogTemplate {
  uint16_t id;
  const char* caption;
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t pointSize;
  const char* faceName;
  std::span<const DialogControlTemplate> controls;
};

constexpr uint16_t kMigrateDialogId = 107;
constexpr uint16_t kMigrateDialogTextId = 1000;

// The dialog template of id, or null when there is none.
const DialogTemplate* FindDialogTemplate(unsigned id);

}  // namespace zvmig

#endif  // ZVMIG_RESOURCES_STRING_TABLE_H_
