// A whole file of either kind split into records as kepsync reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "dump/fields.h"

namespace kepsync::dump {

using FileBytes = std::vector<std::uint8_t>;

struct RecordFile {
  FileKind kind = FileKind::satellites;
  FileBytes header;                 // orbits: the 323 bytes of the header
  std::vector<FileBytes> records;   // each whole, as kepsync reads it
  std::size_t partial = 0;          // the last record is partial: the bytes of it that the file holds
  std::size_t trailing_offset = 0;  // where the bytes that make no record begin
  std::size_t dropped = 0;          // how many there are
};

// Splits the bytes into records. A short last record keeps the bytes of the
// record before it, as kepsync's record buffer does. Nothing, with the reason
// in error, for an orbit database without its signature or with its header
// cut short.
std::optional<RecordFile> split_records(const FileBytes& bytes, FileKind kind, std::string& error);

// Reads a whole stream; false on a read error.
bool read_all(std::istream& in, FileBytes& bytes);

}  // namespace kepsync::dump
