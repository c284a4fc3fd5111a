#include "orbit_db/update.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "orbit_db/merge.h"
#include "orbit_db/orb_record.h"
#include "orbit_db/replace.h"
#include "platform/block_io.h"

namespace kepsync {

namespace {

enum class CopyResult { complete, read_failed, write_failed };

// The database pass. The database is read in blocks of copy_block_size at
// offsets that are multiples of it; the records are merged where they lie,
// and each block goes out whole to the same offset of IT.$$$. The writes so
// begin and end where the reads did, as those of a plain copy do, which the
// system and the disk take fastest. The block after the one in hand is read
// before that one goes out, so that a record across the edge between them is
// merged first.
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
        writer_(system, temporary, 0),
        storage_(2, copy_block_size, orb_record_size),
        blocks_{{{storage_.block(0), 0, 0}, {storage_.block(1), 0, 0}}} {}

  // Reads the first block: the start of the file, all of it when it is
  // that short. Fewer bytes when a read failed; the pass then reports it.
  ConstBytes read_first() {
    platform::Transfer got = fill_block(system_, database_, blocks_[0].data, copy_block_size);
    blocks_[0].size = got.count;
    read_failed_ = !got.ok();
    return {blocks_[0].data, blocks_[0].size};
  }

  // Merges every record and writes the new database. Stops at the first
  // read or write failure.
  CopyResult run(SatelliteTable& table);

 private:
  struct Block {
    std::uint8_t* data;
    std::uint64_t offset;  // of the first byte in the file
    std::size_t size;
    std::uint64_t end() const { return offset + size; }
  };

  // How many bytes of the record at offset lie in the block in hand: those
  // before the edge of a full block, all of them before any other end (the
  // block has room for a record beyond its size).
  std::size_t in_current(std::uint64_t offset) const {
    if (current_->size < copy_block_size) return orb_record_size;
    return static_cast<std::size_t>(std::min<std::uint64_t>(current_->end() - offset, orb_record_size));
  }
  // Copies the first n bytes of the record at offset into the buffer, and
  // back from it.
  void gather(OrbRecord& record, std::uint64_t offset, std::size_t n) const;
  void scatter(const OrbRecord& record, std::uint64_t offset);
  bool write(const Block& block) {
    if (block.size > 0) writer_.write_direct(block.data, block.size);
    return !writer_.failed();
  }

  platform::System& system_;
  platform::Handle database_;
  BlockWriter writer_;  // whole blocks only, straight from where they lie
  AlignedBlocks storage_;
  std::array<Block, 2> blocks_;
  Block* current_ = &blocks_[0];
  Block* next_ = &blocks_[1];
  bool read_failed_ = false;
};

void DatabasePass::gather(OrbRecord& record, std::uint64_t offset, std::size_t n) const {
  const std::size_t here = std::min(n, in_current(offset));
  std::memcpy(record.bytes.data(), current_->data + (offset - current_->offset), here);
  std::memcpy(record.bytes.data() + here, next_->data, n - here);
}

void DatabasePass::scatter(const OrbRecord& record, std::uint64_t offset) {
  const std::size_t here = in_current(offset);
  std::memcpy(current_->data + (offset - current_->offset), record.bytes.data(), here);
  std::memcpy(next_->data, record.bytes.data() + here, orb_record_size - here);
  // A short last record goes out whole.
  const std::uint64_t end = offset + orb_record_size;
  Block& last = here == orb_record_size ? *current_ : *next_;
  last.size = static_cast<std::size_t>(std::max(last.end(), end) - last.offset);
}

CopyResult DatabasePass::run(SatelliteTable& table) {
  if (read_failed_) return CopyResult::read_failed;
  if (current_->size < orb_header_size) {
    // The file ends within the header.
    std::fill(current_->data + current_->size, current_->data + orb_header_size, std::uint8_t{0});
    current_->size = orb_header_size;
    return write(*current_) && writer_.finish() == 0 ? CopyResult::complete : CopyResult::write_failed;
  }

  MergeLookup lookup(table);
  OrbRecord record;
  std::uint64_t offset = orb_header_size;  // of the next record
  for (;;) {
    // The records wholly in the block, merged where they lie; a record that
    // matches nothing costs no copy at all.
    if (offset + orb_record_size <= current_->end()) {
      std::uint8_t* bytes = current_->data + (offset - current_->offset);
      const auto whole = static_cast<std::size_t>((current_->end() - offset) / orb_record_size);
      std::uint8_t* const end = bytes + whole * orb_record_size;
      for (bytes = lookup.first_not_passed_over(bytes, end); bytes != end;
           bytes = lookup.first_not_passed_over(bytes + orb_record_size, end)) {
        if (lookup.leaves_unchanged(table, bytes)) continue;
        std::memcpy(record.bytes.data(), bytes, orb_record_size);
        merge_record(system_, table, lookup, record);
        std::memcpy(bytes, record.bytes.data(), orb_record_size);
      }
      offset += whole * orb_record_size;
      // The buffer holds the last record, as if every record had passed through it.
      std::memcpy(record.bytes.data(), end - orb_record_size, orb_record_size);
    }

    next_->offset = current_->end();
    next_->size = 0;
    if (current_->size == copy_block_size) {
      // The file may go on.
      platform::Transfer got = fill_block(system_, database_, next_->data, copy_block_size);
      next_->size = got.count;
      if (!got.ok()) return CopyResult::read_failed;
      const std::uint64_t begun = current_->end() - offset;  // bytes of a record before the edge
      if (begun > 0 && begun + next_->size >= orb_record_size) {
        gather(record, offset, orb_record_size);
        if (!lookup.leaves_unchanged(table, record.bytes.data())) {
          merge_record(system_, table, lookup, record);
          scatter(record, offset);
        }
        offset += orb_record_size;
      }
      if (offset >= current_->end()) {
        if (!write(*current_)) return CopyResult::write_failed;
        std::swap(current_, next_);
        continue;
      }
    }
    break;
  }

  // What is left: fewer bytes than a record, from offset to the end of the file.
  const auto rest = static_cast<std::size_t>(next_->end() - offset);
  if (rest >= orb_shortest_partial_record) {
    gather(record, offset, rest);
    merge_record(system_, table, lookup, record);
    scatter(record, offset);
  } else {
    current_->size = static_cast<std::size_t>(offset - current_->offset);
    next_->size = 0;
  }
  if (!write(*current_) || !write(*next_)) return CopyResult::write_failed;
  return writer_.finish() == 0 ? CopyResult::complete : CopyResult::write_failed;
}

}  // namespace

