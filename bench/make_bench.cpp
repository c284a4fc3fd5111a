// Makes the benchmark's files: make_bench RECORDS DIRECTORY writes
// DIRECTORY/satel.dat with 198 satellites and DIRECTORY/it.orb with RECORDS
// records. Half of the satellites match occupied records and half go into
// free records, both spread evenly over the database; every other record is
// occupied by a satellite that the file does not carry. A database of fewer
// than 396 records, such as the 200 of a real one, has a quarter of its
// records matched and a quarter free.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>

#include "tools/record_files.h"

namespace {

using kepsync::tools::ElementSet;

constexpr int satellites = 198;
constexpr int half = satellites / 2;
constexpr std::int32_t first_catalog = 10000;
constexpr std::int32_t first_other_catalog = 100000;

ElementSet elements(const std::string& name, std::int32_t catalog, double day) {
  ElementSet e;
  e.name = name;
  e.catalog_number = catalog;
  e.epoch_year = 125;
  e.epoch_day = day;
  e.inclination = 97.5 + catalog % 7;
  e.ascending_node = catalog % 360;
  e.eccentricity = 0.001 + (catalog % 13) * 0.0001;
  e.argument_of_perigee = (catalog * 7) % 360;
  e.mean_anomaly = (catalog * 11) % 360;
  e.mean_motion = 14.5 + (catalog % 10) * 0.1;
  e.decay = 1e-5;
  e.revolution = catalog % 50000;
  e.drag = 0.0001;
  return e;
}

std::string satellite_name(int i) { return "BENCH-" + std::to_string(i); }

void make_files(long records, const std::string& directory) {
  const int matched = static_cast<int>(std::min<long>(half, records / 4));
  const int free_records = matched;
  kepsync::tools::RecordFile satel(directory + "/satel.dat");
  for (int i = 0; i < satellites; ++i) {
    satel.append(kepsync::tools::satel_record(elements(satellite_name(i), first_catalog + i, 320.5)));
  }
  satel.close();

  // Record i of the matched ones stands at (i + 1/4) of the way through each
  // stretch of records / matched, a free one at (i + 3/4).
  auto place = [&](int i, double part) {
    return static_cast<long>((i + part) * static_cast<double>(records) / matched);
  };
  // Every record is the same old element set; only the texts differ.
  kepsync::OrbRecord old = kepsync::tools::orb_record("", "", elements("", 0, 170.25));
  kepsync::OrbRecord free_record = kepsync::tools::orb_record("", "");
  kepsync::tools::RecordFile orb(directory + "/it.orb");
  orb.append(kepsync::ConstBytes(kepsync::tools::orb_header_bytes()));
  int next_matched = 0;
  int next_free = 0;
  for (long r = 0; r < records; ++r) {
    if (next_matched < matched && r == place(next_matched, 0.25)) {
      old.set_text(kepsync::orb::name, satellite_name(next_matched));
      old.set_text(kepsync::orb::catalog_text, std::to_string(first_catalog + next_matched));
      old.set_text(kepsync::orb::upper_name, satellite_name(next_matched));
      orb.append(old);
      ++next_matched;
    } else if (next_free < free_records && r == place(next_free, 0.75)) {
      orb.append(free_record);
      ++next_free;
    } else {
      std::string name = "OBJECT " + std::to_string(r);
      old.set_text(kepsync::orb::name, name);
      old.set_text(kepsync::orb::catalog_text, std::to_string(first_other_catalog + r));
      old.set_text(kepsync::orb::upper_name, name);
      orb.append(old);
    }
  }
  orb.close();
}

}  // namespace

int main(int argc, char** argv) {
  long records = 0;
  if (argc == 3) {
    std::string text = argv[1];
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), records);
    if (error != std::errc{} || end != text.data() + text.size()) records = 0;
  }
  if (records < 4) {
    std::fprintf(stderr, "usage: make_bench RECORDS DIRECTORY (RECORDS at least 4)\n");
    return 2;
  }
  try {
    make_files(records, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
