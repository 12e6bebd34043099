#include "resources/string_table.h"

namespace zvmig {

namespace {

// The texts that no operation issues today (400, 407, 409, 411, 412) stay in the table: the
// installation program may look them up by id.
constexpr StringTableEntry kStrings[] = {
    {400, "Wrong directory path [%s]."},
    {401, "Bad fax path [%s] in file [%s]."},
    {402, "[%X] Failed to open CAS."},
    {403, "[%X] Failed to set CAS server %s."},
    {404, "[%X] Failed to allocate event handle."},
    {405, "[%X] Failed to set event handle."},
    {406, "Sorry, not enough memory to proceed."},
    {407, "Processing user %s."},
    {408, "[%d] Copy\n[%s] to\n[%s]."},
    {409, "Could not find new ZENTRIVO %s."},
    {410, "[%d] Failed to create dir %s."},
    {411, "[%X] Failed to get %s's mail dir."},
    {412, "[%X] Failed to get Zentrivo users."},
    {413, "no free space."},
    {414, "Failed to open file %s"},
    {415, "Failed to read file %s"},
    {416, "Failed to write file %s"},
    {417, "Failed I/O on file %s"},
    {418, "file not found."},
    {419, "file is locked."},
    {420, "file is being used."},
    {421, "no more file handles."},
};

constexpr DialogControlTemplate kMigrateControls[] = {
    {kMigrateDialogTextId, "STATIC", kWS_CHILD | kWS_VISIBLE | kSS_CENTER, 5, 20, 250, 49, ""},
};

constexpr DialogTemplate kMigrateDialog = {
    kMigrateDialogId, "Migrate",        kWS_POPUP | kWS_CAPTION | kDS_SETFONT, 0, 0, 262, 85, 8,
    "MS Sans Serif",  kMigrateControls,
};

}  // namespace

std::span<const StringTableEntry> StringTable() {
  return kStrings;
}

const char* StringTableText(unsigned id) {
  // The ids run on from the first without a gap: an entry is found by its place. A table that
  // ever has a gap is still searched.
  constexpr unsigned kFirst = kStrings[0].id;
  constexpr size_t kCount = sizeof kStrings / sizeof kStrings[0];
  if (id >= kFirst && id - kFirst < kCount && kStrings[id - kFirst].id == id) {
    return kStrings[id - kFirst].text;
  }
  for (const auto& e : kStrings) {
    if (e.id == id) return e.text;
  }
  return nullptr;
}

const DialogTemplate* FindDialogTemplate(unsigned id) {
  return id == kMigrateDialogId ? &kMigrateDialog : nullptr;
}

}  // namespace zvmig
