// The entry point of kepsync-dump. On Windows the arguments arrive as UTF-16
// and go on as WTF-8 bytes, as kepsync's own do, so that every name that can
// be typed reaches the file it names (platform/file_path.h).
#include <iostream>
#include <string>
#include <vector>

#include "dump/dump.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/windows_system.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(kepsync::platform::from_wide(argv[i]));
  // Files read from standard input are binary, never translated.
  _setmode(_fileno(stdin), _O_BINARY);
  return kepsync::dump::run_dump(arguments, std::cout, std::cerr, &std::cin);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return kepsync::dump::run_dump(arguments, std::cout, std::cerr, &std::cin);
}
#endif
