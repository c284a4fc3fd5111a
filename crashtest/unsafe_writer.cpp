// Two deliberately unsafe ways to replace a database, to show that the
// power-loss lab catches what they do wrong. Both first copy the database to
// IT.BAK and flush it, so that only the in-place rewrite can fail a state:
//
//   unsafe_writer nosync NEW DATABASE   rewrite DATABASE in place with NEW's
//                                       bytes, with no flush at all
//   unsafe_writer fsync NEW DATABASE    the same, flushing after every block
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t block_size = std::size_t{64} * 1024;

std::vector<char> read_all(const char* path) {
  std::vector<char> bytes;
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[block_size];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  ::close(fd);
  return bytes;
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "nosync" && std::string(argv[1]) != "fsync")) {
    std::fprintf(stderr, "usage: unsafe_writer nosync|fsync NEW DATABASE\n");
    return 2;
  }
  bool flush_blocks = std::string(argv[1]) == "fsync";
  std::vector<char> fresh = read_all(argv[2]);
  std::vector<char> old = read_all(argv[3]);
  if (fresh.empty() || old.empty()) {
    std::fprintf(stderr, "unsafe_writer: cannot read the files\n");
    return 1;
  }

  int backup = ::open("IT.BAK", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (backup < 0 || !write_all(backup, old.data(), old.size()) || ::fsync(backup) != 0 || ::close(backup) != 0) {
    std::fprintf(stderr, "unsafe_writer: cannot write IT.BAK\n");
    return 1;
  }
  int directory = ::open(".", O_RDONLY | O_DIRECTORY);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }

  int database = ::open(argv[3], O_WRONLY);
  if (database < 0) return 1;
  for (std::size_t at = 0; at < fresh.size(); at += block_size) {
    std::size_t n = std::min(block_size, fresh.size() - at);
    if (!write_all(database, fresh.data() + at, n)) return 1;
    if (flush_blocks && ::fsync(database) != 0) return 1;
  }
  if (::ftruncate(database, static_cast<off_t>(fresh.size())) != 0) return 1;
  return ::close(database) == 0 ? 0 : 1;
}
