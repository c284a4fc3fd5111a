// The System of a POSIX machine (Linux, the BSDs, macOS).
#pragma once

#include "platform/system.h"

namespace kepsync::platform {

class PosixSystem final : public System {
 public:
  Handle open_read(const std::string& path) override;
  Handle create(const std::string& path) override;
  std::int64_t read(Handle file, std::uint8_t* data, std::size_t n) override;
  std::int64_t write(Handle file, const std::uint8_t* data, std::size_t n) override;
  int flush(Handle file) override;
  void begin_flush(Handle file) override;
  int close(Handle file) override;
  int remove(const std::string& path) override;
  int rename_no_replace(const std::string& from, const std::string& to) override;
  int rename_replace(const std::string& from, const std::string& to) override;
  LinkResult link(const std::string& existing, const std::string& new_name) override;
  int flush_directory_of(const std::string& path) override;
  FileIdentity identify(const std::string& path) override;
  FileIdentity identify_entry(const std::string& path) override;
  bool obtain_memory(std::size_t bytes) override;
  LocalTime local_time() override;
  void print(std::string_view text) override;
};

}  // namespace kepsync::platform
