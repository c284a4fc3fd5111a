/*
 * Keeps a file system in memory and plays the System's calls on it, with faults and a power loss
 * set for chosen call numbers. Names map to shared nodes: entries_ with each node's data is the
 * live view, stable_entries_ with each node's stable bytes is what a power loss leaves, and flush
 * and flush_directory_of carry the first into the second. A counted method builds a Call, which
 * numbers it, picks its fault and, when it ends, may take the power-loss image. Open handles hold
 * their node, so a file outlives its last name.
 */
#include "platform/memory_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_path.h"

namespace kepsync::platform {

// Counts one file-system call for its whole duration: the fault chosen for
// it is known at the start, and the power-loss image is taken at the end.
class MemorySystem::Call {
 public:
  Call(MemorySystem& system, const std::string& what) : system_(system), fault_(system.begin_call(what)) {}
  // Runs on every return path, after the result is built, so the image holds whatever the call
  // changed, also when it was refused.
  ~Call() { system_.end_call(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool fails() const { return fault_ == Fault::error; }
  bool is(Fault fault) const { return fault_ == fault; }
  // The failure of the call, with the system code that the fault was given.
  Status failure() const { return Status::failed(Error::other, system_.fault_code_); }

 private:
  MemorySystem& system_;
  // Empty when no fault is set for the call; it then compares unequal to every Fault, so fails()
  // and is() are both false.
  std::optional<Fault> fault_;
};

MemorySystem::MemorySystem() = default;

// The action for this number runs before the fault is looked up, so an action can still set a
// fault for the very call that is starting.
std::optional<MemorySystem::Fault> MemorySystem::begin_call(const std::string& what) {
  ++calls_;
  // Cleared for each call: a failure that no fault caused, such as a read through an unknown
  // handle, would otherwise carry the code of an earlier call.
  fault_code_ = 0;
  auto action = actions_.find(calls_);
  if (action != actions_.end()) action->second(*this);
  trace_.push_back(std::to_string(calls_) + " " + what);
  auto it = faults_.find(calls_);
  if (it == faults_.end()) return std::nullopt;
  fault_code_ = it->second.code;
  return it->second.fault;
}

void MemorySystem::end_call() {
  if (calls_ == power_loss_call_) power_loss_image_ = stable_files();
}

// n is the number that the trace prints, since begin_call counts before it looks up the fault. A
// second fault for the same n replaces the first.
void MemorySystem::fail_call(int n, Fault fault, std::int64_t code) { faults_[n] = {fault, code}; }

// Works on the text alone, without looking at entries: "/a/./b/../c" becomes "a/c". The leading
// slash goes, so absolute and relative names share one root, which is the empty string. A ".."
// with nothing before it to cancel is kept, as in "../x".
std::string MemorySystem::normal(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  // The bound is inclusive: the last part ends at size(), which puts begin at size() + 1 and ends
  // the loop. An empty path passes once, with an empty part that is skipped.
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(begin, end - begin);
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    begin = end + 1;
  }
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// On Windows only the ASCII letters are folded, so "it.bak" equals "IT.BAK" while bytes outside a
// to z must match exactly.
bool MemorySystem::same_name(const std::string& a, const std::string& b) const {
  if (!windows_) return a == b;
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The spelling under which entries_ holds the name. With "IT.BAK" present on Windows, "it.bak"
// gives "IT.BAK", so lookups, insertions and erasures all reach the one entry. A name without an
// entry comes back normalised, ready to be used for a new one.
std::string MemorySystem::key(const std::string& path) const {
  std::string p = normal(path);
  if (!windows_ || entries_.contains(p)) return p;
  for (const auto& entry : entries_) {
    if (same_name(entry.first, p)) return entry.first;
  }
  return p;
}

// Follows links while the whole name is a link; links among its directories are not followed. A
// dangling link gives the name it points to, so callers must look the result up again. Only too
// many links give nullopt.
std::optional<std::string> MemorySystem::resolve(const std::string& path) const {
  // As many links in a row as Linux follows before it gives up (ELOOP).
  constexpr int max_links = 40;
  std::string at = key(path);
  // The name reached after 40 links is still examined, which takes 41 passes; if that is a link as
  // well, the loop runs out.
  for (int followed = 0; followed <= max_links; ++followed) {
    auto it = entries_.find(at);
    if (it == entries_.end() || !it->second->symlink) return at;
    const std::string& target = it->second->target;
    const std::string directory = parent(at);
    // A relative target counts from the directory that holds the link: "d/l" pointing to "../f"
    // gives "d/../f", which key turns into "f".
    at = key(target.rfind('/', 0) == 0 || directory.empty() ? target : directory + "/" + target);
  }
  return std::nullopt;
}

std::string MemorySystem::parent(const std::string& path) { return directory_part(normal(path)); }

// Drives are numbered from 1 in the order they were added, and 0 is the root's file system. With
// the drive "d", "d/IT.BAK" is on 1 and "IT.BAK" on 0, so a rename or link between them ends in
// EXDEV.
int MemorySystem::drive_of(const std::string& path) const {
  std::string p = normal(path);
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    if (p.rfind(drives_[i], 0) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

// The entry itself, with a symbolic link not followed. Methods that move or drop names use it;
// find is for those that want the file behind the name.
std::shared_ptr<MemorySystem::Node> MemorySystem::find_entry(const std::string& path) const {
  auto it = entries_.find(key(path));
  return it == entries_.end() ? nullptr : it->second;
}

// A missing name, a dangling link and a loop of links all give null, so open_read reports each of
// them as not found.
std::shared_ptr<MemorySystem::Node> MemorySystem::find(const std::string& path) const {
  std::optional<std::string> resolved = resolve(path);
  if (!resolved) return nullptr;
  auto it = entries_.find(*resolved);
  return it == entries_.end() ? nullptr : it->second;
}

// The empty parent is the root, which has no entry of its own and always exists. A symbolic link
// to a directory does not count as one.
bool MemorySystem::parent_exists(const std::string& path) const {
  std::string dir = parent(path);
  if (dir.empty()) return true;
  auto node = find_entry(dir);
  return node && node->directory;
}

// Each node gets a fresh index, so a file created later under an old name has another identity,
// while a truncated file or a second link keeps the same one.
std::shared_ptr<MemorySystem::Node> MemorySystem::new_node(bool directory) {
  auto node = std::make_shared<Node>();
  node->index = next_index_++;
  node->directory = directory;
  return node;
}

MemorySystem::OpenFile* MemorySystem::open_file(Handle file) {
  auto it = open_.find(file);
  return it == open_.end() ? nullptr : &it->second;
}

// The lock sits on the node rather than on the name, so it holds under every link to the file
// until close clears it.
Handle MemorySystem::open_handle(const std::shared_ptr<Node>& node, Access access) {
  Handle handle = next_handle_++;
  open_[handle] = OpenFile{node, 0, access.writable, access.holds_lock, access.shares_delete, std::nullopt};
  if (access.holds_lock) node->locked = true;
  return handle;
}

// Handles are matched by node, so one opened under another link of the file blocks as well. except
// is the handle doing the rename, which must not stand in its own way.
bool MemorySystem::held_against_delete(const std::shared_ptr<Node>& node, Handle except) const {
  if (!windows_) return false;
  return std::any_of(open_.begin(), open_.end(), [&](const auto& open) {
    return open.first != except && open.second.node == node && !open.second.shares_delete;
  });
}

// unsized_ is keyed by name, so a mark left behind would pass to the next file that takes the
// name.
void MemorySystem::erase_entry(const std::string& entry) {
  entries_.erase(entry);
  unsized_.erase(entry);
}

// Counts live names only. Open handles do not count, and a symbolic link has a node of its own, so
// it adds nothing to its target.
std::size_t MemorySystem::links(const std::shared_ptr<Node>& node) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second == node; }));
}

// Without hard links, a file with neither a name nor a handle gives up its storage, and a stable
// entry that still names it reads as empty after a power loss. Callers must drop the name or
// handle first, or it still counts as used.
void MemorySystem::release_if_unused(const std::shared_ptr<Node>& node) {
  if (hard_links_ || links(node) > 0) return;
  for (const auto& [handle, open] : open_) {
    if (open.node == node) return;
  }
  node->released = true;
}

// Without hard links a new name starts unsized: should its directory be flushed before the file
// is, a power loss leaves the name with no contents.
void MemorySystem::add_entry(const std::string& path, const std::shared_ptr<Node>& node) {
  const std::string entry = key(path);
  entries_[entry] = node;
  if (!hard_links_) unsized_.insert(entry);
}

// Setting up counts no call and puts the file straight on stable storage. It goes round add_entry,
// so the name carries no unsized mark even without hard links.
void MemorySystem::add_file(const std::string& path, const FileBytes& contents) {
  auto node = new_node(false);
  node->data = contents;
  node->stable = contents;
  entries_[key(path)] = node;
  stable_entries_[key(path)] = node;
}

void MemorySystem::add_directory(const std::string& path) {
  auto node = new_node(true);
  entries_[key(path)] = node;
  stable_entries_[key(path)] = node;
}

void MemorySystem::add_symlink(const std::string& path, const std::string& target) {
  auto node = new_node(false);
  node->symlink = true;
  node->target = target;
  entries_[key(path)] = node;
  stable_entries_[key(path)] = node;
}

void MemorySystem::remove_entry(const std::string& path) {
  // Taken before the erasure: once the entry is gone, key no longer finds its spelling on Windows,
  // and the stable entry could be missed.
  const std::string entry = key(path);
  auto node = find_entry(path);
  erase_entry(entry);
  stable_entries_.erase(entry);
  if (node) release_if_unused(node);
}

void MemorySystem::add_link(const std::string& existing, const std::string& new_name) {
  if (auto node = find_entry(existing)) {
    entries_[key(new_name)] = node;
    stable_entries_[key(new_name)] = node;
  }
}

// The directory entry is needed as well as the prefix, since parent_exists refuses files in a
// directory without one.
void MemorySystem::add_drive(const std::string& prefix) {
  drives_.push_back(normal(prefix));
  add_directory(prefix);
}

// Stands for a lock that no handle here owns. The directory is locked even when no file has the
// name, which is enough to make create_work_file report in_use.
void MemorySystem::hold_lock(const std::string& path) {
  if (auto node = find(path)) node->locked = true;
  hold_directory_lock(parent(path));
}

void MemorySystem::set_mode(const std::string& path, std::uint32_t mode) {
  if (auto node = find(path)) node->mode = mode;
}

std::optional<std::uint32_t> MemorySystem::mode(const std::string& path) const {
  auto node = find(path);
  if (!node) return std::nullopt;
  return node->mode;
}

// An empty file gives empty bytes, which differs from the nullopt of a missing name, a directory
// or a dangling link.
std::optional<FileBytes> MemorySystem::file(const std::string& path) const {
  auto node = find(path);
  if (!node || node->directory) return std::nullopt;
  return node->data;
}

std::optional<std::string> MemorySystem::symlink(const std::string& path) const {
  auto node = find_entry(path);
  if (!node || !node->symlink) return std::nullopt;
  return node->target;
}

FileImage MemorySystem::files() const {
  FileImage image;
  for (const auto& [path, node] : entries_) {
    if (!node->directory && !node->symlink) image[path] = node->data;
  }
  return image;
}

// Names and contents become stable separately. A new file whose directory was flushed but whose
// data was not is present and empty; one flushed only through its handle has no name here; a
// renamed one keeps its old name until the directory is flushed.
FileImage MemorySystem::stable_files() const {
  FileImage image;
  for (const auto& [path, node] : stable_entries_) {
    if (node->directory || node->symlink) continue;
    image[path] = stable_unsized_.contains(path) || node->released ? FileBytes{} : node->stable;
  }
  return image;
}

Opened MemorySystem::open_read(const std::string& path) {
  Call call(*this, "open_read " + path);
  auto node = find(path);
  if (call.fails()) return {no_handle, call.failure()};
  if (!node) return {no_handle, Status::failed(Error::not_found)};
  if (node->directory) return {no_handle, Status::failed(Error::other, EISDIR)};
  // Windows: shared for reading and writing, not deleting.
  return {open_handle(node, {.writable = false, .shares_delete = false, .holds_lock = false}), Status{}};
}

bool MemorySystem::work_file_in_use(const std::string& path) { return locked_directories_.contains(parent(path)); }

Opened MemorySystem::create_work_file(const std::string& path) {
  Call call(*this, "create_work_file " + path);
  if (call.fails()) return {no_handle, call.failure()};
  if (!parent_exists(path)) return {no_handle, Status::failed(Error::not_found)};
  // The directory's lock, before anything at the name is touched.
  const std::string directory = parent(path);
  if (locked_directories_.contains(directory)) return {no_handle, Status::failed(Error::in_use)};
  auto node = find_entry(path);
  if (node && (node->symlink || links(node) > 1)) {
    // A symbolic link, dangling or not, or another file's second name: the
    // name goes, the file it names stays, and a new file takes the name.
    if (held_against_delete(node)) return {};
    // Truncating the node instead would also empty the file under its other name.
    erase_entry(key(path));
    node = nullptr;
  }
  if (node && node->locked) return {no_handle, Status::failed(Error::in_use)};
  if (node && node->directory) return {no_handle, Status::failed(Error::other, EISDIR)};
  if (node) {
    // Only the live bytes go. The stable ones stay until the next flush, so a power loss before it
    // brings the earlier contents back.
    node->data.clear();
  } else {
    node = new_node(false);
    add_entry(path, node);
  }
  // As the real systems make it: its owner's alone.
  node->mode = 0600;
  // Windows: shared for reading only, so that no one else removes or renames
  // the name; the run renames it through the handle.
  Handle handle = open_handle(node, {.writable = true, .shares_delete = false, .holds_lock = true});
  // Kept with the handle because the file may have another name, even in another directory, by the
  // time close has to give the lock up.
  open_[handle].locked_directory = directory;
  locked_directories_.insert(directory);
  return {handle, Status{}};
}

Opened MemorySystem::create_new(const std::string& path) {
  Call call(*this, "create_new " + path);
  if (call.fails()) return {no_handle, call.failure()};
  if (!parent_exists(path)) return {no_handle, Status::failed(Error::not_found)};
  // Any entry of the name, a dangling symbolic link too, makes it fail.
  if (find_entry(path)) return {no_handle, Status::failed(Error::exists)};
  auto node = new_node(false);
  node->mode = 0600;
  add_entry(path, node);
  // Windows: shared for reading only.
  return {open_handle(node, {.writable = true, .shares_delete = false, .holds_lock = false}), Status{}};
}

Transfer MemorySystem::read(Handle file, std::uint8_t* data, std::size_t n) {
  Call call(*this, "read " + std::to_string(n));
  OpenFile* open = open_file(file);
  if (call.fails() || !open) return {0, call.failure()};
  const FileBytes& bytes = open->node->data;
  // The position can lie past the end when the file was cleared, or cut back by a failed flush,
  // while this handle was open; the unsigned subtraction would then wrap round.
  std::size_t left = open->position < bytes.size() ? bytes.size() - open->position : 0;
  // With 100 bytes left, a request for 4096 takes 100, or 50 under short_io; with 1 byte left it
  // takes 1 either way.
  std::size_t take = std::min(n, left);
  // A short read delivers part of what is there, never nothing: 0 would be
  // the end of the file.
  if (call.is(Fault::short_io) && take > 1) take /= 2;
  if (take > 0) std::memcpy(data, bytes.data() + open->position, take);
  open->position += take;
  return {take, Status{}};
}

// Counts no call, so asking for the size shifts no fault to another call.
std::optional<std::uint64_t> MemorySystem::regular_file_size(Handle file) {
  OpenFile* open = open_file(file);
  if (!open) return std::nullopt;
  return open->node->data.size();
}

Transfer MemorySystem::write(Handle file, const std::uint8_t* data, std::size_t n) {
  Call call(*this, "write " + std::to_string(n));
  OpenFile* open = open_file(file);
  if (call.fails() || !open || !open->writable) return {0, call.failure()};
  // A short write of 9 bytes stores 4 and reports a count of 4 together with a failure. Unlike in
  // read, half of a single byte is 0 here, as a failing write may deliver nothing.
  std::size_t take = call.is(Fault::short_io) ? n / 2 : n;
  FileBytes& bytes = open->node->data;
  // Grows the file and never shrinks it, so a write inside it keeps the bytes that follow.
  if (bytes.size() < open->position + take) bytes.resize(open->position + take);
  if (take > 0) std::memcpy(bytes.data() + open->position, data, take);
  open->position += take;
  // Half of it written, as on a disk that became full.
  if (take < n) return {take, call.failure()};
  return {take, Status{}};
}

// Makes the contents stable but not the name: a new or renamed entry survives a power loss only
// after flush_directory_of.
Status MemorySystem::flush(Handle file) {
  Call call(*this, "flush");
  OpenFile* open = open_file(file);
  if (!open) return Status::failed();
  // Because the live bytes fall back too, a second flush succeeds with the old contents, and its
  // success says nothing about the lost data.
  if (call.fails()) {
    // The pages that could not be written are dropped, not kept for another try.
    open->node->data = open->node->stable;
    return call.failure();
  }
  open->node->stable = open->node->data;
  // The file's own metadata goes out with it: on FAT, the size and first
  // cluster in every entry that names it.
  for (const auto& [path, node] : entries_) {
    if (node != open->node) continue;
    unsized_.erase(path);
    auto stable = stable_entries_.find(path);
    // The stable entry may still belong to an older file when a rename has not reached the disk.
    // That entry keeps its mark, since the size just flushed is not its own.
    if (stable != stable_entries_.end() && stable->second == node) stable_unsized_.erase(path);
  }
  return {};
}

// With hard links the rename needs only flush_directory_of, so this just counts the call. Without
// them the new name is unsized and the file must be flushed again; flush builds its own Call, so
// one call is counted either way.
Status MemorySystem::flush_after_rename(Handle file) {
  if (!hard_links_) return flush(file);
  Call call(*this, "flush_after_rename");
  if (call.fails() || !open_file(file)) return call.failure();
  return {};
}

// A close that fails still gives up the handle and its locks, so it cannot be tried again.
Status MemorySystem::close(Handle file) {
  OpenFile* open = open_file(file);
  const bool writable = open && open->writable;
  // Whether the file was open for writing tells a test which closes may lose data.
  Call call(*this, writable ? "close written" : "close read");
  // The copy keeps the node alive past the erasure below, after which open must not be used.
  // release_if_unused comes last so that it no longer finds this handle.
  std::shared_ptr<Node> node = open ? open->node : nullptr;
  if (open && open->holds_lock) node->locked = false;
  if (open && open->locked_directory) locked_directories_.erase(*open->locked_directory);
  bool known = open_.erase(file) > 0;
  // A close that reports a failure reports data that never reached the disk.
  if (node && writable && call.fails()) node->data = node->stable;
  if (node) release_if_unused(node);
  return call.fails() || !known ? call.failure() : Status{};
}

Status MemorySystem::remove(const std::string& path) {
  Call call(*this, "remove " + path);
  // The entry itself: a symbolic link goes, not the file it names.
  auto node = find_entry(path);
  if (call.fails()) return call.failure();
  if (!node) return Status::failed(Error::not_found);
  if (node->directory || held_against_delete(node)) return Status::failed();
  // Only the live name goes: a handle that is still open goes on reading the node, and after a
  // power loss the stable name is back until flush_directory_of has run.
  erase_entry(key(path));
  release_if_unused(node);
  return {};
}

// Changes the live view alone. After moving IT.$$$ onto a.db, a power loss still shows both stable
// names until the directory is flushed, or both directories when the names lie in different ones.
Status MemorySystem::rename_replace(const std::string& from, const std::string& to) {
  Call call(*this, "rename_replace " + from + " " + to);
  // Entries, not the files that symbolic links name: a link at from moves,
  // and one at to is replaced.
  auto node = find_entry(from);
  auto target = find_entry(to);
  if (call.fails() || !node || node->directory || (target && target->directory) || !parent_exists(to))
    return call.failure();
  if (drive_of(from) != drive_of(to)) return Status::failed(Error::other, EXDEV);
  if (target && held_against_delete(target)) return Status::failed();
  return move_entry(key(from), node, to);
}

// from_entry and node must not refer into entries_, since the erasures below destroy what is
// stored there. Callers have checked the drives, the target's directory and the handles on a
// different target.
Status MemorySystem::move_entry(const std::string& from_entry, const std::shared_ptr<Node>& node, const std::string& to,
                                Handle renaming) {
  if (held_against_delete(node, renaming)) return Status::failed();
  auto target = find_entry(to);
  const std::string to_entry = key(to);
  // POSIX: two names of one file stay as they are. Windows renames the
  // entry, also when only the case of its letters changes.
  if (!windows_ && node == target) return {};
  // Both names go before the new one is added. Otherwise, renaming "it.bak" to "IT.BAK" on Windows
  // would have key find the old spelling again and change nothing.
  if (target) erase_entry(to_entry);
  erase_entry(from_entry);
  add_entry(to, node);
  if (target && target != node) release_if_unused(target);
  return {};
}

Status MemorySystem::rename_open_file(Handle file, const std::string& from, const std::string& to) {
  Call call(*this, "rename_open_file " + from + " " + to);
  OpenFile* open = open_file(file);
  if (call.fails() || !open) return call.failure();
  // Here the name from decides what moves; the handle only has to be open.
  if (!windows_) {
    auto node = find_entry(from);
    auto target = find_entry(to);
    if (!node || node->directory || (target && target->directory) || !parent_exists(to)) return Status::failed();
    if (drive_of(from) != drive_of(to)) return Status::failed(Error::other, EXDEV);
    return move_entry(key(from), node, to);
  }
  // Through the handle: the file it holds, under the name from if that still
  // names it, else under any other.
  const std::shared_ptr<Node> node = open->node;
  std::string from_entry = key(from);
  auto named = entries_.find(from_entry);
  if (named == entries_.end() || named->second != node) {
    auto other = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second == node; });
    if (other == entries_.end()) return Status::failed();
    from_entry = other->first;
  }
  auto target = find_entry(to);
  if ((target && target->directory) || !parent_exists(to)) return Status::failed();
  // The drive is that of the name found for the handle, which need not be from.
  if (drive_of(from_entry) != drive_of(to)) return Status::failed(Error::other, EXDEV);
  if (target && target != node && held_against_delete(target)) return Status::failed();
  // The handle is passed as the exception: it was opened without sharing for deletion and would
  // otherwise refuse its own rename.
  return move_entry(from_entry, node, to, file);
}

