/*
 * Binds command-line options to the fields of the caller's MigrationOptions, so *o must outlive
 * the parse that fills them.
 */
#include "tools/zvmig/migration_options.h"

#include "tools/zvmig/library.h"

namespace zvmig::cli {

void AddMigrationOptions(Command& sub, MigrationOptions* o) {
  sub.add_option("--server", o->server, "file server holding both installations")->required();
  sub.add_option("--old-home", o->oldHome, "old installation, VOLUME:dir")->required();
  sub.add_option("--tmp", o->tmp, "where the new installation is built, VOLUME:dir")->required();
  sub.add_option("--new-home", o->newHome, "home of the new installation, as files name it")
      ->required();
  AddNumberOption(sub, "--cas", &o->cas, "value handed to the CAS library's open (default 0)");
  // Stays text at this point; ParseMigrateFlag turns it into bits, so "files,config" becomes 9.
  sub.add_option("--flag", o->flag,
                 "kinds of files: a number or names config,client,lists,files or all (default)")
      ->type_name("F");
}

}  // namespace zvmig::cli
