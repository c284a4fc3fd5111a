// An in-memory System, on which the tests run the programs, and on which
// kepsync-dump --plan runs kepsync over the real files (dump/plan_system.h):
// files, directories, symbolic links and drives held in maps, output
// captured, a fixed clock. Every file-system call
// is counted, so that a test can make the n-th call fail and run a program
// once per call. It keeps apart what was written and what was flushed to
// stable storage, and can give the files that a power loss after the n-th
// call would leave. Where the real systems are strict it is strict too, so
// that no test passes where a real system would make the program fail: a
// failed flush or close loses what was not yet flushed, a read-only handle
// takes no write, and a Windows mode refuses what Windows refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/storage_pool.h"
#include "platform/system.h"

namespace kepsync::platform {

using FileBytes = std::vector<std::uint8_t>;
// Path and contents of every file, as a directory listing sees them.
using FileImage = std::map<std::string, FileBytes>;

class MemorySystem final : public System {
 public:
  enum class Fault {
    error,        // the call fails with Error::other
    short_io,     // a read or write delivers half of what it could
    unsupported,  // a link fails as on a filesystem without hard links (Error::unsupported)
  };

  MemorySystem();

  // Setting up; none of these is counted as a call. Files, directories and
  // links made here are on stable storage. Paths are relative to the current
  // directory, which is also the root: "/a" is "a", and "." and ".." are
  // taken as a directory listing has them.
  void add_file(const std::string& path, const FileBytes& contents);
  void add_directory(const std::string& path);
  // A symbolic link at path to target, which need not exist. A relative
  // target is taken from the link's directory. Links are followed in the
  // last part of a path (also a link to a link), never in its directories.
  void add_symlink(const std::string& path, const std::string& target);
  // Removes the entry at path (a symbolic link itself), or makes new_name
  // another name of the file at existing.
  void remove_entry(const std::string& path);
  void add_link(const std::string& existing, const std::string& new_name);
  // Paths that begin with prefix lie on another drive: renames and links
  // between drives fail.
  void add_drive(const std::string& prefix);
  // Without hard links the system behaves as a FAT filesystem: every link
  // is refused, and a directory entry holds the file's size and first
  // cluster, so a new or renamed entry shows the file's data on stable
  // storage only once the file itself is flushed under that name; and a file
  // that loses its last name and its last handle has its clusters freed, so
  // an entry on stable storage that still names it shows nothing whole.
  void set_hard_links(bool supported) { hard_links_ = supported; }
  // Windows' rules: a file that is open through a handle that does not share
  // deleting cannot be removed, nor renamed, nor replaced by a rename (as
  // WindowsSystem opens them, open_read and create_new do not share deleting,
  // the work file does); names
  // are the same whatever the case of their letters (ASCII letters only,
  // enough for the names of a run); replaces_open_files() is false. Flushing
  // a directory is modelled as elsewhere, since the program's protocol asks
  // for it on every system.
  void set_windows(bool windows) { windows_ = windows; }
  // Another run holds the work-file lock on the file at path, and the lock
  // on its directory.
  void hold_lock(const std::string& path);
  // Another run holds the lock on the directory ("" is the current one), as
  // when it works there and its IT.$$$ was renamed or removed meanwhile.
  void hold_directory_lock(const std::string& directory) { locked_directories_.insert(normal(directory)); }
  void set_mode(const std::string& path, std::uint32_t mode);
  // The permission bits of the file at path.
  std::optional<std::uint32_t> mode(const std::string& path) const;
  void set_time(const LocalTime& time) { time_ = time; }
  // The kind of filesystem that file_system_facts tells of every path;
  // by default ext where hard links are made, fat where they are not. It
  // changes only what is told: set_hard_links decides what the system does.
  void set_file_system(FileSystemKind kind) { file_system_ = kind; }
  // What file_system_facts tells of path from now on, in place of what the
  // system finds there (see file_system_facts). The facts are only told:
  // the calls of the run go on as before, as the real system's would not.
  void set_facts(const std::string& path, const FileSystemFacts& facts) { facts_[normal(path)] = facts; }

