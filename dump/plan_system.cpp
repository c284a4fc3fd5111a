/*
 * Runs the program against a file system held in memory to learn what it would do to the files,
 * while the real system is only opened for reading, read and closed. simulate_run builds the names
 * as empty files in memory and notes for each file node where its bytes come from. PlanSystem then
 * stands between the run and both systems: names and handles are handled in memory, reads fetch
 * the real bytes, and written bytes are cut into records or compared with the old ones and then
 * dropped. Both sides share the map of contents, keyed by node index, so a renamed or linked file
 * keeps its bytes. The names must be looked at before the run and again after it, since the
 * difference is the answer.
 */
#include "dump/plan_system.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "driver/driver.h"
#include "messages/catalogue.h"
#include "orbit_db/orb_record.h"
#include "platform/bit_cast.h"
#include "platform/file_path.h"
#include "platform/memory_system.h"
#include "replacement/replacement.h"
#include "satellite/satel_record.h"
#include "satellite/satellite_table.h"

namespace kepsync::dump {

namespace {

using platform::FileIdentity;
using platform::Handle;
using platform::MemorySystem;
using platform::no_handle;
using platform::Status;

using platform::directory_part;

// The bytes a file held before the run, and what the run did to them.
struct Content {
  // The role decides what a read does besides passing bytes on: satellite bytes can be marked,
  // database bytes are marked or cut into records, and the others go through as they are.
  enum class Role : std::uint8_t { other, satellites, database };
  std::string source;                  // the file on the real system; empty: none
  // Not owned: it points into the request, which has to outlive the run. A read looks here before
  // it looks at the real file.
  const FileBytes* held = nullptr;     // or bytes the plan holds in its place
  std::optional<std::uint64_t> limit;  // a device: no more of it is read
  std::uint64_t size = 0;              // the bytes it holds
  Role role = Role::other;
  // Truncated by the run and written again, in place: whether the new bytes
  // differ from the old ones, as far as they were written.
  bool rewritten = false;
  bool differs = false;
  // The end of the furthest write, held against size after the run: a file of 500 bytes written
  // again with its first 400 unchanged has no differing byte, yet it has changed.
  std::uint64_t written = 0;
};

// Bytes that come in order, cut into the database's records: each whole
// record once, where it lies or gathered across two calls.
class RecordStream {
 public:
  using Sink = std::function<void(std::size_t record, const std::uint8_t* bytes, std::size_t size)>;

  // Calls must follow each other without gaps, since a record's earlier part is taken to be in
  // pending_ already. Take a header of 10 bytes and records of 100 as an example: bytes 60 to 260
  // complete record 0 with 50 bytes, pass record 1 straight from data, and leave the first 50
  // bytes of record 2 pending.
  void feed(std::uint64_t at, const std::uint8_t* data, std::size_t n, const Sink& sink) {
    const std::uint64_t end = at + n;
    if (end <= orb_header_size) return;
    // Header bytes are stepped over, also when one call holds both the header's end and the first
    // records.
    std::uint64_t from = std::max<std::uint64_t>(at, orb_header_size);
    while (from < end) {
      const std::uint64_t into = (from - orb_header_size) % orb_record_size;
      const auto record = static_cast<std::size_t>((from - orb_header_size) / orb_record_size);
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(orb_record_size - into, end - from));
      const std::uint8_t* bytes = data + (from - at);
      if (into == 0 && take == orb_record_size) {
        // The sink gets a pointer into the caller's buffer, or into pending_ below, that holds
        // only during the call; a sink that keeps the record must copy it.
        sink(record, bytes, orb_record_size);
      } else {
        std::memcpy(pending_.data() + into, bytes, take);
        pending_size_ = static_cast<std::size_t>(into) + take;
        if (pending_size_ == orb_record_size) {
          sink(record, pending_.data(), orb_record_size);
          pending_size_ = 0;
        }
      }
      // Remembered for finish, which has no file position from which to work out the number.
      pending_record_ = record;
      from += take;
    }
  }
  // A record begun and not ended: the file ends within it.
  void finish(const Sink& sink) {
    if (pending_size_ == 0) return;
    // pending_ may still hold the end of an earlier record. The zeros let a sink read a full
    // record's length, while the size passed on tells how many bytes came from the file.
    std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pending_size_), pending_.end(), std::uint8_t{0});
    sink(pending_record_, pending_.data(), pending_size_);
    pending_size_ = 0;
  }

 private:
  std::array<std::uint8_t, orb_record_size> pending_{};
  std::size_t pending_size_ = 0;
  std::size_t pending_record_ = 0;
};

