// kepsync-dump: prints satellite files and orbit databases as text or JSON,
// record by record, with the fields that kepsync interprets named and in
// readable units; compares two orbit databases (--diff); and tells what a run
// of kepsync would do now (--plan).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dump/records.h"
#include "platform/block_io.h"
#include "platform/system.h"

namespace kepsync::dump {

enum class Kind {
  detect,      // an orbit database when the file begins with the signature
  satellites,  // the bulletin board's satellite file
  orbits,      // the tracking program's orbit database
};

struct Options {
  Kind kind = Kind::detect;
  bool raw = false;    // every field's bytes in hex as well
  bool brief = false;  // one line per record
  // How much of a file is read at a time; the output is the same at every size.
  std::size_t block_size = copy_block_size;
};

// Prints one file read from in, under the given name, in memory (at most
// unsized_input_limit bytes of it). False, with a message on err, when it
// cannot be read or is not a file of its kind.
bool dump_file(std::istream& in, const std::string& name, const Options& options, std::ostream& out, std::ostream& err);

// The same file as a JSON document: {"file", "kind", "records": [...]}; when
// it cannot be read or is not a file of its kind, {"file", "error"}, with the
// message on err as well.
nlohmann::json dump_json(std::istream& in, const std::string& name, const Options& options, std::ostream& err);
// The document of a file that could not be dumped.
nlohmann::json dump_error_json(const std::string& name, const std::string& error);

// The whole command: arguments without the program name; "-" names standard
// input. The files are read through system, the native one when there is
// none. Returns the exit status of the mode (dump/exit_status.h).
int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
             std::istream* standard_input = nullptr, platform::System* system = nullptr);

}  // namespace kepsync::dump
