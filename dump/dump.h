// kepsync-dump: prints satellite files and orbit databases as text, record by
// record, with the fields that kepsync interprets in readable units.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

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
};

// Prints one file read from in, under the given name. False, with a message
// on err, when it cannot be read or is not a file of its kind.
bool dump_file(std::istream& in, const std::string& name, const Options& options,
               std::ostream& out, std::ostream& err);

// The whole command: arguments without the program name. Returns the exit
// status: 0, 1 when a file could not be read or is malformed, 2 for a wrong
// command line.
int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kepsync::dump
