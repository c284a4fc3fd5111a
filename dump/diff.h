// kepsync-dump --diff: two orbit databases compared record by record.
#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "dump/records.h"

namespace kepsync::dump {

struct DiffResult {
  bool same = false;  // the two files are equal byte for byte
  nlohmann::json json;
  std::string text;
};

// Compares two orbit databases given as their bytes. Nothing, with the reason
// in error naming the file, when one of them is no orbit database.
std::optional<DiffResult> diff_databases(const std::string& old_name, const FileBytes& old_bytes,
                                         const std::string& new_name, const FileBytes& new_bytes, std::string& error);

// The command: 0 when the files are the same byte for byte, 1 when they
// differ, 2 on trouble (a message on err). A name "-" reads standard input.
int run_diff(const std::string& old_name, const std::string& new_name, bool json, std::ostream& out, std::ostream& err,
             std::istream* standard_input);

// The document of a comparison that could not be made.
nlohmann::json diff_error_json(const std::string& old_name, const std::string& new_name, const std::string& error);

// The state of an orbit record in words: "free", or "occupied by "NAME",
// catalog number N".
std::string orbit_state(const FileBytes& bytes);

// Reads a named file, or standard input for "-". False, with the reason in
// error, when it cannot.
bool read_named_file(const std::string& name, std::istream* standard_input, FileBytes& bytes, std::string& error);

}  // namespace kepsync::dump
