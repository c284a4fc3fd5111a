// The entry point of kepsync-dump.
#include <iostream>
#include <string>
#include <vector>

#include "dump/dump.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return kepsync::dump::run_dump(arguments, std::cout, std::cerr);
}
