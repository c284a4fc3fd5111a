// Undoing a replacement: the database and its backup IT.BAK change places,
// through the same replacement as a run's, so that a second undo is a redo.
#pragma once

#include <string>

#include "platform/system.h"

namespace kepsync {

enum class UndoResult {
  restored,              // IT.BAK's version has the database's name, and the replaced one is
                         // IT.BAK, all of it on stable storage
  refused,               // the message says why; the database and IT.BAK are as they were
  not_restored,          // the database is unchanged, and IT.$$$ holds IT.BAK's version;
                         // the message tells whether IT.BAK is still as it was
  restored_not_durable,  // as restored, but a flush after the rename failed
};

// Swaps the database with IT.BAK, in the current directory, under the lock
// of a run: IT.BAK, once it proves an orbit database, is copied into the work
// file IT.$$$, which gets the database's attributes and is flushed; then the
// database becomes the new IT.BAK and IT.$$$ takes its name, as a run's new
// database does. At every moment both versions are whole under some name.
UndoResult undo_replacement(platform::System& system, const std::string& database_path);

}  // namespace kepsync
