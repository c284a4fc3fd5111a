/*
 * Builds the shared inputs and takes the expected database from a real run of the program in a
 * scratch directory, so later tests compare against the program's own undisturbed result.
 */
#include "tests/safety_inputs.h"

#include <gtest/gtest.h>

namespace kepsync::testing {

SafetyInputs::SafetyInputs()
    : satellites(satellite_file({Satellite("AO-7", 7530), Satellite("FO-29", 24278)})),
      database(
          orbit_database({Orbit("AO-7", "7530"), Orbit("OSCAR-10", "14129"), Orbit("", ""), Orbit("RS-12", "21089")})),
      old_backup(orbit_database({Orbit("OLD", "1")})) {
  ScratchDirectory dir;
  dir.write("satel.dat", satellites);
  dir.write("it.orb", database);
  EXPECT_EQ(run_program(dir.path(), {"satel.dat", "it.orb"}).status, 0);
  updated = *dir.read("it.orb");
  // If the run changed nothing, an updated database could not be told from an untouched one.
  EXPECT_NE(updated, database);
}

void SafetyInputs::write_to(const ScratchDirectory& dir) const {
  dir.write("satel.dat", satellites);
  dir.write("it.orb", database);
  dir.write("IT.BAK", old_backup);
}

const SafetyInputs& safety_inputs() {
  static const SafetyInputs shared;
  return shared;
}

}  // namespace kepsync::testing
