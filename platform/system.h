// The operating-system services kepsync uses: files, the clock, standard
// output and memory. Abstract so that tests can run a whole program in memory,
// make any call fail and simulate a power loss. PosixSystem and WindowsSystem
// are the real implementations, MemorySystem the one tests drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kepsync::platform {

// An open file. Values are the implementation's own; no_handle means none.
using Handle = int;
inline constexpr Handle no_handle = -1;

// The local date and time as the clock gives them.
struct LocalTime {
  std::int16_t year = 0;    // in full, such as 1996
  std::uint8_t month = 0;   // 1 to 12
  std::uint8_t day = 0;     // 1 to 31
  std::uint8_t hour = 0;    // 0 to 23
  std::uint8_t minute = 0;  // 0 to 59
  std::uint8_t second = 0;  // 0 to 59
};

// Why a call failed, in the terms the program and its tests act on.
enum class Error : std::uint8_t {
  none,
  not_found,    // no such file or directory
  exists,       // the name is taken
  in_use,       // held by another run (the work file's lock)
  unsupported,  // not offered here: no hard link on this filesystem (FAT, exFAT,
                // some network shares), or none allowed for this file (protected
                // hard links)
  other,        // any other reason: a device error, a full disk, another drive
};

// The result of a call: success, or an error with the system's own code
// (errno on POSIX, GetLastError on Windows; 0 where there is none). Marked
// so that a result the caller drops is a compiler warning.
struct [[nodiscard]] Status {
  Error error = Error::none;
  std::int64_t system_code = 0;

  bool ok() const { return error == Error::none; }
  static Status failed(Error why = Error::other, std::int64_t code = 0) { return {why, code}; }
};

// An opened file: the handle, open when status is ok.
struct [[nodiscard]] Opened {
  Handle handle = no_handle;
  Status status = Status::failed();

  bool ok() const { return status.ok(); }
};

// A read or a write: the bytes moved, and whether the call failed.
struct [[nodiscard]] Transfer {
  std::size_t count = 0;
  Status status;

  bool ok() const { return status.ok(); }
};

// A path with every symbolic link on the way followed, when status is ok.
struct [[nodiscard]] ResolvedPath {
  std::string path;
  Status status;

  bool ok() const { return status.ok(); }
};

// What a failed call's code says that a user can act on, alike on every
// system: the same call may work from elsewhere, or once room is made.
enum class Condition : std::uint8_t {
  other,
  other_filesystem,  // a rename or a link across filesystems (EXDEV, ERROR_NOT_SAME_DEVICE)
  disk_full,         // no space left on the device
  quota_exceeded,    // the user's disk quota is used up
  file_too_large,    // a file size limit, of the process or of the filesystem
};

// Drops a result on purpose, where a failure changes nothing the caller does.
inline void ignore(const Status&) {}

// What identifies a file, following symbolic links. Two paths name the same
// file when both exist and their device and index are equal.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t links = 0;  // number of directory entries (hard links) of the file
  std::string resolved;     // absolute path with every symbolic link resolved
};

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.index == b.index;
}

// The kinds of filesystem that decide how a run works there: whether a
// hard link can be made (no on FAT and exFAT, where the backup is a copy)
// and whether a file's own record on the disk (an inode) holds its size and
// where its data lie, so that a rename changes directory entries only.
enum class FileSystemKind : std::uint8_t {
  unknown,  // the system does not tell
  ext,      // ext2, ext3, ext4
  xfs,
  btrfs,
  tmpfs,
  fat,  // FAT12, FAT16, FAT32 (vfat, msdos)
  exfat,
  ntfs,
  other,  // told, and none of these
};

// Whether hard links can be made on the filesystem; nothing where that is
// not known of its kind.
inline std::optional<bool> takes_hard_links(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::ext:
    case FileSystemKind::xfs:
    case FileSystemKind::btrfs:
    case FileSystemKind::tmpfs:
    case FileSystemKind::ntfs:
      return true;
    case FileSystemKind::fat:
    case FileSystemKind::exfat:
      return false;
    case FileSystemKind::unknown:
    case FileSystemKind::other:
      break;
  }
  return std::nullopt;
}

// Whether the file's inode holds its size and the place of its data, so
// that a renamed file needs no flush under its new name.
inline bool inode_holds_size(FileSystemKind kind) {
  return kind == FileSystemKind::ext || kind == FileSystemKind::xfs || kind == FileSystemKind::btrfs ||
         kind == FileSystemKind::tmpfs;
}

// What a directory entry is.
enum class EntryKind : std::uint8_t {
  none,  // no such entry, or it cannot be looked at
  regular,
  directory,
  symlink,
  fifo,  // also a pipe, as /dev/stdin may be
  socket,
  character_device,
  block_device,
  other,
};

