/*
 * Turns file names held as byte strings into filesystem paths and back, through UTF-16 on Windows
 * and unchanged elsewhere.
 */
#include "platform/file_path.h"

#include <optional>

#include "platform/wtf8.h"

namespace kepsync::platform {

std::filesystem::path file_path(const std::string& name) {
#ifdef _WIN32
  std::optional<std::u16string> units = utf16_from_wtf8(name);
  // A name that cannot be converted gives an empty path, not an error.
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

}  // namespace kepsync::platform