// Writes the first width bytes of value, little-endian, where they meet the
// bytes at [at, at + n) of a file: the field lies at field of it.
void patch(std::uint64_t at, std::uint8_t* data, std::size_t n, std::uint64_t field, std::size_t width,
           std::uint64_t value) {
  // Each byte is tested by itself, so a field cut by the end of one read is completed by the next.
  // A field at 10 of width 4 and a buffer from 12 on: bytes 2 and 3 of the value go to data[0] and
  // data[1]. The width must not exceed 8, the bytes of the value.
  for (std::size_t i = 0; i < width; ++i) {
    if (field + i >= at && field + i < at + n) data[field + i - at] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void mark_satellites(std::uint64_t at, std::uint8_t* data, std::size_t n) {
  // Starts at the record that holds the first byte, even if the buffer begins in its middle; patch
  // leaves out the part that lies before it.
  for (std::uint64_t slot = at / satel_record_size; slot * satel_record_size < at + n; ++slot) {
    const std::uint64_t record = slot * satel_record_size;
    patch(at, data, n, record + satellite_mark, mark_size, slot);
    patch(at, data, n, record + satel::epoch_year, satel_field_width(satel::epoch_year), 0);
    // The slot number is stored as a double, so its bit pattern is handed to patch as an integer.
    // Every slot thus gets an epoch day of its own, rising with the slot, under the same epoch
    // year.
    patch(at, data, n, record + satel::epoch_day, satel_field_width(satel::epoch_day),
          kepsync::bit_cast<std::uint64_t>(static_cast<double>(slot)));
  }
}

void mark_records(std::uint64_t at, std::uint8_t* data, std::size_t n) {
  if (at + n <= orb_header_size) return;
  // Without the test, a buffer that starts inside the header would make the unsigned subtraction
  // wrap to a huge record number.
  const std::uint64_t first = at < orb_header_size ? 0 : (at - orb_header_size) / orb_record_size;
  for (std::uint64_t r = first; orb_header_size + r * orb_record_size < at + n; ++r) {
    // A record the run copies unchanged still carries this value when it is written, and write
    // uses that to pass over it.
    patch(at, data, n, orb_header_size + r * orb_record_size + record_mark, mark_size, unmarked);
  }
}

// The in-memory system for the names, with the facts of the real one that
// it cannot know (directories that may not be written, names that cannot be
// removed), and the real files' bytes.
class PlanSystem final : public platform::System {
 public:
  // Keeps references only, so all six arguments must outlive the object. The result is filled
  // while the run reads and writes.
  PlanSystem(MemorySystem& memory, platform::System& source, const PlanInput& input,
             std::map<std::uint64_t, Content>& contents, const RunRequest& request, SimulatedRun& result)
      : memory_(memory), source_(source), input_(input), contents_(contents), request_(request), result_(result) {}
  PlanSystem(const PlanSystem&) = delete;
  PlanSystem& operator=(const PlanSystem&) = delete;
  // Closes the real files of handles that the run left open.
  ~PlanSystem() override {
    for (auto& [handle, open] : open_) close_source(open);
  }

  platform::Opened open_read(const std::string& path) override {
    // Tested with the name as the run gives it, before a symbolic link is followed.
    if (input_.unopenable.contains(path)) return {};
    platform::Opened opened = memory_.open_read(target(path));
    if (!opened.ok()) return opened;
    // A file is opened twice: in memory for the handle the run gets and for the node, and on the
    // real system for the bytes.
    Open open;
    open.node = memory_.identify_open(opened.handle).index;
    Content* content = content_of(open.node);
    // A file held by the plan or without a source needs no real file, and one the run has written
    // again no longer has its old bytes.
    if (content && !content->source.empty() && !content->rewritten) {
      platform::Opened real = source_.open_read(content->source);
      if (!real.ok()) {
        // The run must see the real failure, and the memory handle it will not receive has to be
        // closed here.
        platform::ignore(memory_.close(opened.handle));
        return real;
      }
      open.source = real.handle;
    }
    open_[opened.handle] = open;
    return opened;
  }
  platform::Opened create_work_file(const std::string& path) override {
    const bool exists = memory_.file(path).has_value();
    // A name held by no regular file is removed first.
    const bool removes = exists && special(path);
    // A new name needs a writable directory, but an existing ordinary file can be truncated
    // without one. A special entry has to be taken out of its directory first, so there the
    // directory must be writable and not append-only.
    if ((!exists && !writable(path)) || undeletable(path) || (removes && (!writable(path) || append_only(path)))) {
      return {};
    }
    // Taken before the call, because afterwards the name exists either way. An equal index means
    // the old file was truncated in place; another index means a new file.
    const FileIdentity before = memory_.identify_entry(path);
    platform::Opened opened = memory_.create_work_file(path);
    if (!opened.ok()) return opened;
    Open open;
    open.node = memory_.identify_open(opened.handle).index;
    open.writable = true;
    open.work_file = true;
    work_node_ = open.node;
    Content* content = content_of(open.node);
    if (content && before.exists && before.index == open.node) {
      // The same file, truncated: its old bytes are read along the new ones.
      content->rewritten = true;
      content->written = 0;
      content->differs = false;
      // An old file without bytes leaves compare unset, and the first byte written then counts as
      // a difference. If the old bytes cannot be opened, the file is taken as changed.
      if (!content->source.empty() && content->size > 0) {
        platform::Opened old = source_.open_read(content->source);
        if (old.ok()) {
          open.compare = old.handle;
        } else {
          content->differs = true;
        }
      }
    }
    open_[opened.handle] = open;
    return opened;
  }
  // The handle is not marked as the work file, so what is written through it does not enter
  // new_records.
  platform::Opened create_new(const std::string& path) override {
    if (!writable(path)) return {};
    platform::Opened opened = memory_.create_new(path);
    if (!opened.ok()) return opened;
    Open open;
    open.node = memory_.identify_open(opened.handle).index;
    open.writable = true;
    open_[opened.handle] = open;
    return opened;
  }
  platform::Transfer read(Handle file, std::uint8_t* data, std::size_t n) override {
    auto it = open_.find(file);
    if (it == open_.end()) return {0, Status::failed()};
    Open& open = it->second;
    Content* content = content_of(open.node);
    // A file the run made, or wrote again, holds nothing the plan kept: the
    // run reads none of them.
    if (!content || content->rewritten) return {0, Status{}};
    std::size_t want = n;
    // The inner minimum keeps the subtraction from wrapping once the position is past the limit.
    // With a limit of 1000 and a position of 900, a request for 512 bytes becomes 100; at 1200 it
    // becomes 0.
    if (content->limit)
      want = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, *content->limit - std::min(*content->limit, open.position)));
    // No bytes with a good status is how a read reports the end of the file, and it stays so if
    // neither branch below applies.
    platform::Transfer got{0, Status{}};
    if (content->held) {
      const FileBytes& held = *content->held;
      const std::uint64_t left = open.position < held.size() ? held.size() - open.position : 0;
      got.count = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
      if (got.count > 0) std::memcpy(data, held.data() + open.position, got.count);
    } else if (open.source != no_handle && want > 0) {
      got = source_.read(open.source, data, want);
    }
    if (got.count > 0) {
      // Marks are written into the caller's buffer after the transfer, so the run sees them and
      // the real file keeps its bytes. The position must still be that of the first byte read, so
      // it moves on only after this. Bytes the plan holds itself are not marked.
      if (content->role == Content::Role::satellites && request_.marked && !content->held) {
        mark_satellites(open.position, data, got.count);
      } else if (content->role == Content::Role::database) {
        if (request_.marked) {
          mark_records(open.position, data, got.count);
        } else {
          open.records.feed(open.position, data, got.count, keep(result_.old_records));
        }
      }
    }
    open.position += got.count;
    return got;
  }
  // The bytes are not passed on to the in-memory file, which is why the sizes are tracked here. A
  // write through a writable handle is reported as complete, so a full disk does not show up in a
  // plan.
  platform::Transfer write(Handle file, const std::uint8_t* data, std::size_t n) override {
    auto it = open_.find(file);
    if (it == open_.end() || !it->second.writable) return {0, Status::failed()};
    Open& open = it->second;
    if (open.work_file) {
      if (request_.marked) {
        open.records.feed(open.position, data, n, [&](std::size_t record, const std::uint8_t* bytes, std::size_t) {
          // A record still carrying this value came through the run untouched; only records that
          // were refreshed or filled are kept.
          if (load_u32(bytes + record_mark) == unmarked) return;
          // Bounds what a marked run can hold in memory: beyond it, further records are dropped
          // and the flag tells that the map is not complete.
          if (result_.new_records.size() > static_cast<std::size_t>(satellite_table_slots)) {
            result_.too_many_marked = true;
            return;
          }
          result_.new_records[record] = FileBytes(bytes, bytes + orb_record_size);
        });
      } else {
        open.records.feed(open.position, data, n, keep(result_.new_records));
      }
      // The maximum is kept outside the handle, so the size is known after the handle has been
      // closed and the file renamed.
      work_written_ = std::max(work_written_, open.position + n);
    }
    Content* content = content_of(open.node);
    if (content && content->rewritten) {
      compare(open, *content, data, n);
      content->written = std::max(content->written, open.position + n);
    }
    open.position += n;
    return {n, Status{}};
  }
  Status flush(Handle file) override { return memory_.flush(file); }
  Status flush_after_rename(Handle file) override { return memory_.flush_after_rename(file); }
  void begin_flush(Handle file) override { memory_.begin_flush(file); }
  Status close(Handle file) override {
    auto it = open_.find(file);
    if (it != open_.end()) {
      if (!request_.marked && content_of(it->second.node) &&
          content_of(it->second.node)->role == Content::Role::database) {
        // A database that ends within a record has that last part still pending. It must be
        // delivered before the entry is erased, as the stream is part of it.
        it->second.records.finish(keep(result_.old_records));
      }
      close_source(it->second);
      open_.erase(it);
    }
    // The memory handle is closed in every case, also if no entry is kept for it here.
    return memory_.close(file);
  }
  Status remove(const std::string& path) override {
    // The facts of the real system come first; the name changes in memory only if they allow it.
    if (!removable(path)) return Status::failed();
    return memory_.remove(path);
  }
  Status rename_replace(const std::string& from, const std::string& to) override {
    // Both ends count: the old name must be able to leave its directory, and the new name must be
    // free or open to replacement.
    if (!removable(from) || !replaceable(to)) return Status::failed();
    return memory_.rename_replace(from, to);
  }
  Status rename_open_file(Handle file, const std::string& from, const std::string& to) override {
    if (!removable(from) || !replaceable(to)) return Status::failed();
    return memory_.rename_open_file(file, from, to);
  }
  Status link(const std::string& existing, const std::string& new_name) override {
    // Creating a name asks only for a writable directory; an append-only one accepts it.
    if (!writable(new_name)) return Status::failed();
    // Linux links no immutable or append-only file, and with protected hard
    // links no file of another user: the run then copies.
    if (input_.unlinkable.contains(target(existing))) return Status::failed(platform::Error::unsupported);
    Status linked = memory_.link(target(existing), new_name);
    // The new name of another user's file in a sticky directory is not
    // this user's to remove either.
    if (linked.ok() && input_.foreign_files.contains(target(existing)) &&
        input_.sticky_directories.contains(directory_part(new_name))) {
      // From here on undeletable answers true for this name, so a later attempt of the run to
      // remove, rename or replace it fails.
      stuck_.insert(new_name);
    }
    return linked;
  }
  Status copy_attributes(const std::string& from, Handle to) override {
    return memory_.copy_attributes(target(from), to);
  }
  Status flush_directory_of(const std::string& path) override { return memory_.flush_directory_of(path); }
  // Follows the symbolic link to the database file, whereas identify_entry describes the link
  // itself.
  FileIdentity identify(const std::string& path) override { return memory_.identify(target(path)); }
  FileIdentity identify_open(Handle file) override { return memory_.identify_open(file); }
  FileIdentity identify_entry(const std::string& path) override {
    if (!is_link(path)) return memory_.identify_entry(path);
    // The symbolic link itself: an entry of its own, no file of the run.
    FileIdentity id;
    id.exists = true;
    id.device = 0;
    id.index = ~std::uint64_t{0};
    id.links = 1;
    id.resolved = "/" + path;
    return id;
  }
  platform::ResolvedPath final_path(const std::string& path) override {
    // Where the real system could not resolve the database path, the run gets its own spelling
    // back along with a failure.
    if (input_.database_unresolved && path == input_.database_path) return {path, Status::failed()};
    return {target(path), Status{}};
  }
  // As the real system found it, spellings the in-memory one cannot hold
  // (bind mounts, views, chains of links) included.
  bool names_entry(const std::string& path, const std::string& name) override {
    return input_.named_entries.contains({path, name});
  }
  bool work_file_in_use(const std::string& path) override { return memory_.work_file_in_use(path); }
  platform::FileSystemFacts file_system_facts(const std::string& path) override {
    return memory_.file_system_facts(path);
  }
  void* obtain_memory(std::size_t bytes) override { return memory_.obtain_memory(bytes); }
  platform::LocalTime local_time() override { return memory_.local_time(); }
  void print(std::string_view text) override { memory_.print(text); }
  void print_error(std::string_view text) override { memory_.print_error(text); }
  std::string error_text(const Status& status) override { return memory_.error_text(status); }
  platform::Condition condition(const Status& status) override { return memory_.condition(status); }

  // The bytes written to the run's IT.$$$, wherever its name went.
  std::uint64_t work_written() const { return work_written_; }
  std::optional<std::uint64_t> work_node() const { return work_node_; }

 private:
  // One for each handle, so two handles on one file have their own positions and record streams;
  // what they share is the Content found through the node.
  struct Open {
    std::uint64_t node = 0;
    std::uint64_t position = 0;
    Handle source = no_handle;   // the real file, read for this handle
    Handle compare = no_handle;  // the old bytes of a file written again in place
    bool writable = false;
    bool work_file = false;
    RecordStream records;
  };

  // Null for a node that simulate_run did not register, such as a file the run created. The
  // pointer stays valid, as map elements do not move and none are added or erased during the run.
  Content* content_of(std::uint64_t node) {
    auto it = contents_.find(node);
    return it == contents_.end() ? nullptr : &it->second;
  }
  void close_source(Open& open) {
    if (open.source != no_handle) platform::ignore(source_.close(open.source));
    if (open.compare != no_handle) platform::ignore(source_.close(open.compare));
    // Reset so that a second call closes nothing twice.
    open.source = open.compare = no_handle;
  }
  // Reads as many old bytes as were written, and compares.
  void compare(Open& open, Content& content, const std::uint8_t* data, std::size_t n) {
    // Once a difference is found it stays, and the old file is read no further. Without old bytes,
    // any byte written is a difference, while an empty write is none.
    if (content.differs || open.compare == no_handle) {
      content.differs = content.differs || n > 0;
      return;
    }
    std::array<std::uint8_t, 1 << 16> old{};
    for (std::size_t done = 0; done < n && !content.differs;) {
      const std::size_t want = std::min(old.size(), n - done);
      platform::Transfer got = source_.read(open.compare, old.data(), want);
      // The end of the old file and a failed read both count as a difference, which also ends the
      // loop. A short read compares just what arrived: 100000 bytes take at least two reads, of at
      // most 65536 and then the rest.
      if (!got.ok() || got.count == 0 || std::memcmp(old.data(), data + done, got.count) != 0) content.differs = true;
      done += got.count;
    }
  }
  RecordStream::Sink keep(std::map<std::size_t, FileBytes>& records) {
    // The callable holds the object and the map by reference and is meant to be used at once, not
    // stored.
    return [this, &records](std::size_t record, const std::uint8_t* bytes, std::size_t) {
      // The binary search needs the request's list of kept records in ascending order.
      if (!std::binary_search(request_.kept.begin(), request_.kept.end(), record)) return;
      // The first copy of a record wins, so reading the same file again does not replace it. The
      // full length can be copied even for a record cut short, since finish pads it with zeros.
      records.try_emplace(record, FileBytes(bytes, bytes + orb_record_size));
    };
  }
  static std::uint32_t load_u32(const std::uint8_t* bytes) {
    // Least significant byte first, as patch writes it, whatever the byte order of the machine.
    // The casts come before the shifts so that a high top byte does not land in the sign bit of an
    // int.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  bool is_link(const std::string& path) const {
    // An empty target means that the database path is not a symbolic link, and target then returns
    // names as they are.
    return !input_.database_target.empty() && path == input_.database_path;
  }
  std::string target(const std::string& path) const { return is_link(path) ? input_.database_target : path; }
  // The question is about the directory that holds the name, not about the file.
  bool writable(const std::string& path) const { return !input_.unwritable_directories.contains(directory_part(path)); }
  bool undeletable(const std::string& path) const { return input_.undeletable.contains(path) || stuck_.contains(path); }
  bool append_only(const std::string& path) const {
    return input_.append_only_directories.contains(directory_part(path));
  }
  bool special(const std::string& path) const {
    return std::any_of(input_.entries.begin(), input_.entries.end(),
                       [&](const PlanEntry& entry) { return entry.special && entry.path == path; });
  }
  // Whether the entry can be taken out of its directory (removed, or
  // renamed away), and whether one can take its name.
  bool removable(const std::string& path) const { return writable(path) && !undeletable(path) && !append_only(path); }
  bool replaceable(const std::string& path) {
    // An append-only directory takes a new name but does not give up an existing one, so there the
    // answer depends on whether the name is in use at that moment.
    return writable(path) && !undeletable(path) && !(append_only(path) && memory_.identify_entry(path).exists);
  }

  MemorySystem& memory_;
  platform::System& source_;
  const PlanInput& input_;
  std::map<std::uint64_t, Content>& contents_;
  const RunRequest& request_;
  SimulatedRun& result_;
  // Keyed by the handles that memory_ gave out, which are the ones the run holds.
  std::map<Handle, Open> open_;
  std::set<std::string> stuck_;  // names this run made that it cannot remove
  std::uint64_t work_written_ = 0;
  std::optional<std::uint64_t> work_node_;
};

