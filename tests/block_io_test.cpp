// The block reader as the satellite file is read through it: one request per
// field, served from a block of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/block_io.h"
#include "platform/memory_system.h"
#include "satellite/satel_record.h"
#include "tests/fixtures.h"

namespace kepsync {
namespace {

using platform::FileBytes;
using platform::MemorySystem;
using testing::Satellite;

// What a read of a record gave: the last request's result, and the buffer.
struct RecordRead {
  std::int64_t result;
  SatelRecord record;
};

// Reads the file record by record through one buffer, as the satellite table
// is loaded, until a read's last request gets nothing.
std::vector<RecordRead> read_records(const FileBytes& file, std::size_t block_size) {
  MemorySystem system;
  system.add_file("satel.dat", file);
  BlockReader reader(system, system.open_read("satel.dat").handle, block_size);
  std::vector<RecordRead> reads;
  SatelRecord record;
  for (std::int64_t got = 1; got > 0;) {
    got = read_fields(reader, satel_field_widths, record.bytes);
    reads.push_back({got, record});
  }
  EXPECT_FALSE(reader.failed());
  return reads;
}

// A record may lie wholly in the block or across its end, and the file may
// end within any field; whatever the block size, each field's request gets
// the bytes that a read of its own would, the last request's result is what
// it got, and a short last record keeps the previous record's bytes behind
// what the file holds.
TEST(BlockReader, EveryBlockSizeGivesTheSameRecordsAndResults) {
  const std::size_t last_field = satel_record_size - satel_field_widths.back();
  const FileBytes four = testing::satellite_file(
      {Satellite("FIRST", 1), Satellite("SECOND", 2), Satellite("THIRD", 3), Satellite("FOURTH", 4)});
  // Three whole records, then nothing, a record cut before its last field,
  // one cut within it, one a byte short, and one whole.
  for (std::size_t tail :
       {std::size_t{0}, std::size_t{100}, last_field + 3, satel_record_size - 1, satel_record_size}) {
    const FileBytes file = testing::resized(four, 3 * satel_record_size + tail);
    std::vector<RecordRead> expected;
    SatelRecord record;
    for (std::size_t at = 0;; at += satel_record_size) {
      const std::size_t here = std::min(satel_record_size, file.size() - std::min(at, file.size()));
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), here, record.bytes.begin());
      const auto result = static_cast<std::int64_t>(here > last_field ? here - last_field : 0);
      expected.push_back({result, record});
      if (result == 0) break;
    }
    ASSERT_EQ(expected.size(), tail > last_field ? 5U : 4U);
    for (std::size_t block_size : {1U, 7U, 137U, 138U, 139U, 415U, 1000U, 4096U, 65536U}) {
      SCOPED_TRACE("tail " + std::to_string(tail) + ", block size " + std::to_string(block_size));
      const std::vector<RecordRead> reads = read_records(file, block_size);
      ASSERT_EQ(reads.size(), expected.size());
      for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].result, expected[i].result) << "read " << i;
        EXPECT_EQ(reads[i].record.bytes, expected[i].record.bytes) << "read " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kepsync
