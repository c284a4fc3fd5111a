// The System of a POSIX machine. Linux is the one it is built and tested
// on; where the code asks Linux alone (the filesystem's kind, attribute
// flags, extended attributes, mounts, locks), other systems get what POSIX
// tells. macOS is no target: there fsync() leaves the data in the disk's own
// cache (only fcntl's F_FULLFSYNC writes it out, which this code does not
// ask for), and struct stat names its times differently.
// Every system call goes through the table in platform/posix_system_calls.h.
#pragma once

#include <map>

#include "platform/storage_pool.h"
#include "platform/system.h"

namespace kepsync::platform {

// Makes the process safe to run before anything else happens: descriptors 0,
// 1 and 2, where closed, are opened on the null device, so that no file of
// the run takes one of them and receives the program's messages; SIGPIPE and
// SIGXFSZ are ignored, so that a closed pipe drops the output instead of
// stopping the run, and a file size limit makes a write come up short; and
// memory that runs out is a message and status 1, never an abort.
void prepare_process();

class PosixSystem final : public System {
 public:
  Opened open_read(const std::string& path) override;
  Opened create_work_file(const std::string& path) override;
  Opened create_new(const std::string& path) override;
  Transfer read(Handle file, std::uint8_t* data, std::size_t n) override;
  std::optional<std::uint64_t> regular_file_size(Handle file) override;
  Transfer write(Handle file, const std::uint8_t* data, std::size_t n) override;
  Status flush(Handle file) override;
  Status flush_after_rename(Handle file) override;
  void begin_flush(Handle file) override;
  Status close(Handle file) override;
  Status remove(const std::string& path) override;
  Status rename_replace(const std::string& from, const std::string& to) override;
  Status link(const std::string& existing, const std::string& new_name) override;
  Status copy_attributes(const std::string& from, Handle to) override;
  Status flush_directory_of(const std::string& path) override;
  FileIdentity identify(const std::string& path) override;
  FileIdentity identify_open(Handle file) override;
  FileIdentity identify_entry(const std::string& path) override;
  ResolvedPath final_path(const std::string& path) override;
  bool names_entry(const std::string& path, const std::string& name) override;
  bool work_file_in_use(const std::string& path) override;
  // On Linux every fact; elsewhere those that POSIX itself tells.
  FileSystemFacts file_system_facts(const std::string& path) override;
  void* obtain_memory(std::size_t bytes) override;
  LocalTime local_time() override;
  void print(std::string_view text) override;
  void print_error(std::string_view text) override;
  std::string error_text(const Status& status) override;
  Condition condition(const Status& status) override;

 private:
  // The work file once the directory's lock is held.
  Opened open_work_file(const std::string& path);

  // The directory each work file's lock holds open, by the work file's handle.
  std::map<Handle, int> directory_locks_;
  StoragePool storage_;
};

}  // namespace kepsync::platform