Status MemorySystem::link(const std::string& existing, const std::string& new_name) {
  Call call(*this, "link " + existing + " " + new_name);
  // Another drive is refused before the filesystem is asked for the link.
  if (call.fails()) return call.failure();
  if (drive_of(existing) != drive_of(new_name)) return Status::failed(Error::other, EXDEV);
  if (call.is(Fault::unsupported) || !hard_links_) return Status::failed(Error::unsupported);
  // As Linux's link(2): a symbolic link at existing is linked itself, not
  // followed; any entry at new_name, a dangling link too, makes it fail.
  auto node = find_entry(existing);
  if (!node || node->directory || !parent_exists(new_name)) return Status::failed(Error::not_found);
  if (find_entry(new_name)) return Status::failed(Error::exists);
  // hard_links_ is true at this point, so the entry needs no unsized mark and is stored directly.
  // Like any new name, it is not stable until its directory is flushed.
  entries_[key(new_name)] = node;
  return {};
}

Status MemorySystem::copy_attributes(const std::string& from, Handle to) {
  Call call(*this, "copy_attributes " + from);
  auto node = find(from);
  OpenFile* open = open_file(to);
  if (call.fails() || !node || !open) return call.failure();
  open->node->mode = node->mode;
  return {};
}

// Replaces the directory's stable entries as a whole, so names removed or renamed away disappear
// along with the arrival of new ones. Entries in its subdirectories stay as they were, and so do
// the stable contents of the files.
Status MemorySystem::flush_directory_of(const std::string& path) {
  Call call(*this, "flush_directory_of " + path);
  if (call.fails()) return call.failure();
  std::string dir = parent(path);
  auto in_dir = [&](const std::string& entry) { return same_name(parent(entry), dir); };
  std::erase_if(stable_entries_, [&](const auto& entry) { return in_dir(entry.first); });
  std::erase_if(stable_unsized_, in_dir);
  for (const auto& [entry, node] : entries_) {
    if (in_dir(entry)) stable_entries_[entry] = node;
  }
  for (const std::string& entry : unsized_) {
    if (in_dir(entry)) stable_unsized_.insert(entry);
  }
  return {};
}

