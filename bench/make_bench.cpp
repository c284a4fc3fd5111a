// Makes the benchmark's files: make_bench RECORDS DIRECTORY writes
// DIRECTORY/satel.dat with 198 satellites and DIRECTORY/it.orb with RECORDS
// records. Half of the satellites match occupied records and half go into
// free records, both spread evenly over the database; every other record is
// occupied by a satellite that the file does not carry. A database of fewer
// than 396 records, such as the 200 of a real one, has a quarter of its
// records matched and a quarter free.
//
// make_bench --one-satellite YEAR RECORDS DIRECTORY writes a satellite file of
// one satellite with epoch year YEAR and a database of RECORDS records that
// all carry its catalog number: every record is refreshed by it, so that the
// cost of one application, the epoch's day number among it, counts RECORDS
// times.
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

ElementSet elements(const std::string& name, std::int32_t catalog, double day, std::int16_t year = 125) {
  ElementSet e;
  e.name = name;
  e.catalog_number = catalog;
  e.epoch_year = year;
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

void make_one_satellite_files(std::int16_t year, long records, const std::string& directory) {
  kepsync::tools::RecordFile satel(directory + "/satel.dat");
  satel.append(kepsync::tools::satel_record(elements("BENCH", first_catalog, 320.12345678, year)));
  satel.close();
  kepsync::OrbRecord old = kepsync::tools::orb_record("BENCH", std::to_string(first_catalog), elements("", 0, 170.25));
  kepsync::tools::RecordFile orb(directory + "/it.orb");
  orb.append(kepsync::ConstBytes(kepsync::tools::orb_header_bytes()));
  for (long r = 0; r < records; ++r) orb.append(old);
  orb.close();
}

// The number in text, or 0 when it is none.
long number(const std::string& text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error != std::errc{} || end != text.data() + text.size() ? 0 : value;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_satellite = argc == 5 && std::string(argv[1]) == "--one-satellite";
  const long year = one_satellite ? number(argv[2]) : 125;
  const long records = one_satellite || argc == 3 ? number(argv[argc - 2]) : 0;
  if (records < 4 || year < 1 || year > 32767) {
    std::fprintf(stderr,
                 "usage: make_bench RECORDS DIRECTORY (RECORDS at least 4)\n"
                 "       make_bench --one-satellite YEAR RECORDS DIRECTORY (YEAR 1 to 32767)\n");
    return 2;
  }
  try {
    if (one_satellite) {
      make_one_satellite_files(static_cast<std::int16_t>(year), records, argv[argc - 1]);
    } else {
      make_files(records, argv[argc - 1]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
