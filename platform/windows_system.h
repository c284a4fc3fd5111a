// The System of Windows, through the wide-character Win32 API. Paths arrive
// as WTF-8 bytes (see platform/wtf8.h) and go to each call as UTF-16, so any
// name the user can type, valid UTF-16 or not, names the right file.
#pragma once

#include <string>
#include <vector>

#include "platform/storage_pool.h"
#include "platform/system.h"

namespace kepsync::platform {

class WindowsSystem final : public System {
 public:
  WindowsSystem() = default;
  ~WindowsSystem() override;
  WindowsSystem(const WindowsSystem&) = delete;
  WindowsSystem& operator=(const WindowsSystem&) = delete;

  Opened open_read(const std::string& path) override;
  Opened create_work_file(const std::string& path) override;
  Opened create_new(const std::string& path) override;
  Transfer read(Handle file, std::uint8_t* data, std::size_t n) override;
  std::optional<std::uint64_t> regular_file_size(Handle file) override;
  Transfer write(Handle file, const std::uint8_t* data, std::size_t n) override;
  Status flush(Handle file) override;
  Status close(Handle file) override;
  Status remove(const std::string& path) override;
  Status rename_replace(const std::string& from, const std::string& to) override;
  // Through the handle, which the work file's and a copied backup's allow.
  Status rename_open_file(Handle file, const std::string& from, const std::string& to) override;
  bool replaces_open_files() const override { return false; }
  Status link(const std::string& existing, const std::string& new_name) override;
  Status copy_attributes(const std::string& from, Handle to) override;
  Status flush_directory_of(const std::string& path) override;
  FileIdentity identify(const std::string& path) override;
  FileIdentity identify_open(Handle file) override;
  ResolvedPath final_path(const std::string& path) override;
  bool names_entry(const std::string& path, const std::string& name) override;
  bool work_file_in_use(const std::string& path) override;
  // The entry, its filesystem's kind, its volume as the mount, the
  // read-only attribute (as immutable) and the free space; the rights and
  // the locks of other runs are not told.
  FileSystemFacts file_system_facts(const std::string& path) override;
  void* obtain_memory(std::size_t bytes) override;
  LocalTime local_time() override;
  // Text mode: each line ends in CR LF. On a console the text goes through
  // WriteConsoleW, so that paths show as typed; elsewhere the bytes go out
  // as they stand.
  void print(std::string_view text) override;
  void print_error(std::string_view text) override;
  std::string error_text(const Status& status) override;
  Condition condition(const Status& status) override;

 private:
  // The Win32 file handles (HANDLE) behind the Handle numbers, which are
  // indexes into this table; a closed slot holds nullptr.
  std::vector<void*> files_;
  StoragePool storage_;

  Handle keep(void* file);
  void* win32_handle(Handle file) const;
};

// Makes the process safe to run before anything else happens: memory that
// runs out is a message on standard error and status 1, never an abort.
void prepare_process();

// The WTF-8 bytes of a wide (UTF-16) string, such as an argument of wmain.
std::string from_wide(const wchar_t* text);

}  // namespace kepsync::platform