// Device and index together identify the file, so two names with the same pair are one file.
// exists stays false for a failed call, a dangling link or a loop. resolved gets a slash in front
// because keys have none.
FileIdentity MemorySystem::identify(const std::string& path) {
  Call call(*this, "identify " + path);
  std::optional<std::string> resolved = resolve(path);
  auto found = resolved ? entries_.find(*resolved) : entries_.end();
  FileIdentity id;
  if (call.fails() || found == entries_.end()) return id;
  const std::shared_ptr<Node>& node = found->second;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(drive_of(*resolved));
  id.index = node->index;
  id.links = links(node);
  id.resolved = "/" + *resolved;
  return id;
}

FileIdentity MemorySystem::identify_open(Handle file) {
  Call call(*this, "identify_open");
  OpenFile* open = open_file(file);
  FileIdentity id;
  if (call.fails() || !open) return id;
  id.exists = true;
  // The drive of a name it has; a file without a name is on the first.
  for (const auto& [entry, node] : entries_) {
    if (node == open->node) {
      id.device = static_cast<std::uint64_t>(drive_of(entry));
      break;
    }
  }
  id.index = open->node->index;
  id.links = links(open->node);
  return id;
}

// Describes a symbolic link itself, with its own index and link count, where identify describes
// the file it leads to.
FileIdentity MemorySystem::identify_entry(const std::string& path) {
  Call call(*this, "identify_entry " + path);
  auto node = find_entry(path);
  FileIdentity id;
  if (call.fails() || !node) return id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(drive_of(path));
  id.index = node->index;
  id.links = links(node);
  id.resolved = "/" + key(path);
  return id;
}

