/*
 * Turns element sets into satellite and orbit records and writes records to disk as raw bytes. An
 * orbit record with elements is made in two steps: the elements first become a satellite record,
 * which is then converted into the orbit record. A caller writes through one RecordFile, appending
 * in file order and closing at the end.
 */
#include "tools/record_files.h"

#include <stdexcept>

#include "orbit_db/apply_satellite.h"
#include "orbit_db/merge.h"

namespace kepsync::tools {

SatelRecord satel_record(const ElementSet& elements) {
  SatelRecord record;
  record.set_name(elements.name);
  record.set_catalog_number(elements.catalog_number);
  record.set_epoch_year(elements.epoch_year);
  record.set_epoch_day(elements.epoch_day);
  record.set_f64_at(satel::inclination, elements.inclination);
  record.set_f64_at(satel::ascending_node, elements.ascending_node);
  record.set_f64_at(satel::eccentricity, elements.eccentricity);
  record.set_f64_at(satel::argument_of_perigee, elements.argument_of_perigee);
  record.set_f64_at(satel::mean_anomaly, elements.mean_anomaly);
  record.set_f64_at(satel::mean_motion, elements.mean_motion);
  record.set_f64_at(satel::decay, elements.decay);
  store_i32(&record.bytes[satel::revolution], elements.revolution);
  record.set_f64_at(satel::drag, elements.drag);
  return record;
}

OrbRecord orb_record(const std::string& name, const std::string& catalog_text) {
  OrbRecord record;
  record.set_text(orb::name, name);
  record.set_text(orb::catalog_text, catalog_text);
  std::string upper = name;
  for (char& c : upper) c = upper_case(c);
  record.set_text(orb::upper_name, upper);
  return record;
}

// Going through satel_record means both kinds of record come from the same field placement, so a
// change there reaches both.
OrbRecord orb_record(const std::string& name, const std::string& catalog_text, const ElementSet& elements) {
  OrbRecord record = orb_record(name, catalog_text);
  write_elements(satel_record(elements), record);
  return record;
}

std::array<std::uint8_t, orb_header_size> orb_header_bytes() {
  // The braces zero the whole array, so the bytes after the copied signature need no further step.
  std::array<std::uint8_t, orb_header_size> header{};
  for (std::size_t i = 0; i < orb_signature_size; ++i) {
    header[i] = static_cast<std::uint8_t>(orb_signature[i]);
  }
  return header;
}

// An existing file at this path is emptied on opening.
RecordFile::RecordFile(const std::string& path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw std::runtime_error("cannot create '" + path + "'");
}

void RecordFile::append(ConstBytes bytes) {
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out_) throw std::runtime_error("cannot write '" + path_ + "'");
}

// The stream buffers its writes, so a full disk may show only here; the destructor would close the
// file without reporting it.
void RecordFile::close() {
  out_.close();
  if (!out_) throw std::runtime_error("cannot write '" + path_ + "'");
}

}  // namespace kepsync::tools