// What the file system tells of an entry, read without changing anything:
// the facts that decide whether a run can remove, replace, rename or create
// it. Each optional is nothing where this system cannot tell.
struct FileSystemFacts {
  EntryKind entry = EntryKind::none;                     // the entry itself, a symbolic link not followed
  EntryKind target = EntryKind::none;                    // what it finally names: none for nothing, a loop
  bool terminal = false;                                 // the target is a terminal, whose reading waits for a user
  FileSystemKind file_system = FileSystemKind::unknown;  // of the entry's target (or itself)
  // Which mount holds the entry: a rename between two mounts fails (EXDEV)
  // even where they show one filesystem, as bind mounts do.
  std::optional<std::uint64_t> mount;
  // The entry's attribute flags (chattr +i, +a): an immutable entry cannot
  // be changed, removed, renamed or linked; an append-only file is written
  // only at its end and not removed or renamed either, and an append-only
  // directory takes new entries but loses none.
  std::optional<bool> immutable;
  std::optional<bool> append_only;
  // This user owns the entry, or may act as its owner (root): in a sticky
  // directory only the owner of an entry, or of the directory, removes it.
  bool yours = true;
  bool sticky = false;  // a directory with the sticky bit
  // This user may write the entry: a file's data, or a directory's entries
  // (write and search), as the run's own calls are judged.
  std::optional<bool> writable;
  // Another process holds a run's lock (flock) on the entry now.
  std::optional<bool> locked;
  // The bytes this user may still write on the entry's filesystem.
  std::optional<std::uint64_t> free_bytes;
  // The size in bytes of the regular file the entry finally names, so that
  // a plan knows a file's length without reading it through.
  std::optional<std::uint64_t> size;
};

// Paths are byte strings: on POSIX as given, on Windows UTF-8 of the user's
// UTF-16 (with lone surrogates kept), converted back for every file call.
class System {
 public:
  virtual ~System() = default;

  // Opens an existing regular file for binary reading only. A missing file
  // (not_found), a directory or any other failure gives no handle.
  virtual Opened open_read(const std::string& path) = 0;
  // Opens path as this run's work file, for binary reading and writing, and
  // takes a lock that every other run in the same directory sees until the
  // handle is closed. The lock is taken, and tested, before anything at path
  // is removed, replaced or truncated, and it holds on something that
  // renaming, linking or removing the name cannot take away: on POSIX the
  // directory itself, as well as the file. The file is readable and writable
  // by its owner only, until copy_attributes gives it others. A regular file
  // with one link is truncated; a symbolic
  // link, a FIFO, a socket, a device or a file with more than one link is
  // removed, and a new file made in its place without following any link, so
  // that nothing is ever written through the name into another file. in_use
  // when another run holds the lock, whose file is then left as it is; any
  // other error for a directory or any other failure.
  virtual Opened create_work_file(const std::string& path) = 0;
  // Creates a new, empty regular file, readable and writable by its owner
  // only, and opens it for binary reading and writing; fails (exists) when
  // the name exists, and never follows a link.
  virtual Opened create_new(const std::string& path) = 0;
  // Reads up to n bytes into data: n, fewer only at the end of the file, 0 at
  // the end, or an error. Only the delivered bytes of data are written.
  virtual Transfer read(Handle file, std::uint8_t* data, std::size_t n) = 0;
  // The size of the open file when it is a regular file, whose length is
  // known before it is read; nothing for a device, a FIFO, a pipe or a
  // socket, which deliver what they deliver, and where the system cannot tell.
  virtual std::optional<std::uint64_t> regular_file_size(Handle /*file*/) { return std::nullopt; }
  // Writes n bytes: the count written (fewer when the disk is full, with the
  // error that stopped it), or an error with nothing written.
  virtual Transfer write(Handle file, const std::uint8_t* data, std::size_t n) = 0;
  // Puts what was written to the file on stable storage. After a failure,
  // what was written since the last successful flush may be lost.
  virtual Status flush(Handle file) = 0;
  // After the file was given a new name, puts on stable storage what its
  // new directory entry needs of the file itself. On FAT the entry holds the
  // file's size and first cluster, and only a flush of the file under its
  // new name writes them there. Where the file's own record on the disk
  // holds them (an inode), the flush before the rename wrote them, the
  // directory's flush makes the new name durable, and nothing is left to do
  // here. Flushes the file wherever the system cannot tell.
  virtual Status flush_after_rename(Handle file) { return flush(file); }
  // Starts putting what was written so far on its way to stable storage, and
  // does not wait: a hint that lets the disk work while the program goes on,
  // so that flush() has less left to do. Promises nothing; only flush() makes
  // data durable. Does nothing where the system has no such service.
  virtual void begin_flush(Handle /*file*/) {}
  // The handle is gone either way.
  virtual Status close(Handle file) = 0;

