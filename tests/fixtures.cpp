/*
 * Builds records and whole files with known bytes, runs the program or its undo on a MemorySystem,
 * and takes trace lines apart. Satellite and Orbit each hold one record that their constructor
 * fills; the setters overwrite parts of it and return the object, so calls can be chained and the
 * result passed as a record. The file builders join the bytes of such records in the order given.
 */
#include "tests/fixtures.h"

#include <algorithm>

#include "driver/driver.h"

namespace kepsync::testing {

Satellite::Satellite(const std::string& name, std::int32_t catalog_number) {
  record_.set_name(name);
  record_.set_catalog_number(catalog_number);
  epoch(96, 123.45678901);
  f64(satel::inclination, 98.6543);
  f64(satel::ascending_node, 123.4567);
  f64(satel::eccentricity, 0.0012345);
  f64(satel::argument_of_perigee, 271.8281);
  f64(satel::mean_anomaly, 45.6789);
  f64(satel::mean_motion, 14.298765);
  f64(satel::decay, 0.00001234);
  raw(satel::revolution, {0x12, 0x34, 0x56, 0x78});
  f64(satel::drag, 0.5);
  // The carried bytes between the epoch and the elements.
  for (std::size_t i = satel::bytes_28_29; i < satel::inclination; ++i) {
    // The value follows from the offset, so neighbouring bytes differ and one carried to the wrong
    // place shows.
    record_.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
}

Satellite& Satellite::epoch(std::int16_t year, double day) {
  record_.set_epoch_year(year);
  record_.set_epoch_day(day);
  return *this;
}

Satellite& Satellite::f64(std::size_t offset, double value) {
  record_.set_f64_at(offset, value);
  return *this;
}

// Nothing checks the length: offset plus the number of bytes must stay within the record.
Satellite& Satellite::raw(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), record_.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

Satellite& Satellite::used_mark(std::int16_t mark) {
  record_.set_used_mark(mark);
  return *this;
}

Orbit::Orbit(const std::string& name, const std::string& catalog_text) {
  // As 7 is odd, the filler takes all 256 byte values before it repeats, so a shifted or
  // overwritten byte stands out.
  for (std::size_t i = orb::epoch; i < orb_record_size; ++i) {
    record_.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  record_.set_text(orb::name, name);
  record_.set_text(orb::catalog_text, catalog_text);
  // By default the upper-case name agrees with the name; upper_name() afterwards makes a record
  // where the two differ.
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  record_.set_text(orb::upper_name, upper);
}

Orbit& Orbit::upper_name(const std::string& text) {
  record_.set_text(orb::upper_name, text);
  return *this;
}

// Goes round set_text, so exactly the listed bytes are written and the rest of the field keeps its
// content.
Orbit& Orbit::text_bytes(std::size_t offset, std::initializer_list<std::uint8_t> bytes) { return raw(offset, bytes); }

Orbit& Orbit::f64(std::size_t offset, double value) {
  record_.set_f64_at(offset, value);
  return *this;
}

Orbit& Orbit::raw(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), record_.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

FileBytes record_bytes(const SatelRecord& record) { return {record.bytes.begin(), record.bytes.end()}; }
FileBytes record_bytes(const OrbRecord& record) { return {record.bytes.begin(), record.bytes.end()}; }

FileBytes joined(const FileBytes& a, const FileBytes& b) {
  FileBytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

FileBytes satellite_file(const std::vector<SatelRecord>& records) {
  FileBytes out;
  for (const SatelRecord& record : records) out.insert(out.end(), record.bytes.begin(), record.bytes.end());
  return out;
}

FileBytes orb_header() {
  FileBytes header(orb_header_size);
  std::copy_n(orb_signature, orb_signature_size, header.begin());
  for (std::size_t i = orb_signature_size; i < header.size(); ++i) {
    // With a period of 251 the pattern is out of step with 256-byte blocks, so a shift by one
    // block changes the bytes as well.
    header[i] = static_cast<std::uint8_t>(i % 251);
  }
  return header;
}

FileBytes orbit_database(const std::vector<OrbRecord>& records) {
  FileBytes out = orb_header();
  for (const OrbRecord& record : records) out.insert(out.end(), record.bytes.begin(), record.bytes.end());
  return out;
}

// The parameter is a copy, so the caller's bytes stay as they are. When n is not above the old
// size, the loop does nothing and the bytes are only cut.
FileBytes resized(FileBytes bytes, std::size_t n) {
  std::size_t old = bytes.size();
  bytes.resize(n);
  // Replaces the zeros that resize adds with values from 0xC0 to 0xFC; growing 100 bytes to 102
  // adds 0xE7 and 0xE8.
  for (std::size_t i = old; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xC0 + i % 61);
  return bytes;
}

MemoryRun run_in_memory(platform::MemorySystem& system, const std::string& satellite_path,
                        const std::string& database_path) {
  // The system's output keeps growing over several runs, so the length before this run marks where
  // its own text begins.
  std::size_t printed = system.output().size();
  MemoryRun run;
  run.status = static_cast<int>(run_kepsync(system, {"kepsync", satellite_path, database_path}));
  run.output = system.output().substr(printed);
  // The identification line behind its empty line, the description line, and
  // the date and time line behind its empty line: five line feeds, which every
  // run given both paths prints before anything else.
  std::size_t start = 0;
  // Each pass moves start just behind the next line feed: for "\nA\nB\n\nC\nrest" it goes 1, 3, 5,
  // 6, 8, and "rest" remains.
  for (int i = 0; i < 5; ++i) start = run.output.find('\n', start) + 1;
  run.output = run.output.substr(start);
  return run;
}

// Unlike run_in_memory, this cuts no opening lines, so expected texts must include whatever the
// undo prints first.
MemoryRun run_undo_in_memory(platform::MemorySystem& system, const std::string& database_path) {
  std::size_t printed = system.output().size();
  MemoryRun run;
  run.status = static_cast<int>(run_kepsync_undo(system, {"kepsync-undo", database_path}));
  run.output = system.output().substr(printed);
  return run;
}

// Takes the second word of the line: "12 read it.orb" gives "read", and "12 flush", with no
// further space, gives all that follows the number.
std::string call_name(const std::string& trace_line) {
  std::size_t begin = trace_line.find(' ') + 1;
  std::size_t end = trace_line.find(' ', begin);
  return trace_line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool is_final_rename(const std::string& trace_line) {
  // The space after IT.$$$ makes it the whole source name. The target is not looked at, so this
  // holds for the database path of any layout.
  return call_name(trace_line) == "rename_open_file" &&
         trace_line.find(" rename_open_file IT.$$$ ") != std::string::npos;
}

}  // namespace kepsync::testing
