// The database stage of a run: copy the orbit database into IT.$$$, refreshing
// records on the way, and put the copy in the database's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "failure/failure.h"
#include "platform/system.h"
#include "satellite/satellite_table.h"

namespace kepsync {

// The database pass reads and writes blocks of copy_block_size (see
// platform/block_io.h), and from this offset on, in a large database, blocks
// of large_block_size: there the fewer calls copy faster than a block that
// stays in the processor's cache, while in a smaller database the larger
// blocks are slower (docs/performance.md has the figures).
inline constexpr std::uint64_t large_database_from = std::uint64_t{64} * 1024 * 1024;
inline constexpr std::size_t large_block_size = std::size_t{1024} * 1024;

enum class UpdateResult {
  replaced,              // the new database has the name, and it and IT.BAK are on stable storage
  database_not_found,    // the database does not exist; an empty IT.$$$ is all that changed
  not_replaced,          // the copy is complete in IT.$$$, but it did not take the database's name
  replaced_not_durable,  // the new database has the name, but a flush after the rename failed
  fatal,                 // the message is printed and nothing was replaced
};

struct UpdateOutcome {
  UpdateResult result = UpdateResult::fatal;
  std::optional<Failure> failure;  // why, for every result but replaced and database_not_found
};

// Runs the stage for a table of at least one satellite. The satellite path
// serves only to make sure that no input is destroyed through another name.
UpdateOutcome update_orb_database(platform::System& system, SatelliteTable& table, const std::string& database_path,
                                  const std::string& satellite_path);

}  // namespace kepsync
