// What the fuzz targets expect of a run, worked out from the file formats
// alone, apart from the program's own reading code.
#pragma once

#include <cstdlib>
#include <vector>

#include "platform/memory_system.h"
#include "satellite/satel_record.h"

namespace kepsync::fuzz {

inline constexpr char satellite_path[] = "satel.dat";

// Stops the fuzzer with a finding when ok is false.
void require(bool ok, const char* what);

// The satellites that loading a file yields: each whole 138-byte record, and
// a trailing part of 133 to 137 bytes completed with the bytes of the record
// before it (zeros when there is none). A shorter trailing part is dropped.
std::vector<SatelRecord> expected_satellites(const platform::FileBytes& file);

}  // namespace kepsync::fuzz
