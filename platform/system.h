// The operating-system services kepsync uses: files, the clock, standard
// output and memory. Abstract so that tests can run a whole program in memory,
// make any call fail and simulate a power loss. PosixSystem and WindowsSystem
// are the real implementations, MemorySystem the one tests drive.
#pragma once

#include <cstddef>
#include <cstdint>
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

enum class LinkResult {
  ok,
  unsupported,  // the filesystem has no hard links (FAT, exFAT, some network shares)
  failed,       // any other reason: the name exists, another drive, no such file
};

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

// Paths are byte strings: on POSIX as given, on Windows UTF-8 of the user's
// UTF-16 (with lone surrogates kept), converted back for every file call.
class System {
 public:
  virtual ~System() = default;

  // Opens an existing regular file for binary reading only. A missing file,
  // a directory or any other failure gives no_handle.
  virtual Handle open_read(const std::string& path) = 0;
  // Creates a file empty, truncating an existing one, and opens it for binary
  // reading and writing. no_handle on failure.
  virtual Handle create(const std::string& path) = 0;
  // Reads up to n bytes into data: n, fewer only at the end of the file, 0 at
  // the end, -1 on an error. Only the delivered bytes of data are written.
  virtual std::int64_t read(Handle file, std::uint8_t* data, std::size_t n) = 0;
  // Writes n bytes: the count written (fewer when the disk is full), or -1.
  virtual std::int64_t write(Handle file, const std::uint8_t* data, std::size_t n) = 0;
  // Puts what was written to the file on stable storage. 0, or -1.
  virtual int flush(Handle file) = 0;
  // Starts putting what was written so far on its way to stable storage, and
  // does not wait: a hint that lets the disk work while the program goes on,
  // so that flush() has less left to do. Promises nothing; only flush() makes
  // data durable. Does nothing where the system has no such service.
  virtual void begin_flush(Handle /*file*/) {}
  // 0, or -1. The handle is gone either way.
  virtual int close(Handle file) = 0;

  // Deletes a file; fails (-1) when there is none or it cannot be removed.
  virtual int remove(const std::string& path) = 0;
  // Renames from to to. Fails (-1) and changes nothing when to exists or lies
  // on another drive; it can move a file into another directory of the drive.
  virtual int rename_no_replace(const std::string& from, const std::string& to) = 0;
  // Renames from to to atomically, replacing an existing to: at every moment
  // to names the old file or the new one. 0, or -1.
  virtual int rename_replace(const std::string& from, const std::string& to) = 0;
  // Makes new_name a second directory entry (hard link) of existing.
  virtual LinkResult link(const std::string& existing, const std::string& new_name) = 0;
  // Puts the entries of the directory that holds path on stable storage, so
  // that a rename, link or delete there survives a power loss. 0, or -1.
  virtual int flush_directory_of(const std::string& path) = 0;
  // Identifies the file that path names.
  virtual FileIdentity identify(const std::string& path) = 0;
  // Identifies the directory entry itself: a symbolic link is not followed,
  // and resolved is the entry's own absolute name. Deleting that name removes
  // exactly this. Where there are no symbolic links it is identify.
  virtual FileIdentity identify_entry(const std::string& path) { return identify(path); }

  // Tells whether storage of the given size can be obtained now; false when
  // memory is exhausted.
  virtual bool obtain_memory(std::size_t bytes) = 0;

  virtual LocalTime local_time() = 0;
  // Standard output. The text is written as it stands; nothing is examined.
  virtual void print(std::string_view text) = 0;
};

}  // namespace kepsync::platform
