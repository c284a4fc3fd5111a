// Reading and writing an open file in blocks. The satellite file's records
// are read one request per field; BlockReader serves those requests from a
// block, so that a record costs no system call of its own. The database pass
// and the whole-file copies move whole blocks: BlockWriter writes the pass's
// as they are, copy_file makes the copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/bytes.h"
#include "platform/system.h"

namespace kepsync {

inline constexpr std::size_t io_block_size = std::size_t{64} * 1024;
// The block of the database pass and of whole-file copies: large enough that
// the calls per byte cost next to nothing, small enough that a block read
// from the system is still in the processor's cache when the records in it
// are looked at and when it is written out again (docs/performance.md has
// the figures of both sizes).
inline constexpr std::size_t copy_block_size = std::size_t{256} * 1024;
// A writer asks the system to start writing back what it has written each
// time this much more has gone out, so that the disk works while the program
// copies and the final flush has little left to wait for (docs/performance.md
// has the figures of other intervals).
inline constexpr std::size_t write_back_interval = std::size_t{1024} * 1024;

// Memory that begins at an address that is a multiple of the page size: the
// system copies a file's pages into memory aligned as they are far faster
// than into memory that is not (docs/performance.md).
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size);
  std::uint8_t* data() const { return data_; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::uint8_t* data_;
};

class BlockReader {
 public:
  BlockReader(platform::System& system, platform::Handle file, std::size_t block_size = io_block_size);

  // One read request for n bytes into data: n, fewer only at the end of the
  // file, 0 at the end, -1 once a read of the file has failed. Only the
  // delivered bytes of data are written.
  std::int64_t read(std::uint8_t* data, std::size_t n);
  bool failed() const { return failed_; }
  // The failure of the read that failed, once one has.
  platform::Status status() const { return status_; }
  // The bytes that the next requests get without reading the file.
  std::size_t buffered() const { return failed_ ? 0 : end_ - begin_; }

 private:
  platform::System& system_;
  platform::Handle file_;
  std::size_t block_size_;
  AlignedBuffer block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  platform::Status status_;
};

// Writes what it is given straight to the file, and asks the system to write
// back what has gone out each write_back_interval bytes.
class BlockWriter {
 public:
  BlockWriter(platform::System& system, platform::Handle file);

  // Writes n bytes from data: n, or -1 once a write of the file has failed
  // or written fewer bytes than it was given.
  std::int64_t write(const std::uint8_t* data, std::size_t n);
  // Starts the write-back of all that was written since the last one. The
  // failure of the write that failed or came up short, once one has.
  platform::Status finish();
  bool failed() const { return failed_; }
  // The failure of the write that failed or came up short, once one has.
  platform::Status status() const { return status_; }

 private:
  platform::System& system_;
  platform::Handle file_;
  std::size_t since_write_back_ = 0;
  bool failed_ = false;
  platform::Status status_;
};

// Reads a record as one request per field, in order, each for exactly the
// field's width into the field's place. Returns the last request's result;
// the others are not examined, and undelivered bytes keep what they held.
std::int64_t read_fields(BlockReader& reader, std::span<const std::size_t> widths, Bytes record);

// Reads into data until it holds capacity bytes or the file ends: the bytes
// delivered, and a failed Status when a read failed (the bytes before it
// are still delivered).
platform::Transfer fill_block(platform::System& system, platform::Handle file, std::uint8_t* data,
                              std::size_t capacity);

// How a copy ended: the failure of the read of from that failed, or of the
// write to to that failed or came up short; both succeed for a whole copy.
struct FileCopy {
  platform::Status read;
  platform::Status write;

  bool ok() const { return read.ok() && write.ok(); }
};

// A write that moved fewer bytes than it was given fails, with the system's
// reason where it gave one.
platform::Status write_status(const platform::Transfer& wrote, std::size_t size);

// Copies the rest of from into to, in large blocks, up to the first read or
// write that fails or comes up short.
FileCopy copy_file(platform::System& system, platform::Handle from, platform::Handle to);

}  // namespace kepsync
