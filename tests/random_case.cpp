// Writes one random run's inputs, satel.dat and it.orb, into a directory,
// the same for the same seed on every platform. Builds the cases on which
// .ci/compare-builds compares the programs of different platforms.
//   kepsync_random_case SEED DIRECTORY
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/fixtures.h"

namespace kepsync::testing {
namespace {

// Every method draws from the one engine through bits(), so adding, dropping or reordering a
// single draw changes everything that follows for a seed. The library's distributions are not
// used, as their results may differ between implementations, while the engine's output is fixed by
// the standard.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t bits() { return engine_(); }
  // 0 to n - 1.
  std::uint64_t below(std::uint64_t n) { return bits() % n; }
  // 0 to n - 1, as a size or an index, the same on 32-bit and 64-bit targets.
  std::size_t index(std::size_t n) { return static_cast<std::size_t>(below(n)); }
  // True for about one draw in n. n is the divisor in below(), so it must not be 0.
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  // The top 53 bits, as many as a double holds exactly, become a fraction from 0 to just under 1.
  // A draw of 2^63 gives 2^52 * 2^-53 = 0.5, so uniform(-360, 720) returns 180.
  double uniform(double low, double high) { return low + (high - low) * static_cast<double>(bits() >> 11) * 0x1p-53; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(bits()); }

  // Mostly a plausible value in the range, at times any bit pattern or a
  // value that arithmetic treats specially.
  double element(double low, double high) {
    // Ten draws in twelve fall through to the plain range.
    switch (below(12)) {
      case 0: {
        std::uint64_t raw = bits();
        double value;
        // Copying the bytes is the defined way to read an integer's bits as a double; the result
        // may be a NaN or an infinity.
        std::memcpy(&value, &raw, sizeof value);
        return value;
      }
      case 1: {
        const double special[] = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min(),
                                  1e300,
                                  -1e-300};
        return special[index(std::size(special))];
      }
      default:
        return uniform(low, high);
    }
  }

  std::string text(std::size_t max_length) {
    // The + 1 lets the length reach max_length itself; an empty text is possible too.
    std::string out(index(max_length + 1), ' ');
    for (char& c : out) {
      // One character in ten is a byte from 0x80 to 0xFF, the others run from '0' to '0' + 42 =
      // 'Z'. No NUL or space occurs.
      c = one_in(10) ? static_cast<char>(0x80 + below(0x80)) : static_cast<char>('0' + below(43));
    }
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

SatelRecord random_satellite(Random& random, std::int32_t catalog_number) {
  Satellite satellite(random.text(18), catalog_number);
  satellite.epoch(
      random.one_in(8) ? static_cast<std::int16_t>(random.bits()) : static_cast<std::int16_t>(random.below(100)),
      random.element(0.0, 367.0));
  // Eight doubles, at 36, 44 and so on to 92, ending where the raw bytes begin at 100.
  for (std::size_t offset = 36; offset < 100; offset += 8) satellite.f64(offset, random.element(-360.0, 720.0));
  satellite.f64(satel::drag, random.element(-1.0, 1.0));
  SatelRecord record = satellite;
  // The raw and carried bytes.
  for (int offset : {100, 101, 102, 103, 112, 113, 119, 120, 121, 130, 131, 134, 137}) {
    record.bytes[static_cast<std::size_t>(offset)] = random.byte();
  }
  // Set after the random bytes, so that none of them can overwrite the mark.
  if (random.one_in(6)) record.set_used_mark(-1);
  return record;
}

void write(const std::filesystem::path& path, const FileBytes& bytes) {
  // Without binary mode, Windows would write each byte 10 as 13 and 10.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed as well, so this test catches both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The directory must exist already: opening a file does not create it, and the run then ends with
// an exception.
void write_case(std::uint64_t seed, const std::filesystem::path& directory) {
  Random random(seed);
  std::vector<std::int32_t> catalog_numbers;
  // 199 is one more than the loader accepts, so this case reaches its refusal. Otherwise there are
  // 0 to 13 satellites.
  std::size_t satellite_count = random.one_in(40) ? 199 : random.index(14);
  std::vector<SatelRecord> satellites;
  for (std::size_t i = 0; i < satellite_count; ++i) {
    // One number in ten is any 32-bit pattern, zero and negative ones included.
    auto number = static_cast<std::int32_t>(random.one_in(10) ? random.bits() : 1 + random.below(60000));
    // Some share a catalog number with another.
    if (!catalog_numbers.empty() && random.one_in(8)) number = catalog_numbers[random.index(catalog_numbers.size())];
    // Repeated numbers are stored again, so three or more satellites can share one.
    catalog_numbers.push_back(number);
    satellites.push_back(random_satellite(random, number));
  }

  std::vector<OrbRecord> records;
  for (std::size_t i = random.index(16); i > 0; --i) {
    std::string catalog_text;
    // Three records in five take the number of a satellite, so that there is something to match.
    // One in five has arbitrary text, and one a number that matches only by chance.
    switch (random.below(5)) {
      case 0:
        catalog_text = random.text(6);
        break;
      case 1:
        catalog_text = std::to_string(1 + random.below(60000));
        break;
      default:
        // Without satellites the text stays empty, and index(0) is never called.
        if (!catalog_numbers.empty())
          catalog_text = std::to_string(catalog_numbers[random.index(catalog_numbers.size())]);
    }
    Orbit orbit(random.one_in(4) ? "" : random.text(19), catalog_text);
    // Seven doubles, at 60 to 108; random bytes fill the record from 116 to its end.
    for (std::size_t offset = 60; offset < 116; offset += 8) orbit.f64(offset, random.element(-10.0, 60000.0));
    OrbRecord record = orbit;
    for (std::size_t offset = 116; offset < orb_record_size; ++offset) record.bytes[offset] = random.byte();
    records.push_back(record);
  }

  FileBytes satellite_bytes = satellite_file(satellites);
  // The tail is shorter than a record, 0 to 137 bytes; from 133 on the loader counts it as one
  // more satellite.
  if (random.one_in(4))
    satellite_bytes = resized(satellite_bytes, satellite_bytes.size() + random.index(satel_record_size));
  FileBytes database = orbit_database(records);
  if (random.one_in(4)) database = resized(database, database.size() + random.index(orb_record_size));
  // Flipping one bit is certain to change the byte, whatever it was.
  if (random.one_in(30)) database[random.index(orb_signature_size)] ^= 0x20;  // a wrong signature
  write(directory / "satel.dat", satellite_bytes);
  write(directory / "it.orb", database);
}

}  // namespace
}  // namespace kepsync::testing

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kepsync_random_case SEED DIRECTORY\n";
    return 2;
  }
  try {
    kepsync::testing::write_case(std::strtoull(argv[1], nullptr, 10), argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "kepsync_random_case: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