struct NameState {
  bool exists = false;
  std::uint64_t index = 0;
};

NameState state_of(MemorySystem& memory, const std::string& path) {
  FileIdentity id = memory.identify(path);
  // The index is kept along with existence because a name can exist before and after the run and
  // yet stand for another file.
  return {id.exists && memory.file(path).has_value(), id.index};
}

std::vector<std::string> touched_names(const PlanInput& input) {
  // The database may itself bear one of the three fixed names. Sorting puts equal names side by
  // side, which unique needs in order to drop the second.
  std::vector<std::string> names = {temporary_name, backup_name, backup_temporary_name, database_file(input)};
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The output after the opening lines and the date and time line that a run
// of two arguments prints, which end in as many line feeds as their formats hold.
std::string after_date_line(const std::string& output) {
  // Counted from the message formats at compile time, so a change to their wording or line feeds
  // is followed here.
  constexpr std::size_t opening_line_feeds = messages::line_feeds(messages::identification.format()) +
                                             messages::line_feeds(messages::description.format()) +
                                             messages::line_feeds(messages::date_and_time.format());
  std::size_t at = 0;
  for (std::size_t line = 0; line < opening_line_feeds && at != std::string::npos; ++line) {
    at = output.find('\n', at);
    // Steps past the line feed so that the next search finds the following one. The test matters:
    // adding 1 to npos would wrap to 0 and start again at the beginning.
    if (at != std::string::npos) ++at;
  }
  // An output with fewer line feeds than the opening has yields an empty text.
  return at == std::string::npos ? std::string() : output.substr(at);
}

}  // namespace

