/*
 * Cuts the bytes of a file into equal records, first checking the signature and header where the
 * bytes should be an orbit database. read_all gathers those bytes from a stream, and split_records
 * works only on the buffer, so it does no input of its own.
 */
#include "dump/records.h"

#include <algorithm>
#include <istream>

#include "orbit_db/orb_record.h"

namespace kepsync::dump {

std::optional<RecordFile> split_records(const FileBytes& bytes, FileKind kind, std::string& error) {
  RecordFile file;
  file.kind = kind;
  if (kind == FileKind::orbits) {
    if (!has_orb_signature(bytes)) {
      error = std::string("is not an orbit database: it does not begin with \"") + orb_signature + "\"";
      return std::nullopt;
    }
    if (bytes.size() < orb_header_size) {
      error = "is not a whole orbit database: its header ends after " + std::to_string(bytes.size()) + " of " +
              std::to_string(orb_header_size) + " bytes";
      return std::nullopt;
    }
    file.header.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(orb_header_size));
  }
  const std::size_t size = record_size(kind);
  // One buffer serves every turn of the loop, so a short copy leaves the previous record's tail in
  // place, or these zeros when the first record is already short.
  FileBytes record(size, 0);
  std::size_t at = first_record_offset(kind);
  while (at < bytes.size()) {
    std::size_t length = std::min(size, bytes.size() - at);
    if (length < size && length < shortest_partial(kind)) {
      file.trailing_offset = at;
      file.dropped = length;
      break;
    }
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, record.begin());
    file.records.push_back(record);
    if (length < size) file.partial = length;
    at += length;
  }
  return file;
}

bool read_all(std::istream& in, FileBytes& bytes) {
  bytes.clear();
  char block[65536];
  while (in) {
    // A short last block sets the fail bit as well as the end bit, which ends the loop; gcount
    // still counts its bytes, so only bad means an error.
    in.read(block, sizeof block);
    if (in.bad()) return false;
    bytes.insert(bytes.end(), block, block + in.gcount());
  }
  return !in.bad();
}

}  // namespace kepsync::dump
