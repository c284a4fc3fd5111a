#include "tests/program_runner.h"

#include <fstream>
#include <regex>
#include <stdexcept>

#include "platform/wtf8.h"

namespace kepsync::testing {

std::filesystem::path native_path(const std::string& name) {
#ifdef _WIN32
  std::optional<std::u16string> units = platform::utf16_from_wtf8(name);
  if (!units) throw std::invalid_argument("not WTF-8: " + name);
  return std::filesystem::path(std::wstring(units->begin(), units->end()));
#else
  return std::filesystem::path(name);
#endif
}

std::string system_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& name = path.native();
  return platform::wtf8_from_utf16(std::u16string(name.begin(), name.end()));
#else
  return path.native();
#endif
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const platform::FileBytes& bytes) const {
  write_file(path_ / native_path(name), bytes);
}

std::optional<platform::FileBytes> ScratchDirectory::read(const std::string& name) const {
  return read_file(path_ / native_path(name));
}

void write_file(const std::filesystem::path& path, const platform::FileBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + system_path(path));
}

std::optional<platform::FileBytes> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  platform::FileBytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string without_date_line(const std::string& output) {
  static const std::regex date_line("\n\\d{1,2}/\\d{1,2}/\\d+ - \\d{1,2}:\\d{1,2}:\\d{1,2}\n");
  return std::regex_replace(output, date_line, "\n<date>\n", std::regex_constants::format_first_only);
}

}  // namespace kepsync::testing