UpdateResult update_orb_database(platform::System& system, SatelliteTable& table, const std::string& database_path,
                                 const std::string& satellite_path) {
  // Creating IT.$$$ truncates it and replacing deletes IT.BAK: neither may
  // take an input with it.
  if (auto alias = find_alias(system, satellite_path, database_path)) {
    system.print("\n'" + alias->first + "' and '" + alias->second + "' are the same file\n");
    return UpdateResult::fatal;
  }

  // The work file is held open, and with it the lock that keeps other runs
  // out of this directory, until the replacement is over.
  platform::Opened work = system.create_work_file(temporary_name);
  if (work.status.error == platform::Error::in_use) {
    system.print(std::string("\n'") + temporary_name + "' is in use by another run\n");
    return UpdateResult::fatal;
  }
  if (!work.ok()) {
    system.print(std::string("\n'") + temporary_name + "' cannot be created\n");
    return UpdateResult::fatal;
  }
  platform::OwnedFile temporary(system, work.handle);
  platform::Opened opened = system.open_read(database_path);
  if (!opened.ok()) {
    system.print("\n'" + database_path + "' file not found\n");
    return UpdateResult::database_not_found;
  }
  platform::OwnedFile database(system, opened.handle);

  DatabasePass pass(system, database.get(), temporary.get());
  CopyResult copy = CopyResult::complete;
  bool signature_valid = check_orb_signature(system, pass.read_first(), database_path);
  if (signature_valid) copy = pass.run(table);
  if (signature_valid && copy == CopyResult::complete) {
    // Where the system allows it, the new database keeps the old one's
    // permission bits, owner and group; where it does not, the run goes on.
    // Given before the flush, they reach stable storage with the data.
    platform::ignore(system.copy_attributes(database_path, temporary.get()));
    // Only a complete copy that is on stable storage may take the database's name.
    if (!system.flush(temporary.get()).ok()) copy = CopyResult::write_failed;
  }
  // On the way out, both files close as their owners go.
  if (!signature_valid) return UpdateResult::fatal;
  if (copy == CopyResult::read_failed) {
    system.print("\nCannot read '" + database_path + "': it is left unchanged\n");
    return UpdateResult::fatal;
  }
  if (copy == CopyResult::write_failed) {
    system.print(std::string("\nCannot write '") + temporary_name + "': '" + database_path + "' is left unchanged\n");
    return UpdateResult::fatal;
  }

  // The old database stays open through the replacement where the system
  // allows it. On FAT its clusters are freed when its last reference goes:
  // held until the new database is on the disk under its name, they are never
  // freed while the entry on the disk still points to them.
  if (!system.replaces_open_files()) platform::ignore(database.close());
  Replacement replaced = replace_database(system, database_path, temporary.get());
  // Closing ends the lock. Everything was flushed, but a close may still
  // report a write that failed late (network filesystems do): the new
  // database it named is then not known to be whole on the disk.
  const bool closed = temporary.close().ok();
  platform::ignore(database.close());
  if (replaced == Replacement::done && !closed) replaced = Replacement::not_durable;
  switch (replaced) {
    case Replacement::done:
      return UpdateResult::replaced;
    case Replacement::not_durable:
      system.print("\n'" + database_path + "' replaced, but the change may not survive a power loss\n");
      return UpdateResult::replaced_not_durable;
    case Replacement::not_done:
      break;
  }
  system.print("\n'" + database_path + "' not replaced: the new data base is left in '" + temporary_name + "'\n");
  return UpdateResult::not_replaced;
}

}  // namespace kepsync