ResolvedPath MemorySystem::final_path(const std::string& path) {
  // Counted only for a symbolic link: for any other name nothing is looked
  // up, and nothing can fail.
  auto entry = find_entry(path);
  if (!entry || !entry->symlink) return {path, Status{}};
  Call call(*this, "final_path " + path);
  if (call.fails()) return {path, call.failure()};
  std::optional<std::string> resolved = resolve(path);
  // A dangling link or a loop.
  if (!resolved || !find(*resolved)) return {path, Status::failed(Error::not_found)};
  // With "orb" linked to "data/o.db" this gives "/data/o.db"; the failures above hand back the
  // path as it was given.
  return {"/" + *resolved, Status{}};
}

FileSystemFacts MemorySystem::file_system_facts(const std::string& path) {
  // Facts given for the name replace the derived ones entirely; nothing from the entry is mixed
  // in.
  auto given = facts_.find(normal(path));
  if (given != facts_.end()) return given->second;
  FileSystemFacts facts;
  auto kind = [](const std::shared_ptr<Node>& node) {
    return !node             ? EntryKind::none
           : node->symlink   ? EntryKind::symlink
           : node->directory ? EntryKind::directory
                             : EntryKind::regular;
  };
  // The current directory is the root, and always there.
  const bool here = normal(path).empty();
  std::shared_ptr<Node> entry = find_entry(path);
  if (!entry && !here) return facts;
  facts.entry = here ? EntryKind::directory : kind(entry);
  facts.target = here ? EntryKind::directory : kind(find(path));
  facts.file_system = file_system_.value_or(hard_links_ ? FileSystemKind::ext : FileSystemKind::fat);
  facts.mount = static_cast<std::uint64_t>(drive_of(path));
  facts.immutable = false;
  facts.append_only = false;
  facts.writable = true;
  // A directory reports the lock on itself, not on its parent. here has to be tested first,
  // because the root has no entry and entry is null for it.
  facts.locked =
      here || facts.entry == EntryKind::directory ? locked_directories_.contains(normal(path)) : entry->locked;
  facts.free_bytes = std::uint64_t{1} << 40;
  // A symbolic link reports the size of its target. find cannot give null here, since target was
  // found to be a regular file.
  if (facts.target == EntryKind::regular) facts.size = find(path)->data.size();
  return facts;
}