  // The current contents of the file that path names, a symbolic link
  // followed, or nothing when there is no such file.
  std::optional<FileBytes> file(const std::string& path) const;
  // Every regular file under its own name; symbolic links hold no bytes and
  // are not listed.
  FileImage files() const;
  // The target of the symbolic link at path, or nothing when path names no link.
  std::optional<std::string> symlink(const std::string& path) const;
  const std::string& output() const { return output_; }
  // Each print to standard output in turn: its length, and how many
  // file-system calls had been made before it.
  struct Printed {
    std::size_t size;
    int after_call;
  };
  const std::vector<Printed>& prints() const { return prints_; }
  // What was written to standard error.
  const std::string& errors() const { return errors_; }

  // File-system calls made so far, and a line for each.
  int calls() const { return calls_; }
  const std::vector<std::string>& trace() const { return trace_; }
  // Makes call number n (counted from 1) fail in the given way, with the
  // system code given (POSIX's errno values: EXDEV, ENOSPC and so on). A
  // link or rename between drives fails with EXDEV.
  void fail_call(int n, Fault fault, std::int64_t code = 0);
  // Does what another process does right before call number n is made: the
  // action changes the files through this system's setting-up functions,
  // and its changes are on stable storage at once.
  void before_call(int n, std::function<void(MemorySystem&)> action) { actions_[n] = std::move(action); }
  // Lets obtain_memory succeed n more times and then fail (give nullptr).
  void limit_memory(int n) { memory_left_ = n; }
  // Records the files that stable storage holds right after call n: what a
  // power loss at that moment would leave.
  void power_loss_after(int n) { power_loss_call_ = n; }
  const std::optional<FileImage>& power_loss_image() const { return power_loss_image_; }
  // What stable storage holds now.
  FileImage stable_files() const;

  Opened open_read(const std::string& path) override;
  Opened create_work_file(const std::string& path) override;
  Opened create_new(const std::string& path) override;
  Transfer read(Handle file, std::uint8_t* data, std::size_t n) override;
  // Every file of the image is a regular one.
  std::optional<std::uint64_t> regular_file_size(Handle file) override;
  Transfer write(Handle file, const std::uint8_t* data, std::size_t n) override;
  // A failed flush loses what was written since the last successful one, as
  // Linux drops a file's dirty pages after a failed fsync: later reads see
  // what stable storage has. A failed close of a written file likewise.
  Status flush(Handle file) override;
  // As flush() without hard links (FAT); elsewhere the file's entries need
  // nothing of it, and only a fault makes it fail.
  Status flush_after_rename(Handle file) override;
  Status close(Handle file) override;
  Status remove(const std::string& path) override;
  Status rename_replace(const std::string& from, const std::string& to) override;
  // Windows: the handle's file, under whatever name it has (from or
  // another), also while this handle does not share deleting; elsewhere as
  // rename_replace.
  Status rename_open_file(Handle file, const std::string& from, const std::string& to) override;
  bool replaces_open_files() const override { return !windows_; }
  Status link(const std::string& existing, const std::string& new_name) override;
  Status copy_attributes(const std::string& from, Handle to) override;
  Status flush_directory_of(const std::string& path) override;
  FileIdentity identify(const std::string& path) override;
  FileIdentity identify_open(Handle file) override;
  FileIdentity identify_entry(const std::string& path) override;
  // Counted as a call only where path names a symbolic link; failed, it
  // gives the path unchanged, as POSIX does when realpath fails.
  ResolvedPath final_path(const std::string& path) override;
  // Symbolic links followed from the link's directory; a bind mount or another
  // filesystem's view of a directory is not modelled.
  bool names_entry(const std::string& path, const std::string& name) override;
  bool work_file_in_use(const std::string& path) override;
  // Not counted as a call. The entry and what it finally names as held
  // here, the filesystem's kind (see set_file_system), its drive as the
  // mount, the locks of other runs, and otherwise a filesystem without
  // attribute flags, owners or rights, with a terabyte free, and the size of
  // a file as it is written; or what
  // set_facts gave for path.
  FileSystemFacts file_system_facts(const std::string& path) override;
  void* obtain_memory(std::size_t bytes) override;
  LocalTime local_time() override { return time_; }
  void print(std::string_view text) override {
    output_.append(text);
    prints_.push_back({text.size(), calls_});
  }
  void print_error(std::string_view text) override { errors_.append(text); }
  // The kind of the error and its code, such as "error 13".
  std::string error_text(const Status& status) override;
  Condition condition(const Status& status) override;

