// The floor of kepsync's job: durable_replace DATABASE does what every run
// must do to put a new database in place safely, and nothing else. It copies
// the database into IT.$$$ in large blocks and flushes it, links the
// database as IT.BK$ and flushes the directory, renames IT.BK$ over IT.BAK
// and flushes the directory (the old backup stays until the new one is on
// the disk), renames IT.$$$ over the database and flushes the directory
// again. No record is looked at.
//
// The copy is the fastest that reads and writes give here: page-aligned
// blocks of 256 KiB for a database of up to 64 MiB and of 1 MiB above, and
// write-back started after every 1 MiB written so that the disk works while
// the copy goes on (docs/performance.md has the figures of each choice).
// The names are bare, in the current
// directory, as kepsync's; the benchmark's database lies there too, so both
// directory flushes are of the current directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr std::size_t small_block_size = std::size_t{256} * 1024;
constexpr std::size_t large_block_size = std::size_t{1024} * 1024;
constexpr off_t small_database_size = off_t{64} * 1024 * 1024;
constexpr std::size_t write_back_interval = std::size_t{1024} * 1024;
alignas(4096) char block[large_block_size];

int fail(const char* what) {
  perror(what);
  return 1;
}

int flush_current_directory() {
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int result = fsync(dir);
  close(dir);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: durable_replace DATABASE\n");
    return 2;
  }
  const char* database = argv[1];
  int from = open(database, O_RDONLY | O_CLOEXEC);
  if (from < 0) return fail(database);
  struct stat st;
  if (fstat(from, &st) != 0) return fail(database);
  const std::size_t block_size = st.st_size <= small_database_size ? small_block_size : large_block_size;
  int to = open("IT.$$$", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (to < 0) return fail("IT.$$$");
  std::size_t since_write_back = 0;
  for (;;) {
    ssize_t got = read(from, block, block_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("read");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, block + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return fail("write");
      done += put;
    }
    since_write_back += static_cast<std::size_t>(got);
    if (since_write_back < write_back_interval) continue;
    since_write_back = 0;
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
  if (fsync(to) != 0) return fail("fsync");
  close(to);
  close(from);

  if (unlink("IT.BK$") != 0 && errno != ENOENT) return fail("unlink IT.BK$");
  if (link(database, "IT.BK$") != 0) return fail("link");
  if (flush_current_directory() != 0) return fail("fsync .");
  if (rename("IT.BK$", "IT.BAK") != 0) return fail("rename IT.BK$");
  if (flush_current_directory() != 0) return fail("fsync .");
  if (rename("IT.$$$", database) != 0) return fail("rename");
  if (flush_current_directory() != 0) return fail("fsync .");
  return 0;
}
