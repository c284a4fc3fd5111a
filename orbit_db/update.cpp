#include "orbit_db/update.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "messages/catalogue.h"
#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "platform/block_io.h"
#include "replacement/replacement.h"

namespace kepsync {

namespace {

enum class CopyResult { complete, read_failed, write_failed };

// The database pass. The database is read in blocks of copy_block_size at
// offsets that are multiples of it; the records are merged where they lie,
// and each block goes out whole to the same offset of IT.$$$. The writes so
// begin and end where a plain copy's do, which the system and the disk take
// fastest. A database that goes on beyond large_database_from is a large
// one: from there on its blocks are of large_block_size, whose fewer calls
// copy a long file faster than a block that stays in the cache. Before a
// block goes out, the bytes that the record across its end lacks are read
// on their own and the record is merged; they then begin the block's memory
// again, and the rest of the next block is read behind them. One block in
// memory, rather than two in turn, stays in the processor's cache.
//
// The new database holds exactly the bytes that one request per field
// through the record buffer would give: the header unchanged (one cut short
// by the end of the file made whole with zeros), every record merged, and a
// short last record, once it holds 151 bytes, completed by the bytes of the
// record before it and written whole (a shorter one is left out).
class DatabasePass {
 public:
  DatabasePass(platform::System& system, platform::Handle database, platform::Handle temporary)
      : system_(system),
        database_(database),
        writer_(system, temporary),
        log_(system),
        storage_(copy_block_size + orb_record_size),
        block_(storage_.data()) {}

  // Reads the first block: the start of the file, all of it when it is
  // that short. Fewer bytes when a read failed; the pass then reports it.
  ConstBytes read_first() {
    platform::Transfer got = fill_block(system_, database_, block_, block_size_);
    size_ = got.count;
    read_failed_ = !got.ok();
    read_status_ = got.status;
    return {block_, size_};
  }
  // The failure of the read or the write that failed.
  platform::Status read_status() const { return read_status_; }
  platform::Status write_status() const { return writer_.status(); }

  // Merges every record and writes the new database. Stops at the first
  // read or write failure. Every log line is printed when it returns.
  CopyResult run(SatelliteTable& table) {
    const CopyResult result = merge_and_write(table);
    log_.print();
    return result;
  }

 private:
  std::uint64_t end() const { return offset_ + size_; }
  // How many bytes of the record at offset lie in the block: those before
  // the end of a full block, all of them before any other end (the block
  // has room for a record beyond its size).
  std::size_t in_block(std::uint64_t offset) const {
    if (size_ < block_size_) return orb_record_size;
    return static_cast<std::size_t>(std::min<std::uint64_t>(end() - offset, orb_record_size));
  }
  // Copies the first n bytes of the record at offset into the buffer, from
  // the block and the bytes read after it, and the whole record back.
  void gather(OrbRecord& record, std::uint64_t offset, std::size_t n) const;
  void scatter(const OrbRecord& record, std::uint64_t offset);
  CopyResult merge_and_write(SatelliteTable& table);
  // The lines of the records merged go out before the bytes that hold them.
  bool write(const std::uint8_t* data, std::size_t size) {
    log_.print();
    writer_.write(data, size);
    return !writer_.failed();
  }

