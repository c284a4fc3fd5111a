#include "satellite/satellite_table.h"

#include <memory>

#include "messages/catalogue.h"

namespace kepsync {

void SatelliteTable::add(void* storage) {
  records_.at(static_cast<std::size_t>(count_)) = std::construct_at(static_cast<SatelRecord*>(storage));
  ++count_;
}

std::int64_t read_satel_record(BlockReader& satellites, SatelRecord& buffer) {
  return read_fields(satellites, satel_field_widths, buffer.bytes);
}

void store_satellite(SatelliteTable& table, int slot, const SatelRecord& buffer) { table.entry(slot) = buffer; }

namespace {

// The satellite file is small, 27 KB for 198 satellites: it is read through
// a buffer of one page. A page of memory that a run touches for the first
// time costs more than one more read from the system's cache.
constexpr std::size_t satellite_block_size = 4096;

}  // namespace

LoadResult load_satellites(platform::System& system, SatelliteTable& table, const std::string& satellite_path,
                           const std::string& orb_path) {
  platform::Opened opened = system.open_read(satellite_path);
  if (!opened.ok()) {
    system.print(messages::file_not_found(satellite_path));
    // Only a file that does not exist is no failure: a nightly run without
    // a new bulletin. One that is there but cannot be read is.
    if (opened.status.error == platform::Error::not_found) return {};
    return {
        .satellite_count = 0, .fatal = true, .failure = Failure::of_call(Step::open, satellite_path, opened.status)};
  }

  // The buffer is never cleared: a short last record keeps the bytes of the
  // record read before it where the file ends.
  SatelRecord buffer;
  platform::OwnedFile file(system, opened.handle);
  BlockReader reader(system, file.get(), satellite_block_size);
  LoadResult result;
  for (;;) {
    std::int64_t last = read_satel_record(reader, buffer);
    if (reader.failed()) {
      // A read error is not the end of the file: loading only part of the
      // file would pass for a complete run.
      system.print(messages::satellites_not_read(satellite_path));
      result.fatal = true;
      result.failure = Failure::of_call(Step::read, satellite_path, reader.status());
      break;
    }
    if (last <= 0) break;

    void* storage = system.obtain_memory(sizeof(SatelRecord));
    if (storage == nullptr) {
      system.print(messages::no_memory_for_satellites(table.satellite_count(), satellite_path));
      result.fatal = true;
      result.failure = Failure::found(Step::load, satellite_path, Cause::no_memory);
      break;
    }
    if (table.satellite_count() == satellite_table_slots) {
      system.print(messages::too_many_satellites(orb_path, satellite_table_slots));
      result.fatal = true;
      result.failure = Failure::found(Step::load, satellite_path, Cause::too_many_satellites);
      break;
    }
    int slot = table.satellite_count();
    table.add(storage);
    store_satellite(table, slot, buffer);
  }
  // Only read: closing it can lose nothing.
  platform::ignore(file.close());
  result.satellite_count = table.satellite_count();
  return result;
}

}  // namespace kepsync