  // Deletes a file; fails (not_found) when there is none, or when it cannot
  // be removed.
  virtual Status remove(const std::string& path) = 0;
  // Renames from to to atomically, replacing an existing to: at every moment
  // to names the old file or the new one.
  virtual Status rename_replace(const std::string& from, const std::string& to) = 0;
  // Renames the open file, which from names, atomically over to, as
  // rename_replace does. Where a file can be renamed through its handle
  // (Windows), the handle's file goes, so that a file held open with no
  // sharing of deleting can still be renamed by its holder; elsewhere the
  // name from.
  virtual Status rename_open_file(Handle /*file*/, const std::string& from, const std::string& to) {
    return rename_replace(from, to);
  }
  // Whether rename_replace can put a file over the name of a file that is
  // open; false on Windows, where the replaced file must be closed first.
  virtual bool replaces_open_files() const { return true; }
  // Makes new_name a second directory entry (hard link) of existing.
  // unsupported where no hard link can be made here (see Error), any other
  // error when the name exists, for another drive or a missing file.
  virtual Status link(const std::string& existing, const std::string& new_name) = 0;
  // Gives the open file the permission bits of the file that from names, its
  // owner and group where the system allows it (running as root, or a group
  // the user is in), and its extended attributes and access lists where the
  // system keeps them (on Linux user., security. where permitted, and the
  // POSIX access lists), so that every user and group may do with it what
  // they may with the other. An error when any of it could not be done.
  virtual Status copy_attributes(const std::string& from, Handle to) = 0;
  // Puts the entries of the directory that holds path on stable storage, so
  // that a rename, link or delete there survives a power loss. Where the
  // system has no such service, success.
  virtual Status flush_directory_of(const std::string& path) = 0;
  // Identifies the file that path names.
  virtual FileIdentity identify(const std::string& path) = 0;
  // Identifies the file that an open handle holds: its device, index and
  // links now, whatever names it has; resolved is empty.
  virtual FileIdentity identify_open(Handle file) = 0;
  // Identifies the directory entry itself: a symbolic link is not followed,
  // and resolved is the entry's own absolute name. Deleting that name removes
  // exactly this. Where there are no symbolic links it is identify.
  virtual FileIdentity identify_entry(const std::string& path) { return identify(path); }
  // The path of the file that path finally names, every symbolic link on the
  // way followed; path itself, unchanged, when it names no symbolic link.
  // An error when path is a symbolic link that cannot be followed to a file
  // (a loop, a dangling link, a directory that may not be searched): where
  // it leads is then unknown, and the link must not be taken for the file.
  virtual ResolvedPath final_path(const std::string& path) { return {path, Status{}}; }
  // Whether path names the entry name (a bare name) of the current
  // directory: as it is given, or any symbolic link on the way to the file it
  // finally names, by any spelling of the directory that holds it (another
  // path to it, a bind mount of it, a view of it through another filesystem)
  // and, where the filesystem ignores the case of names, in any case. Only an
  // entry that exists is named; false where it cannot be told.
  virtual bool names_entry(const std::string& path, const std::string& name) = 0;
  // Whether another run holds the lock that create_work_file would take for
  // path, asked without taking it and without touching anything at path.
  // false where it cannot be told.
  virtual bool work_file_in_use(const std::string& /*path*/) { return false; }

  // What the file system tells of the entry at path, for a plan of a run:
  // read only, with no lock taken and nothing opened for writing.
  virtual FileSystemFacts file_system_facts(const std::string& path) = 0;

  // Storage of the given size for the program's data, aligned for any
  // object, or nullptr when memory is exhausted: the real systems carve it
  // out of blocks from malloc (platform/storage_pool.h), and give nullptr
  // when malloc does (no memory left, an address-space limit); the
  // in-memory one when it is told to (limit_memory). It stays valid, and
  // the system's, until the system goes.
  virtual void* obtain_memory(std::size_t bytes) = 0;

  virtual LocalTime local_time() = 0;
  // Standard output. The text is written as it stands; nothing is examined.
  virtual void print(std::string_view text) = 0;
  // Standard error, for the cause of a failure that standard output reports
  // in the program's own words. Written as it stands, at once.
  virtual void print_error(std::string_view text) = 0;
  // The system's own words for why a call failed, such as "Permission
  // denied" for EACCES: strerror on POSIX, FormatMessage on Windows.
  virtual std::string error_text(const Status& status) = 0;
  // What the system's code of a failed call says that a user can act on.
  virtual Condition condition(const Status& /*status*/) { return Condition::other; }
};

// An open file that is closed when its owner goes, on every path out. A
// caller that acts on the result of the close calls close() itself.
class OwnedFile {
 public:
  OwnedFile(System& system, Handle handle) : system_(&system), handle_(handle) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    if (handle_ != no_handle) ignore(system_->close(handle_));
  }

  OwnedFile(OwnedFile&& other) noexcept : system_(other.system_), handle_(other.release()) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
      if (handle_ != no_handle) ignore(system_->close(handle_));
      system_ = other.system_;
      handle_ = other.release();
    }
    return *this;
  }

  Handle get() const { return handle_; }
  // Gives the handle up: the caller closes it.
  Handle release() {
    Handle handle = handle_;
    handle_ = no_handle;
    return handle;
  }
  // Closes the file now; closing one that is closed already succeeds.
  Status close() {
    if (handle_ == no_handle) return {};
    Handle handle = handle_;
    handle_ = no_handle;
    return system_->close(handle);
  }

 private:
  System* system_;
  Handle handle_;
};

}  // namespace kepsync::platform
