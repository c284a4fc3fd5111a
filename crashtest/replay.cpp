// Builds the disk states that a power loss could leave, from a log of block
// writes in the dm-log-writes format (as QEMU's blklogwrites driver writes
// it) and the disk image as it was before the logged writes.
//
//   replay LOG BASE_IMAGE STATES_FILE (--dir DIR | --batch FILE)
//
// A write is on stable storage once a flush has completed after it. So a
// crash leaves every write before the last completed flush, and of the
// writes after it any subset that the volatile cache chose to write, in any
// order; a large write can be torn. This builds:
//   - the state at every flush, at the start and at the end of the log;
//   - every in-order cut of the writes between two flushes;
//   - every subset of those writes where there are at most 10 of them, and
//     a fixed number of random subsets (seeded by the log) where there are more;
//   - every write torn at 1/4, 2/4 and 3/4 of its length, each rounded down
//     to 4 KiB (a point that rounds to 0 or repeats one is left out, so a
//     write shorter than 5,462 bytes is never torn), behind the writes
//     before it.
// A write with the FUA flag is durable when it completes: a subset that holds
// a later write holds it too.
//
// STATES_FILE gets one line per state, tab-separated: its number, its offset
// in the batch (0 with --dir), "final" for the state that holds every write
// of the log and "-" for the others, and what it holds. With
// --dir each state is DIR/state-N.img; with --batch all of them stand one
// after another in FILE, state N at N times the base image's size rounded up
// to a MiB. Output files are sparse where the base image is.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t log_magic = 0x6a736677736872ULL;
constexpr std::uint64_t flag_flush = 1;
constexpr std::uint64_t flag_fua = 2;
constexpr std::uint64_t flag_discard = 4;
constexpr std::uint64_t flag_mark = 8;
constexpr std::size_t all_subsets_limit = 10;
constexpr int random_subsets = 32;
// A write is torn only between aligned 4 KiB blocks: the filesystems take
// the write of one such block as whole (btrfs's superblock is one).
constexpr std::uint64_t tear_unit = 4096;
constexpr std::uint64_t batch_alignment = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One logged write: where it goes on the disk, and where its data lies in the log.
struct Write {
  std::uint64_t disk_offset = 0;
  std::uint64_t length = 0;
  std::uint64_t data_offset = 0;
  bool fua = false;
  std::size_t entry = 0;  // the entry's number in the log, from 0
};

// The writes between two flushes. The epoch's state before any of them is
// every write of the earlier epochs.
struct Epoch {
  std::vector<Write> writes;
  std::size_t closing_flush_entry = 0;  // the entry number of the flush that ends it, or none
  bool closed = false;
};

// A file mapped into memory, read only: the log is a large sparse file of
// which only the front is used.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("cannot stat " + path);
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) fail("cannot map " + path);
      data_ = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct Log {
  explicit Log(const std::string& path) : bytes(path) {}
  MappedFile bytes;
  std::vector<Epoch> epochs;
  std::size_t entries = 0;
};

void parse_log(const std::string& path, Log& log) {
  const MappedFile& b = log.bytes;
  if (b.size() < 32 || load_u64(b.data()) != log_magic) {
    errno = 0;
    fail(path + ": not a dm-log-writes log");
  }
  std::uint64_t entries = load_u64(b.data() + 16);
  std::uint64_t sector_size = load_u32(b.data() + 24);
  if (sector_size < 32 || sector_size > 65536) {
    errno = 0;
    fail(path + ": sector size " + std::to_string(sector_size));
  }
  log.entries = entries;
  log.epochs.emplace_back();
  std::uint64_t at = sector_size;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (at + sector_size > b.size()) {
      errno = 0;
      fail(path + ": entry " + std::to_string(i) + " lies past the end");
    }
    const std::uint8_t* h = b.data() + at;
    std::uint64_t sector = load_u64(h);
    std::uint64_t sectors = load_u64(h + 8);
    std::uint64_t flags = load_u64(h + 16);
    std::uint64_t data_len = load_u64(h + 24);
    at += sector_size;
    if (flags & flag_mark) {
      at += (data_len + sector_size - 1) / sector_size * sector_size;
      continue;
    }
    if (sectors > 0 && !(flags & flag_discard)) {
      Write w;
      w.disk_offset = sector * sector_size;
      w.length = sectors * sector_size;
      w.data_offset = at;
      w.fua = (flags & flag_fua) != 0;
      w.entry = static_cast<std::size_t>(i);
      at += w.length;
      if (at > b.size()) {
        errno = 0;
        fail(path + ": data of entry " + std::to_string(i) + " lies past the end");
      }
      log.epochs.back().writes.push_back(w);
    } else if (flags & flag_discard) {
      // Discard is off in the recordings; a discarded range keeps its data here.
    }
    if (flags & flag_flush) {
      log.epochs.back().closed = true;
      log.epochs.back().closing_flush_entry = static_cast<std::size_t>(i);
      log.epochs.emplace_back();
    }
  }
}

