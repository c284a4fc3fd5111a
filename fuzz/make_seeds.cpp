// Writes the seed corpora of the fuzz targets into a directory: a few valid
// files of each kind, with and without partial tails, and for fuzz_update a
// few settings and faults. Made from the test fixtures, so no binary blob is
// kept in the repository.
//
//   kepsync_fuzz_seeds DIR   writes DIR/satellites/* and DIR/update/*
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/update_case.h"
#include "tests/fixtures.h"

using namespace kepsync;
using fuzz::UpdateCase;
using platform::FileBytes;
using testing::Orbit;
using testing::Satellite;

namespace {

void write_seed(const std::filesystem::path& path, const FileBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

FileBytes some_satellites() {
  return testing::satellite_file(
      {Satellite("AO-7", 7530), Satellite("UO-11", 14781).epoch(99, 1.5), Satellite("fo-29", 24278).epoch(2, 300.25)});
}

FileBytes some_records() {
  return testing::orbit_database({Orbit("AO-7", "7530"), Orbit("", ""), Orbit("OLD-1", "50001"), Orbit("NONAME", "0"),
                                  Orbit("UO-11", "  14781x")});
}

UpdateCase update_case(std::uint8_t setting, FileBytes satellites, FileBytes database, std::uint8_t fault_call = 0,
                       std::uint8_t power_loss_call = 0) {
  return UpdateCase{setting, fault_call, power_loss_call, std::move(satellites), std::move(database)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kepsync_fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "satellites");
  std::filesystem::create_directories(dir / "update");

  const FileBytes satellites = some_satellites();
  const std::vector<std::pair<std::string, FileBytes>> satellite_seeds = {
      {"empty", {}},
      {"one", testing::satellite_file({Satellite("AO-7", 7530)})},
      {"three", satellites},
      {"partial-133", testing::resized(testing::satellite_file({Satellite("AO-7", 7530)}), 133)},
      {"two-and-135", testing::resized(satellites, 2 * 138 + 135)},
      {"two-and-100", testing::resized(satellites, 2 * 138 + 100)},
      {"used-and-twins",
       testing::satellite_file({Satellite("A", 5).used_mark(-1), Satellite("B", 5), Satellite("C", 6)})},
  };
  for (const auto& [name, bytes] : satellite_seeds) write_seed(dir / "satellites" / name, bytes);

  const FileBytes records = some_records();
  // Settings: bits 0-2 the fault, 8 no hard links, 16 an old IT.BAK, 32 a directory.
  const std::vector<std::pair<std::string, UpdateCase>> update_seeds = {
      {"plain", update_case(0, satellites, records)},
      {"partial-tails",
       update_case(0, testing::resized(satellites, 2 * 138 + 135), testing::resized(records, 323 + 4 * 159 + 155))},
      {"dropped-tails",
       update_case(0, testing::resized(satellites, 2 * 138 + 100), testing::resized(records, 323 + 4 * 159 + 150))},
      {"header-only", update_case(16, satellites, testing::orb_header())},
      {"short-header", update_case(0, satellites, testing::resized(testing::orb_header(), 100))},
      {"wrong-signature", update_case(0, satellites, FileBytes{'0', '.', '8', '5', 'B'})},
      {"used-and-twins", update_case(0, satellite_seeds[6].second, records)},
      {"error", update_case(1 | 16, satellites, records, 12, 20)},
      {"short-io", update_case(2, satellites, records, 10, 14)},
      {"no-hard-links", update_case(8 | 16 | 32, satellites, records, 0, 22)},
      {"link-unsupported", update_case(3 | 32, satellites, records, 21, 23)},
      {"memory", update_case(4, satellites, records, 1, 3)},
      // Found faults, as in tests/fuzz_regression_test.cpp. The flush of the
      // current directory after the backup took the name IT.BAK (call 31) fails, and the
      // power goes after the database's directory is flushed (call 36).
      {"regression-backup-directory-flush", update_case(1 | 32, satellites, records, 30, 35)},
  };
  for (const auto& [name, c] : update_seeds) write_seed(dir / "update" / name, fuzz::encode_update_case(c));
  return 0;
}
