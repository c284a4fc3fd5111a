// The database stage of a run: copy the orbit database into IT.$$$, refreshing
// records on the way, and put the copy in the database's place.
#pragma once

#include <string>

#include "platform/system.h"
#include "satellite/satellite_table.h"

namespace kepsync {

enum class UpdateResult {
  replaced,              // the new database has the name, and it and IT.BAK are on stable storage
  database_not_found,    // the database could not be opened; an empty IT.$$$ is all that changed
  not_replaced,          // the copy is complete in IT.$$$, but it did not take the database's name
  replaced_not_durable,  // the new database has the name, but a flush after the rename failed
  fatal,                 // the message is printed and nothing was replaced
};

// Runs the stage for a table of at least one satellite. The satellite path
// serves only to make sure that no input is destroyed through another name.
UpdateResult update_orb_database(platform::System& system, SatelliteTable& table, const std::string& database_path,
                                 const std::string& satellite_path);

}  // namespace kepsync
