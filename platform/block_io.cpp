#include "platform/block_io.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kepsync {

namespace {

constexpr std::size_t page_size = 4096;

// Storage left uninitialised, as std::make_unique_for_overwrite gives it
// (which GCC 10's library lacks): a block is always filled before it is read,
// and zeroing a large one first would only cost time.
std::unique_ptr<std::uint8_t[]> uninitialised_bytes(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]);
}

}  // namespace

AlignedBuffer::AlignedBuffer(std::size_t size) : storage_(uninitialised_bytes(size + page_size - 1)) {
  auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
  data_ = storage_.get() + (page_size - address % page_size) % page_size;
}

BlockReader::BlockReader(platform::System& system, platform::Handle file, std::size_t block_size)
    : system_(system), file_(file), block_size_(block_size), block_(block_size) {}

std::int64_t BlockReader::read(std::uint8_t* data, std::size_t n) {
  std::size_t delivered = 0;
  while (delivered < n) {
    if (failed_) return -1;
    if (begin_ == end_) {
      if (at_end_) break;
      platform::Transfer got = system_.read(file_, block_.data(), block_size_);
      if (!got.ok()) {
        failed_ = true;
        status_ = got.status;
        return -1;
      }
      if (got.count == 0) {
        at_end_ = true;
        break;
      }
      begin_ = 0;
      end_ = got.count;
    }
    std::size_t take = std::min(n - delivered, end_ - begin_);
    std::memcpy(data + delivered, block_.data() + begin_, take);
    begin_ += take;
    delivered += take;
  }
  return static_cast<std::int64_t>(delivered);
}

BlockWriter::BlockWriter(platform::System& system, platform::Handle file) : system_(system), file_(file) {}

std::int64_t BlockWriter::write(const std::uint8_t* data, std::size_t n) {
  if (failed_ || n == 0) return failed_ ? -1 : 0;
  platform::Transfer wrote = system_.write(file_, data, n);
  if (!wrote.ok() || wrote.count != n) {
    failed_ = true;
    status_ = write_status(wrote, n);
    return -1;
  }
  since_write_back_ += n;
  if (since_write_back_ >= write_back_interval) {
    since_write_back_ = 0;
    system_.begin_flush(file_);
  }
  return static_cast<std::int64_t>(n);
}

platform::Status BlockWriter::finish() {
  // What is left starts on its way to the disk now, so that whatever the
  // caller does before it flushes the file overlaps the disk's work.
  if (!failed_ && since_write_back_ > 0) {
    since_write_back_ = 0;
    system_.begin_flush(file_);
  }
  return status_;
}

// When the block holds the whole record (or has room for it), every request
// of the record would be served in full from the block, so one copy does the
// same as the requests one by one, and the last one's result is its width.
std::int64_t read_fields(BlockReader& reader, std::span<const std::size_t> widths, Bytes record) {
  // After a failure buffered() is 0, so the record goes through the loop and gets -1 there. The
  // shortcut matches the loop only when the widths add up to the record's size.
  if (!widths.empty() && reader.buffered() >= record.size()) {
    reader.read(record.data(), record.size());
    return static_cast<std::int64_t>(widths.back());
  }
  std::int64_t result = 0;
  std::size_t offset = 0;
  for (std::size_t width : widths) {
    assert(offset + width <= record.size());
    result = reader.read(record.data() + offset, width);
    // Moves on by the full width even after a short read, so that each field keeps its own place.
    offset += width;
  }
  return result;
}

platform::Transfer fill_block(platform::System& system, platform::Handle file, std::uint8_t* data,
                              std::size_t capacity) {
  std::size_t held = 0;
  while (held < capacity) {
    platform::Transfer got = system.read(file, data + held, capacity - held);
    // Counted before the status is checked, so that bytes delivered along with a failure are
    // reported too.
    held += got.count;
    if (!got.ok()) return {held, got.status};
    if (got.count == 0) break;
  }
  return {held, platform::Status{}};
}

platform::Status write_status(const platform::Transfer& wrote, std::size_t size) {
  if (!wrote.ok() || wrote.count == size) return wrote.status;
  return platform::Status::failed();
}

FileCopy copy_file(platform::System& system, platform::Handle from, platform::Handle to) {
  AlignedBuffer block(copy_block_size);
  for (;;) {
    platform::Transfer got = system.read(from, block.data(), copy_block_size);
    if (!got.ok()) return {got.status, {}};
    if (got.count == 0) return {};
    platform::Status put = write_status(system.write(to, block.data(), got.count), got.count);
    if (!put.ok()) return {{}, put};
  }
}

}  // namespace kepsync
