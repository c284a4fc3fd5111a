/*
 * Converts names between the System's byte strings and std::filesystem paths, and splits them as
 * text, without asking the file system.
 */
#include "platform/file_path.h"

#include <optional>

#include "platform/wtf8.h"

namespace kepsync::platform {

std::filesystem::path file_path(const std::string& name) {
#ifdef _WIN32
  std::optional<std::u16string> units = utf16_from_wtf8(name);
  if (!units) return {};
  return std::filesystem::path(std::wstring(units->begin(), units->end()));
#else
  return std::filesystem::path(name);
#endif
}

std::string file_name(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& units = path.native();
  return wtf8_from_utf16(std::u16string(units.begin(), units.end()));
#else
  return path.native();
#endif
}

std::string directory_part(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A slash at index 0 is itself the directory, so one character is kept; cutting at 0 would give
  // the empty string, which stands for the current directory.
  return std::string(name.substr(0, slash == 0 ? 1 : slash));
}

bool in_current_directory(std::string_view name) {
#ifdef _WIN32
  return name.find_first_of("/\\:") == std::string_view::npos;
#else
  return name.find('/') == std::string_view::npos;
#endif
}

}  // namespace kepsync::platform
