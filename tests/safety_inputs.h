// The inputs that the safety tests on real files share: a satellite file, a
// database with a matching, an unmatched and a free record, an IT.BAK of an
// earlier run, and what a clean run of the program makes of the database.
#pragma once

#include "tests/fixtures.h"
#include "tests/program_runner.h"

namespace kepsync::testing {

struct SafetyInputs {
  FileBytes satellites;
  FileBytes database;
  FileBytes old_backup;
  FileBytes updated;

  SafetyInputs();
  // satel.dat, it.orb and IT.BAK.
  void write_to(const ScratchDirectory& dir) const;
};

// Made once, with one run of the program.
const SafetyInputs& safety_inputs();

}  // namespace kepsync::testing
