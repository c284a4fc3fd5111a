// kepsync-dump --diff: two orbit databases compared record by record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dump/exit_status.h"
#include "dump/records.h"
#include "platform/block_io.h"
#include "platform/system.h"

namespace kepsync::dump {

struct DiffResult {
  bool same = false;  // the two files are equal byte for byte
  nlohmann::json json;
  std::string text;
};

// Compares two orbit databases given as their bytes, in both forms.
// Nothing, with the reason in error naming the file, when one of them is no
// orbit database.
std::optional<DiffResult> diff_databases(const std::string& old_name, const FileBytes& old_bytes,
                                         const std::string& new_name, const FileBytes& new_bytes, std::string& error,
                                         std::size_t block_size = copy_block_size);

// The command: same, different, or trouble with a message on err. The
// files are read through system, block_size bytes at a time, and the
// comparison is written as they are read; a name "-" reads standard input.
DiffExit run_diff(const std::string& old_name, const std::string& new_name, bool json, std::ostream& out,
                  std::ostream& err, std::istream* standard_input, platform::System& system,
                  std::size_t block_size = copy_block_size);

// The document of a comparison that could not be made.
nlohmann::json diff_error_json(const std::string& old_name, const std::string& new_name, const std::string& error);

}  // namespace kepsync::dump