// A crash state: every write of the epochs before `epoch`, then the chosen
// writes of that epoch in log order; `torn`, when set, is applied only up to
// `torn_length` bytes.
struct State {
  std::size_t epoch = 0;
  std::vector<std::size_t> chosen;
  bool has_torn = false;
  std::size_t torn = 0;
  std::uint64_t torn_length = 0;
  std::string description;
  bool final = false;  // every write of the log
};

std::string write_list(const Epoch& e, const std::vector<std::size_t>& chosen) {
  std::string s;
  for (std::size_t i : chosen) s += (s.empty() ? "" : ",") + std::to_string(e.writes[i].entry);
  return "{" + s + "}";
}

// Whether a subset could be what the disk holds: every FUA write before the
// last chosen write is chosen too.
bool fua_consistent(const Epoch& e, const std::vector<std::size_t>& chosen) {
  if (chosen.empty()) return true;
  std::size_t last = chosen.back();
  std::size_t c = 0;
  for (std::size_t i = 0; i <= last; ++i) {
    bool taken = c < chosen.size() && chosen[c] == i;
    if (taken) ++c;
    if (e.writes[i].fua && !taken) return false;
  }
  return true;
}

std::vector<State> crash_states(const Log& log) {
  std::vector<State> states;
  std::set<std::pair<std::size_t, std::vector<std::size_t>>> seen;
  auto add = [&](std::size_t epoch, std::vector<std::size_t> chosen, std::string description) {
    // The state that holds all of an epoch is the next epoch's start.
    const Epoch& e = log.epochs[epoch];
    if (chosen.size() == e.writes.size() && epoch + 1 < log.epochs.size()) {
      ++epoch;
      chosen.clear();
    }
    if (!seen.insert({epoch, chosen}).second) return;
    State s;
    s.epoch = epoch;
    s.chosen = std::move(chosen);
    s.description = std::move(description);
    states.push_back(std::move(s));
  };

  std::uint64_t seed = 0;
  for (const Epoch& e : log.epochs) {
    for (const Write& w : e.writes) seed = seed * 131 + w.disk_offset + log.bytes.data()[w.data_offset];
  }
  std::mt19937_64 random(seed);

  for (std::size_t k = 0; k < log.epochs.size(); ++k) {
    const Epoch& e = log.epochs[k];
    std::string where =
        k == 0 ? "at the start" : "at the flush, entry " + std::to_string(log.epochs[k - 1].closing_flush_entry);
    add(k, {}, where);
    std::size_t n = e.writes.size();
    if (n == 0) continue;
    std::string after =
        (k == 0 ? "from the start" : "after the flush, entry " + std::to_string(log.epochs[k - 1].closing_flush_entry));
    for (std::size_t j = 1; j <= n; ++j) {
      std::vector<std::size_t> chosen(j);
      for (std::size_t i = 0; i < j; ++i) chosen[i] = i;
      std::string what = j == n && !e.closed
                             ? "every write to the end of the log"
                             : "the first " + std::to_string(j) + " of " + std::to_string(n) + " writes";
      add(k, chosen, what + " " + after + " " + write_list(e, chosen));
    }
    auto add_subset = [&](const std::vector<std::size_t>& chosen) {
      if (!fua_consistent(e, chosen)) return;
      add(k, chosen, "writes " + write_list(e, chosen) + " of " + std::to_string(n) + " " + after);
    };
    if (n <= all_subsets_limit) {
      for (std::uint64_t mask = 1; mask + 1 < (std::uint64_t{1} << n); ++mask) {
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < n; ++i) {
          if (mask & (std::uint64_t{1} << i)) chosen.push_back(i);
        }
        add_subset(chosen);
      }
    } else {
      for (int r = 0; r < random_subsets; ++r) {
        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < n; ++i) {
          if (random() & 1) chosen.push_back(i);
        }
        add_subset(chosen);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Write& w = e.writes[i];
      std::uint64_t last_tear = 0;
      for (int q = 1; q <= 3; ++q) {
        std::uint64_t tear = w.length * static_cast<std::uint64_t>(q) / 4 / tear_unit * tear_unit;
        if (tear == 0 || tear == last_tear || tear >= w.length) continue;
        last_tear = tear;
        State s;
        s.epoch = k;
        for (std::size_t j = 0; j < i; ++j) s.chosen.push_back(j);
        s.has_torn = true;
        s.torn = i;
        s.torn_length = tear;
        s.description = "write entry " + std::to_string(w.entry) + " torn at " + std::to_string(q) +
                        "/4, behind the writes before it " + after;
        states.push_back(std::move(s));
      }
    }
  }
  for (State& s : states) {
    s.final = !s.has_torn && s.epoch + 1 == log.epochs.size() && s.chosen.size() == log.epochs.back().writes.size();
  }
  return states;
}