std::string database_file(const PlanInput& input) {
  return input.database_target.empty() ? input.database_path : input.database_target;
}

// The order is fixed: directories, then files and their links, then the lock, then the state of
// the names, the run, and the state again.
SimulatedRun simulate_run(platform::System& source, const PlanInput& input, const RunRequest& request) {
  MemorySystem memory;
  memory.set_hard_links(input.hard_links);
  const std::string database_at = database_file(input);
  // The directory of the database is then set up as a drive, so the loop below leaves it out when
  // adding directories.
  if (input.database_on_other_drive) memory.add_drive(directory_part(database_at));
  std::set<std::string> directories;
  for (const PlanEntry& entry : input.entries) {
    // Each directory is added once, as insert reports whether the name is new. A name without a
    // directory part needs none.
    std::string directory = directory_part(entry.path == input.database_path ? database_at : entry.path);
    if (!directory.empty() && !(input.database_on_other_drive && directory == directory_part(database_at)) &&
        directories.insert(directory).second) {
      memory.add_directory(directory);
    }
  }
  // Each file as an empty one in memory, its bytes on the real system.
  std::map<std::uint64_t, Content> contents;
  // Entries with the same number, if it is not negative, are names of one file; this keeps the
  // name under which it was first added.
  std::map<int, std::string> first_name;
  int extra = 0;
  for (const PlanEntry& entry : input.entries) {
    if (entry.directory) {
      memory.add_directory(entry.path);
      continue;
    }
    // A database behind a symbolic link is held under the name of its file.
    const std::string path = entry.path == input.database_path ? database_at : entry.path;
    Content content;
    content.role = entry.path == input.satellite_path  ? Content::Role::satellites
                   : entry.path == input.database_path ? Content::Role::database
                                                       : Content::Role::other;
    if (entry.unread && entry.path == input.satellite_path) {
      if (!request.stand_in) continue;
      memory.add_file(path, {});
      content.held = &*request.stand_in;
      content.size = request.stand_in->size();
      contents[memory.identify(path).index] = content;
      continue;
    }
    if (!entry.readable) continue;
    auto known = first_name.find(entry.file);
    if (entry.file >= 0 && known != first_name.end()) {
      // The further name shares the node, and with it the role and source set by the first entry.
      // An entry repeating the same path is not linked to itself.
      if (known->second != path) platform::ignore(memory.link(known->second, path));
      continue;
    }
    memory.add_file(path, {});
    // A special entry keeps an empty source, so opening it does not open anything on the real
    // system.
    if (!entry.special) content.source = entry.path;
    content.size = entry.size;
    content.limit = entry.limit;
    // The index is the one PlanSystem gets from an open handle, and that is how a read finds its
    // bytes.
    contents[memory.identify(path).index] = content;
    if (entry.file >= 0) first_name[entry.file] = path;
    for (std::uint64_t i = 0; i < entry.other_links; ++i) {
      platform::ignore(memory.link(path, "\x01other name " + std::to_string(extra++)));
    }
  }
  if (input.temporary_locked) memory.hold_lock(temporary_name);

  SimulatedRun result;
  std::map<std::string, NameState> before;
  // Taken when all names, links and the lock are in place and before the run can change any of
  // them.
  for (const std::string& name : touched_names(input)) before[name] = state_of(memory, name);
  std::uint64_t written = 0;
  {
    // The inner scope ends the system before the results are worked out, which closes real files
    // left open; the written size has to be fetched inside it.
    PlanSystem system(memory, source, input, contents, request, result);
    result.status = exit_status(run_kepsync(system, {"kepsync", input.satellite_path, input.database_path}));
    written = system.work_written();
  }
  result.output = after_date_line(memory.output());
  for (const auto& [name, was] : before) {
    const NameState now = state_of(memory, name);
    auto content = contents.find(now.index);
    // Truncating a file and writing the same bytes again is no change: 500 old bytes and 500 equal
    // new ones leave it out, but 400 equal ones do not.
    const bool changed = content != contents.end() && content->second.rewritten &&
                         (content->second.differs || content->second.written != content->second.size);
    if (was.exists && !now.exists) result.deleted.push_back(name);
    if (!was.exists && now.exists) result.created.push_back(name);
    // The same name counts as replaced if it now stands for another file, or for the same file
    // with other bytes.
    if (was.exists && now.exists && (was.index != now.index || changed)) result.replaced.push_back(name);
  }

  // Both conditions are needed: the run must have announced the update, and the header must be
  // complete, or the subtraction below would wrap.
  if (result.output.find(messages::updating(input.database_path)) != std::string::npos && written >= orb_header_size) {
    result.new_database = true;
    const std::uint64_t rest = (written - orb_header_size) % orb_record_size;
    // A last record cut short counts if enough of it was written. With a header of 10, records of
    // 100 and a shortest part of 40 as an example, 260 bytes hold two records and 50 bytes more,
    // counted as 3; 240 bytes leave 30, and the count is 2.
    result.records = static_cast<std::size_t>((written - orb_header_size) / orb_record_size) +
                     (rest >= orb_shortest_partial_record ? 1U : 0U);
  }
  return result;
}

}  // namespace kepsync::dump
