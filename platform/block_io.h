// Buffered access to an open file. Records are read and written one field
// at a time, one request per field; these classes serve those requests from a
// large block so that a record costs no system call of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"
#include "platform/system.h"

namespace kepsync {

inline constexpr std::size_t io_block_size = 64 * 1024;
// A writer asks the system to start writing back what it has written each
// time this much more has gone out, so that the disk works while the program
// copies and the final flush has little left to wait for.
inline constexpr std::size_t write_back_interval = 1024 * 1024;

class BlockReader {
 public:
  BlockReader(platform::System& system, platform::Handle file,
              std::size_t block_size = io_block_size);

  // One read request for n bytes into data: n, fewer only at the end of the
  // file, 0 at the end, -1 once a read of the file has failed. Only the
  // delivered bytes of data are written.
  std::int64_t read(std::uint8_t* data, std::size_t n);
  bool failed() const { return failed_; }
  // The bytes that the next requests get without reading the file.
  std::size_t buffered() const { return failed_ ? 0 : end_ - begin_; }

 private:
  platform::System& system_;
  platform::Handle file_;
  std::vector<std::uint8_t> block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

class BlockWriter {
 public:
  BlockWriter(platform::System& system, platform::Handle file,
              std::size_t block_size = io_block_size);

  // One write request for n bytes: n, or -1 once a write of the file has
  // failed or written fewer bytes than it was given.
  std::int64_t write(const std::uint8_t* data, std::size_t n);
  // Writes out what is held. 0, or -1 when this or any earlier write failed.
  int finish();
  bool failed() const { return failed_; }
  // The bytes that the next requests can take without writing to the file.
  std::size_t room() const { return failed_ ? 0 : block_.size() - used_; }

 private:
  void write_block();

  platform::System& system_;
  platform::Handle file_;
  std::vector<std::uint8_t> block_;
  std::size_t used_ = 0;
  std::size_t since_write_back_ = 0;
  bool failed_ = false;
};

// Reads a record as one request per field, in order, each for exactly the
// field's width into the field's place. Returns the last request's result;
// the others are not examined, and undelivered bytes keep what they held.
std::int64_t read_fields(BlockReader& reader, std::span<const std::size_t> widths, Bytes record);
// Writes every byte of a record with the same requests. Returns the last one's result.
std::int64_t write_fields(BlockWriter& writer, std::span<const std::size_t> widths,
                          ConstBytes record);

// Copies the rest of from into to, in large blocks. false when a read fails
// or a write fails or comes up short.
bool copy_file(platform::System& system, platform::Handle from, platform::Handle to);

}  // namespace kepsync
