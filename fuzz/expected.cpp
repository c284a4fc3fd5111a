/*
 * Works out record by record which satellites a file must yield, and aborts the process when a
 * required condition does not hold.
 */
#include "fuzz/expected.h"

#include <algorithm>
#include <cstdio>

namespace kepsync::fuzz {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

std::vector<SatelRecord> expected_satellites(const platform::FileBytes& file) {
  std::vector<SatelRecord> records;
  SatelRecord previous;
  for (std::size_t at = 0; at < file.size(); at += satel_record_size) {
    std::size_t n = std::min(satel_record_size, file.size() - at);
    // A file of 300 bytes gives two records, and its last 24 bytes are dropped; 411 bytes give
    // three, the last from 135 bytes.
    if (n < satel_shortest_partial_record) break;
    SatelRecord record = previous;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, record.bytes.begin());
    records.push_back(record);
    previous = record;
  }
  return records;
}

}  // namespace kepsync::fuzz