// The base image's data, without its holes.
struct Extent {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> data;
};

std::vector<Extent> read_base(const std::string& path, std::uint64_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("cannot stat " + path);
  size = static_cast<std::uint64_t>(st.st_size);
  std::vector<Extent> extents;
  off_t at = 0;
  while (static_cast<std::uint64_t>(at) < size) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;  // only a hole remains
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    Extent e;
    e.offset = static_cast<std::uint64_t>(data);
    e.data.resize(static_cast<std::size_t>(hole - data));
    if (::pread(fd, e.data.data(), e.data.size(), data) != static_cast<ssize_t>(e.data.size())) {
      fail("cannot read " + path);
    }
    extents.push_back(std::move(e));
    at = hole;
  }
  ::close(fd);
  return extents;
}

void write_at(int fd, const std::uint8_t* data, std::uint64_t length, std::uint64_t offset, const std::string& path) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n <= 0) fail("cannot write " + path);
    data += n;
    length -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void write_state(int fd, const std::string& path, std::uint64_t origin, const std::vector<Extent>& base, const Log& log,
                 const State& s) {
  for (const Extent& e : base) write_at(fd, e.data.data(), e.data.size(), origin + e.offset, path);
  auto apply = [&](const Write& w, std::uint64_t length) {
    write_at(fd, log.bytes.data() + w.data_offset, length, origin + w.disk_offset, path);
  };
  for (std::size_t k = 0; k < s.epoch; ++k) {
    for (const Write& w : log.epochs[k].writes) apply(w, w.length);
  }
  const Epoch& e = log.epochs[s.epoch];
  for (std::size_t i : s.chosen) apply(e.writes[i], e.writes[i].length);
  if (s.has_torn) apply(e.writes[s.torn], s.torn_length);
}

int run(int argc, char** argv) {
  if (argc != 6 || (std::string(argv[4]) != "--dir" && std::string(argv[4]) != "--batch")) {
    std::fprintf(stderr, "usage: replay LOG BASE_IMAGE STATES_FILE (--dir DIR | --batch FILE)\n");
    return 2;
  }
  Log log(argv[1]);
  parse_log(argv[1], log);
  std::uint64_t size = 0;
  std::vector<Extent> base = read_base(argv[2], size);
  for (const Epoch& e : log.epochs) {
    for (const Write& w : e.writes) {
      if (w.disk_offset + w.length > size) {
        errno = 0;
        fail("entry " + std::to_string(w.entry) + " writes past the end of the image");
      }
    }
  }
  std::vector<State> states = crash_states(log);

  std::ofstream list(argv[3]);
  if (!list) fail(std::string("cannot create ") + argv[3]);
  bool batch = std::string(argv[4]) == "--batch";
  std::uint64_t stride = (size + batch_alignment - 1) / batch_alignment * batch_alignment;
  int batch_fd = -1;
  if (batch) {
    batch_fd = ::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (batch_fd < 0) fail(std::string("cannot create ") + argv[5]);
    if (::ftruncate(batch_fd, static_cast<off_t>(stride * states.size())) != 0) fail("cannot size the batch");
  }
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (batch) {
      write_state(batch_fd, argv[5], stride * i, base, log, states[i]);
      list << i << '\t' << stride * i << '\t' << (states[i].final ? "final" : "-") << '\t' << states[i].description
           << '\n';
    } else {
      std::string path = std::string(argv[5]) + "/state-" + std::to_string(i) + ".img";
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) fail("cannot create " + path);
      write_state(fd, path, 0, base, log, states[i]);
      if (::close(fd) != 0) fail("cannot write " + path);
      list << i << '\t' << 0 << '\t' << (states[i].final ? "final" : "-") << '\t' << states[i].description << '\n';
    }
  }
  if (batch && ::close(batch_fd) != 0) fail(std::string("cannot write ") + argv[5]);
  list.close();
  if (!list) fail(std::string("cannot write ") + argv[3]);
  std::size_t writes = 0;
  std::size_t flushes = 0;
  for (const Epoch& e : log.epochs) {
    writes += e.writes.size();
    flushes += e.closed ? 1 : 0;
  }
  std::printf("%zu entries, %zu writes, %zu flushes, %zu states\n", log.entries, writes, flushes, states.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replay: %s\n", e.what());
    return 1;
  }
}