// Tells whether name is any step on the way from path, not just its end: with a linked to b and b
// to c, both b and c are found from a. Names are compared, not nodes, so a second hard link to the
// same file does not match.
bool MemorySystem::names_entry(const std::string& path, const std::string& name) {
  Call call(*this, "names_entry " + path + " " + name);
  if (call.fails()) return false;
  constexpr int max_links = 40;
  std::string at = path;
  for (int followed = 0; followed <= max_links; ++followed) {
    auto node = find_entry(at);
    if (!node) return false;
    if (same_name(key(at), key(name))) return true;
    if (!node->symlink) return false;
    const std::string directory = parent(at);
    at = node->target.rfind('/', 0) == 0 || directory.empty() ? node->target : directory + "/" + node->target;
  }
  return false;
}

// memory_left_ is the number of requests still to be granted: at 2, two succeed and the third gets
// null. A negative value never runs out.
void* MemorySystem::obtain_memory(std::size_t bytes) {
  if (memory_left_ == 0) return nullptr;
  if (memory_left_ > 0) --memory_left_;
  return storage_.obtain(bytes);
}

}  // namespace kepsync::platform

namespace kepsync::platform {

// The codes are those of POSIX, as the tests give them to faults.
Condition MemorySystem::condition(const Status& status) {
  switch (status.system_code) {
    case EXDEV:
      return Condition::other_filesystem;
    case ENOSPC:
      return Condition::disk_full;
#ifdef EDQUOT
    case EDQUOT:
      return Condition::quota_exceeded;
#endif
    case EFBIG:
      return Condition::file_too_large;
    default:
      return Condition::other;
  }
}

// Error::other keeps the word it starts with, so a fault given code 28 reads "error 28".
std::string MemorySystem::error_text(const Status& status) {
  const char* kind = "error";
  switch (status.error) {
    case Error::none:
      kind = "no error";
      break;
    case Error::not_found:
      kind = "not found";
      break;
    case Error::exists:
      kind = "exists";
      break;
    case Error::in_use:
      kind = "in use";
      break;
    case Error::unsupported:
      kind = "unsupported";
      break;
    case Error::other:
      break;
  }
  return std::string(kind) + " " + std::to_string(status.system_code);
}

}  // namespace kepsync::platform
