// The entry point of kepsync-dump.
#include <iostream>
#include <string>
#include <vector>

#include "dump/dump.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
#ifdef _WIN32
  // Files read from standard input are binary, never translated.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  return kepsync::dump::run_dump(arguments, std::cout, std::cerr, &std::cin);
}