 private:
  struct Node {
    std::uint64_t index = 0;
    bool directory = false;
    bool symlink = false;
    std::string target;  // of a symbolic link, as it was given
    FileBytes data;      // as written
    FileBytes stable;    // as last flushed
    std::uint32_t mode = 0644;
    bool locked = false;  // by a work file's handle, or by another run
    // FAT: no name and no open handle is left, so its clusters are free, and
    // an entry on stable storage that still names it reads nothing whole.
    bool released = false;
  };
  struct OpenFile {
    std::shared_ptr<Node> node;
    std::size_t position = 0;
    bool writable = false;  // opened for writing as well as reading
    bool holds_lock = false;
    bool shares_delete = false;                   // Windows: the name may go while the handle is open
    std::optional<std::string> locked_directory;  // a work file's: the directory it locks
  };
  using Entries = std::map<std::string, std::shared_ptr<Node>>;

  class Call;
  std::optional<Fault> begin_call(const std::string& what);
  void end_call();

  struct Access {
    bool writable = false;
    bool shares_delete = false;
    bool holds_lock = false;
  };

  static std::string normal(const std::string& path);
  static std::string parent(const std::string& path);
  bool same_name(const std::string& a, const std::string& b) const;
  // The key of the entry that path names, as it is stored: on Windows the
  // existing entry whose name differs only in case; else the normal path.
  std::string key(const std::string& path) const;
  // The key of the entry that path finally names, symbolic links in its last
  // part followed; nothing for a loop of links.
  std::optional<std::string> resolve(const std::string& path) const;
  int drive_of(const std::string& path) const;
  // The entry itself, a symbolic link not followed.
  std::shared_ptr<Node> find_entry(const std::string& path) const;
  // The file or directory that path names, symbolic links followed.
  std::shared_ptr<Node> find(const std::string& path) const;
  bool parent_exists(const std::string& path) const;
  std::shared_ptr<Node> new_node(bool directory);
  OpenFile* open_file(Handle file);
  Handle open_handle(const std::shared_ptr<Node>& node, Access access);
  // Windows: the node is open through a handle that does not share deleting.
  bool held_against_delete(const std::shared_ptr<Node>& node, Handle except = no_handle) const;
  // Moves the entry from_entry, which names node, to to, replacing its file.
  Status move_entry(const std::string& from_entry, const std::shared_ptr<Node>& node, const std::string& to,
                    Handle renaming = no_handle);
  void erase_entry(const std::string& entry);
  std::size_t links(const std::shared_ptr<Node>& node) const;
  void add_entry(const std::string& path, const std::shared_ptr<Node>& node);
  void release_if_unused(const std::shared_ptr<Node>& node);

  Entries entries_;
  Entries stable_entries_;
  // Entries that do not yet hold their file's size and first cluster (FAT
  // only), as the directory has them and as stable storage has them.
  std::set<std::string> unsized_;
  std::set<std::string> stable_unsized_;
  std::map<Handle, OpenFile> open_;
  std::vector<std::string> drives_;
  struct PlannedFault {
    Fault fault;
    std::int64_t code;
  };
  std::map<int, PlannedFault> faults_;
  std::int64_t fault_code_ = 0;  // of the call being made
  std::map<int, std::function<void(MemorySystem&)>> actions_;
  std::set<std::string> locked_directories_;
  std::map<std::string, FileSystemFacts> facts_;
  std::optional<FileSystemKind> file_system_;
  std::vector<std::string> trace_;
  std::string output_;
  std::vector<Printed> prints_;
  std::string errors_;
  LocalTime time_{};
  std::optional<FileImage> power_loss_image_;
  std::uint64_t next_index_ = 1;
  Handle next_handle_ = 3;
  int calls_ = 0;
  int power_loss_call_ = -1;
  int memory_left_ = -1;  // negative: no limit
  StoragePool storage_;
  bool hard_links_ = true;
  bool windows_ = false;
};

}  // namespace kepsync::platform
