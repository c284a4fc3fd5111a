// Builds satellite files and orbit databases from readable element sets, for
// the bundled example and the benchmark. The records are made by the
// program's own record code, so the files have exactly the layout that
// kepsync reads.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "orbit_db/orb_record.h"
#include "satellite/satel_record.h"

namespace kepsync::tools {

// One satellite's elements as an element set gives them, each bound for the
// field of its name in the satellite record (satel_fields), in that field's
// unit. kepsync moves the values by their place in the record and does not
// know what they mean.
struct ElementSet {
  std::string name;
  std::int32_t catalog_number = 0;
  std::int16_t epoch_year = 0;
  double epoch_day = 0.0;
  double inclination = 0.0;
  double ascending_node = 0.0;  // the right ascension of the ascending node
  double eccentricity = 0.0;
  double argument_of_perigee = 0.0;
  double mean_anomaly = 0.0;
  double mean_motion = 0.0;
  double decay = 0.0;
  std::int32_t revolution = 0;  // the revolution number
  double drag = 0.0;            // kepsync keeps the record's own value for 0
};

SatelRecord satel_record(const ElementSet& elements);

// An orbit record with the given texts, the upper-case name made from the
// name, and the elements converted as kepsync converts them. Without
// elements, every byte behind the texts is zero.
OrbRecord orb_record(const std::string& name, const std::string& catalog_text);
OrbRecord orb_record(const std::string& name, const std::string& catalog_text, const ElementSet& elements);

// The header of a new orbit database: the signature, then zeros.
std::array<std::uint8_t, orb_header_size> orb_header_bytes();

// A file written record by record. Throws std::runtime_error, naming the
// file, when it cannot be created or written.
class RecordFile {
 public:
  explicit RecordFile(const std::string& path);
  void append(ConstBytes bytes);
  void append(const SatelRecord& record) { append(ConstBytes(record.bytes)); }
  void append(const OrbRecord& record) { append(ConstBytes(record.bytes)); }
  void close();

 private:
  std::string path_;
  std::ofstream out_;
};

}  // namespace kepsync::tools
