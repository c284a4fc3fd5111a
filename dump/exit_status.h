// kepsync-dump's exit statuses, one set for each of its modes, as its usage
// text and kepsync-dump(1) give them.
#pragma once

namespace kepsync::dump {

// Of the dump. A file that went on without end outweighs one that could not
// be printed.
enum class DumpExit {
  printed = 0,       // every file was printed
  not_printed = 1,   // a file could not be read or is not a file of its kind
  command_line = 2,  // a wrong command line
  endless = 3,       // an input that is not a regular file went on beyond 4 MiB
};

// Of --diff, as diff(1)'s.
enum class DiffExit {
  same = 0,       // the two files are the same byte for byte
  different = 1,  // they differ
  trouble = 2,    // a file could not be compared, or a wrong command line
};

// Of --plan.
enum class PlanExit {
  clean = 0,    // the run would end with status 0 and replace the database, all checked, no warning
  warned = 1,   // the same, with warnings or facts not checked
  no_good = 2,  // the run would fail or not replace the database, or the arguments are swapped
  trouble = 3,  // no plan could be made, or a wrong command line
};

// The status that the process ends with.
template <typename Exit>
constexpr int exit_code(Exit exit) {
  return static_cast<int>(exit);
}

}  // namespace kepsync::dump
