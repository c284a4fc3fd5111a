#include "platform/block_io.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kepsync {

BlockReader::BlockReader(platform::System& system, platform::Handle file, std::size_t block_size)
    : system_(system), file_(file), block_(block_size) {}

std::int64_t BlockReader::read(std::uint8_t* data, std::size_t n) {
  std::size_t delivered = 0;
  while (delivered < n) {
    if (failed_) return -1;
    if (begin_ == end_) {
      if (at_end_) break;
      std::int64_t got = system_.read(file_, block_.data(), block_.size());
      if (got < 0) {
        failed_ = true;
        return -1;
      }
      if (got == 0) {
        at_end_ = true;
        break;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t take = std::min(n - delivered, end_ - begin_);
    std::memcpy(data + delivered, block_.data() + begin_, take);
    begin_ += take;
    delivered += take;
  }
  return static_cast<std::int64_t>(delivered);
}

BlockWriter::BlockWriter(platform::System& system, platform::Handle file, std::size_t block_size)
    : system_(system), file_(file), block_(block_size) {}

void BlockWriter::write_block() {
  std::size_t size = used_;
  used_ = 0;
  std::int64_t wrote = system_.write(file_, block_.data(), size);
  if (wrote < 0 || static_cast<std::size_t>(wrote) != size) {
    failed_ = true;
    return;
  }
  since_write_back_ += size;
  if (since_write_back_ >= write_back_interval) {
    since_write_back_ = 0;
    system_.begin_flush(file_);
  }
}

std::int64_t BlockWriter::write(const std::uint8_t* data, std::size_t n) {
  std::size_t taken = 0;
  while (taken < n) {
    if (failed_) return -1;
    if (used_ == block_.size()) {
      write_block();
      continue;
    }
    std::size_t take = std::min(n - taken, block_.size() - used_);
    std::memcpy(block_.data() + used_, data + taken, take);
    used_ += take;
    taken += take;
  }
  return failed_ ? -1 : static_cast<std::int64_t>(n);
}

int BlockWriter::finish() {
  if (!failed_ && used_ > 0) write_block();
  return failed_ ? -1 : 0;
}

// When the block holds the whole record (or has room for it), every request
// of the record would be served in full from the block, so one copy does the
// same as the requests one by one, and the last one's result is its width.
std::int64_t read_fields(BlockReader& reader, std::span<const std::size_t> widths, Bytes record) {
  if (!widths.empty() && reader.buffered() >= record.size()) {
    reader.read(record.data(), record.size());
    return static_cast<std::int64_t>(widths.back());
  }
  std::int64_t result = 0;
  std::size_t offset = 0;
  for (std::size_t width : widths) {
    assert(offset + width <= record.size());
    result = reader.read(record.data() + offset, width);
    offset += width;
  }
  return result;
}

std::int64_t write_fields(BlockWriter& writer, std::span<const std::size_t> widths,
                          ConstBytes record) {
  if (!widths.empty() && writer.room() >= record.size()) {
    writer.write(record.data(), record.size());
    return static_cast<std::int64_t>(widths.back());
  }
  std::int64_t result = 0;
  std::size_t offset = 0;
  for (std::size_t width : widths) {
    assert(offset + width <= record.size());
    result = writer.write(record.data() + offset, width);
    offset += width;
  }
  return result;
}

bool copy_file(platform::System& system, platform::Handle from, platform::Handle to) {
  std::vector<std::uint8_t> block(io_block_size);
  for (;;) {
    std::int64_t got = system.read(from, block.data(), block.size());
    if (got < 0) return false;
    if (got == 0) return true;
    if (system.write(to, block.data(), static_cast<std::size_t>(got)) != got) return false;
  }
}

}  // namespace kepsync
