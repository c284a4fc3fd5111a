// The files that kepsync-dump reads: opened by name through the System
// (standard input for "-"), and read record by record, one block at a time,
// so that the dump and --diff show a file of any size in a few megabytes
// and begin before they have read it to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dump/records.h"
#include "platform/block_io.h"
#include "platform/system.h"

namespace kepsync::dump {

// How much kepsync-dump reads of an input that is not a regular file
// (standard input, a pipe, a FIFO, a device). Such an input has no length
// before it ends, and what a document says first depends on its length (the
// dropped bytes, the records only one database holds), so it is read whole
// into memory first; one that goes on beyond this, as /dev/zero does, is
// refused. 4 MiB hold some 26,000 orbit records; a real database has 200.
inline constexpr std::size_t unsized_input_limit = std::size_t{4} * 1024 * 1024;

// The system kepsync-dump reads its files through: PosixSystem or
// WindowsSystem.
platform::System& native_system();

// An open input whose length is known: a regular file read through the
// System as it is asked for, or what an input of no known length delivered,
// held in memory.
class Input {
 public:
  enum class Failure {
    none,
    unreadable,  // cannot be opened or read, or is a directory
    endless,     // not a regular file, and it goes on beyond unsized_input_limit
  };

  // Opens the file that name names, or reads standard input for "-" when
  // there is one. Nothing, with the message in error (such as "cannot open
  // 'x': no such file") and its kind in failure, when it cannot be.
  static std::unique_ptr<Input> open(platform::System& system, const std::string& name, std::istream* standard_input,
                                     std::string& error, Failure& failure);
  // A file held in memory.
  static std::unique_ptr<Input> held(FileBytes bytes);
  // What a stream delivers, up to the limit, held in memory.
  static std::unique_ptr<Input> read_stream(std::istream& in, const std::string& name, std::string& error,
                                            Failure& failure);

  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // The length: of a regular file, the size it had when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads the next n bytes, n at most what is left of size(); a failed
  // Transfer when a read fails or the file ends before them.
  platform::Transfer read(std::uint8_t* data, std::size_t n);

 private:
  Input() = default;

  platform::System* system_ = nullptr;
  platform::Handle file_ = platform::no_handle;
  FileBytes held_;  // an input of no known length, when system_ is nullptr
  std::size_t position_ = 0;
  std::uint64_t size_ = 0;
};

// Where the records of a file of size bytes stand, as kepsync reads them: a
// short last record counts as one when it holds at least
// shortest_partial(kind) bytes; fewer trailing bytes make no record.
struct RecordLayout {
  std::uint64_t count = 0;            // records, a partial last one among them
  std::size_t partial = 0;            // the last record is partial: the bytes of it that the file holds
  std::uint64_t trailing_offset = 0;  // where the bytes that make no record begin
  std::size_t dropped = 0;            // how many there are
};
RecordLayout layout_of(std::uint64_t size, FileKind kind);

// A file of either kind read as kepsync reads it: the header of an orbit
// database, then each record, a partial last one with the bytes of the
// record before it behind its own, then the bytes that make no record.
class RecordReader {
 public:
  explicit RecordReader(Input& input, std::size_t block_size = copy_block_size);

  // Reads the first block and takes the file for a file of kind, or, with
  // no kind, for an orbit database when it begins with the signature. False,
  // with the reason in error as split_records gives it, when it is no file
  // of that kind, and with "" when it cannot be read.
  bool start(std::optional<FileKind> kind, std::string& error);

  FileKind kind() const { return kind_; }
  const RecordLayout& layout() const { return layout_; }
  // Of an orbit database, the 323 bytes of its header.
  const FileBytes& header() const { return header_; }
  // The record after the one before, as record_size(kind()) bytes, valid
  // until the next call: nullptr after the last record, or when a read
  // failed.
  const std::uint8_t* next();
  // The number of the record that next() gives.
  std::uint64_t index() const { return index_; }
  bool is_partial(std::uint64_t index) const { return layout_.partial > 0 && index + 1 == layout_.count; }
  // After the last record: the bytes that make no record; empty when a read
  // failed.
  std::span<const std::uint8_t> trailing();
  // A read failed, or the file ended before the size it had when opened.
  bool failed() const { return failed_; }

 private:
  // Makes the block hold n bytes from begin_ on; false when a read fails.
  bool hold(std::size_t n);

  Input& input_;
  std::size_t block_size_;
  // Room in front of the block for a record kept from the block before, so
  // that the block itself stays aligned to a page.
  static constexpr std::size_t front = 4096;
  AlignedBuffer buffer_;
  std::size_t begin_ = front;            // the next byte to deliver
  std::size_t end_ = front;              // behind the last byte read
  std::optional<std::size_t> previous_;  // where the record delivered last begins
  std::uint64_t unread_ = 0;             // bytes of the input not yet read
  FileKind kind_ = FileKind::satellites;
  RecordLayout layout_;
  FileBytes header_;
  FileBytes assembled_;  // the partial record with the bytes of the one before
  std::uint64_t index_ = 0;
  bool failed_ = false;
};

}  // namespace kepsync::dump