  platform::System& system_;
  platform::Handle database_;
  BlockWriter writer_;     // whole blocks, straight from where they lie
  LogLines log_;           // the lines of the block's merged records
  AlignedBuffer storage_;  // the block, with room for a record beyond it
  std::uint8_t* block_;
  std::uint64_t offset_ = 0;  // of the block's first byte in the file
  std::size_t size_ = 0;
  std::size_t block_size_ = copy_block_size;
  // The bytes after a full block that the record across its end lacks.
  std::array<std::uint8_t, orb_record_size> after_{};
  std::size_t after_size_ = 0;
  bool read_failed_ = false;
  platform::Status read_status_;
};

void DatabasePass::gather(OrbRecord& record, std::uint64_t offset, std::size_t n) const {
  const std::size_t here = std::min(n, in_block(offset));
  std::memcpy(record.bytes.data(), block_ + (offset - offset_), here);
  std::memcpy(record.bytes.data() + here, after_.data(), n - here);
}

void DatabasePass::scatter(const OrbRecord& record, std::uint64_t offset) {
  const std::size_t here = in_block(offset);
  std::memcpy(block_ + (offset - offset_), record.bytes.data(), here);
  std::memcpy(after_.data(), record.bytes.data() + here, orb_record_size - here);
  // A short last record goes out whole.
  if (here == orb_record_size) {
    size_ = static_cast<std::size_t>(std::max(end(), offset + orb_record_size) - offset_);
  } else {
    after_size_ = std::max(after_size_, orb_record_size - here);
  }
}

CopyResult DatabasePass::merge_and_write(SatelliteTable& table) {
  if (read_failed_) return CopyResult::read_failed;
  if (size_ < orb_header_size) {
    // The file ends within the header.
    std::fill(block_ + size_, block_ + orb_header_size, std::uint8_t{0});
    size_ = orb_header_size;
    return write(block_, size_) && writer_.finish().ok() ? CopyResult::complete : CopyResult::write_failed;
  }

  MergeLookup lookup(table);
  OrbRecord record;
  std::uint64_t offset = orb_header_size;  // of the next record
  for (;;) {
    // The records wholly in the block, merged where they lie; a record that
    // matches nothing costs no copy at all.
    if (offset + orb_record_size <= end()) {
      std::uint8_t* bytes = block_ + (offset - offset_);
      const auto whole = static_cast<std::size_t>((end() - offset) / orb_record_size);
      std::uint8_t* const last = bytes + whole * orb_record_size;
      for (bytes = lookup.first_not_passed_over(bytes, last); bytes != last;
           bytes = lookup.first_not_passed_over(bytes + orb_record_size, last)) {
        if (lookup.leaves_unchanged(table, bytes)) continue;
        std::memcpy(record.bytes.data(), bytes, orb_record_size);
        merge_record(log_, table, lookup, record);
        std::memcpy(bytes, record.bytes.data(), orb_record_size);
      }
      offset += whole * orb_record_size;
      // The buffer holds the last record, as if every record had passed through it.
      std::memcpy(record.bytes.data(), last - orb_record_size, orb_record_size);
    }
    if (size_ < block_size_) break;  // the file ends in this block

    // The file may go on: what the record across the end lacks.
    const auto begun = static_cast<std::size_t>(end() - offset);
    const std::size_t lacking = begun > 0 ? orb_record_size - begun : 0;
    platform::Transfer got = fill_block(system_, database_, after_.data(), lacking);
    after_size_ = got.count;
    read_status_ = got.status;
    if (!got.ok()) return CopyResult::read_failed;
    if (after_size_ < lacking) break;  // the file ends within that record
    if (begun > 0) {
      gather(record, offset, orb_record_size);
      if (!lookup.leaves_unchanged(table, record.bytes.data())) {
        merge_record(log_, table, lookup, record);
        scatter(record, offset);
      }
      offset += orb_record_size;
    }
    if (!write(block_, size_)) return CopyResult::write_failed;

    // The next block: the end of that record, then the bytes behind it.
    offset_ += block_size_;
    if (offset_ >= large_database_from && block_size_ < large_block_size) {
      storage_ = AlignedBuffer(large_block_size + orb_record_size);
      block_ = storage_.data();
      block_size_ = large_block_size;
    }
    std::memcpy(block_, after_.data(), after_size_);
    got = fill_block(system_, database_, block_ + after_size_, block_size_ - after_size_);
    size_ = after_size_ + got.count;
    after_size_ = 0;
    read_status_ = got.status;
    if (!got.ok()) return CopyResult::read_failed;
  }

  // What is left: fewer bytes than a record, from offset to the end of the
  // file, in the block and perhaps after it.
  const auto rest = static_cast<std::size_t>(end() + after_size_ - offset);
  if (rest >= orb_shortest_partial_record) {
    gather(record, offset, rest);
    merge_record(log_, table, lookup, record);
    scatter(record, offset);
  } else {
    size_ = static_cast<std::size_t>(offset - offset_);
    after_size_ = 0;
  }
  if (!write(block_, size_) || !write(after_.data(), after_size_)) return CopyResult::write_failed;
  return writer_.finish().ok() ? CopyResult::complete : CopyResult::write_failed;
}

}  // namespace

UpdateOutcome update_orb_database(platform::System& system, SatelliteTable& table, const std::string& database_path,
                                  const std::string& satellite_path) {
  // Creating IT.$$$ truncates it and replacing deletes IT.BAK: neither may
  // take an input with it.
  if (auto alias = find_alias(system, satellite_path, database_path)) {
    // While another run makes its backup, its database has a second name
    // for a moment: that run's, no alias of this one's inputs.
    if (system.work_file_in_use(temporary_name)) {
      system.print(messages::work_file_in_use(temporary_name));
      return {UpdateResult::fatal, Failure::found(Step::lock, temporary_name, Cause::lock_held)};
    }
    system.print(messages::same_file(alias->first, alias->second));
    Failure failure = Failure::found(Step::check, alias->first, Cause::same_file);
    failure.other = alias->second;
    return {UpdateResult::fatal, failure};
  }

  // The order of the replacement, from the work file to the close, is told
  // in replacement/replacement.h: steps 1 to 4 here, the rest in
  // install_work_file.
  platform::Opened work = system.create_work_file(temporary_name);
  if (work.status.error == platform::Error::in_use) {
    system.print(messages::work_file_in_use(temporary_name));
    return {UpdateResult::fatal, Failure::found(Step::lock, temporary_name, Cause::lock_held)};
  }
  if (!work.ok()) {
    system.print(messages::work_file_not_created(temporary_name));
    return {UpdateResult::fatal, Failure::of_call(Step::create, temporary_name, work.status)};
  }
  platform::OwnedFile temporary(system, work.handle);
  platform::Opened opened = system.open_read(database_path);
  if (!opened.ok()) {
    system.print(messages::file_not_found(database_path));
    // Only a database that does not exist is no failure.
    if (opened.status.error == platform::Error::not_found) return {UpdateResult::database_not_found, std::nullopt};
    return {UpdateResult::fatal, Failure::of_call(Step::open, database_path, opened.status)};
  }
  platform::OwnedFile database(system, opened.handle);

  CopyResult copy = CopyResult::complete;
  bool signature_valid = false;
  platform::Status first_read;
  platform::Status read_failure;
  platform::Status write_failure;
  {
    DatabasePass pass(system, database.get(), temporary.get());
    signature_valid = check_orb_signature(system, pass.read_first(), database_path);
    first_read = pass.read_status();
    if (signature_valid) copy = pass.run(table);
    read_failure = pass.read_status();
    write_failure = pass.write_status();
    // The pass's block goes back here, while the disk writes the new
    // database's last blocks.
  }
  std::optional<Failure> failure;
  if (signature_valid && copy == CopyResult::complete) {
    // Steps 3 and 4: the attributes, then the flush.
    platform::ignore(system.copy_attributes(database_path, temporary.get()));
    platform::Status flushed = system.flush(temporary.get());
    if (!flushed.ok()) {
      copy = CopyResult::write_failed;
      failure = Failure::of_call(Step::flush, temporary_name, flushed);
    }
  }
  // On the way out, both files close as their owners go.
  if (!signature_valid) {
    // A read that failed at the start leaves too few bytes for the signature.
    if (!first_read.ok()) return {UpdateResult::fatal, Failure::of_call(Step::read, database_path, first_read)};
    return {UpdateResult::fatal, Failure::found(Step::check, database_path, Cause::no_signature)};
  }
  if (copy == CopyResult::read_failed) {
    system.print(messages::database_not_read(database_path));
    return {UpdateResult::fatal, Failure::of_call(Step::read, database_path, read_failure)};
  }
  if (copy == CopyResult::write_failed) {
    system.print(messages::work_file_not_written(temporary_name, database_path));
    if (!failure) failure = Failure::of_call(Step::write, temporary_name, write_failure);
    return {UpdateResult::fatal, failure};
  }

  // Steps 5 to 8.
  ReplaceResult replaced = install_work_file(system, database_path, temporary, database);
  switch (replaced.replacement) {
    case Replacement::done:
      return {UpdateResult::replaced, std::nullopt};
    case Replacement::not_durable:
      system.print(messages::replaced_not_durable(database_path));
      return {UpdateResult::replaced_not_durable, replaced.failure};
    case Replacement::not_done:
    case Replacement::not_done_after_backup:
      break;
  }
  system.print(messages::not_replaced(database_path, temporary_name));
  return {UpdateResult::not_replaced, replaced.failure};
}

}  // namespace kepsync
