// The input of fuzz_update, and the files that a run on it starts from.
//
//   byte 0     the setting: bits 0-2 the fault (see Fault), bit 3 a file
//              system without hard links, bit 4 an IT.BAK of an earlier run,
//              bit 5 the database in a directory
//   byte 1     which call the fault hits, counted modulo the calls of a run
//              without fault (for a memory fault: how many records get storage)
//   byte 2     after which call a power loss is taken, likewise
//   bytes 3-4  the length of the satellite file, little-endian, cut to what follows
//   then       the satellite file, then the orbit database: every byte left
//
// Missing leading bytes count as zero, so every input is a case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/expected.h"
#include "platform/memory_system.h"

namespace kepsync::fuzz {

using platform::FileBytes;

enum class Fault : std::uint8_t { none = 0, error = 1, short_io = 2, unsupported = 3, memory = 4 };

inline const FileBytes old_backup = {'o', 'l', 'd', ' ', 'b', 'a', 'c', 'k', 'u', 'p'};

struct UpdateCase {
  std::uint8_t setting = 0;
  std::uint8_t fault_call = 0;
  std::uint8_t power_loss_call = 0;
  FileBytes satellites;
  FileBytes database;

  Fault fault() const;  // values 5 to 7 mean none
  bool hard_links() const { return (setting & 0x08) == 0; }
  bool has_old_backup() const { return (setting & 0x10) != 0; }
  std::string database_path() const { return (setting & 0x20) != 0 ? "data/it.orb" : "it.orb"; }

  // The files before the run: satellite file, database and, as chosen, the
  // database's directory and an old IT.BAK. No fault is set yet.
  platform::MemorySystem system() const;
};

UpdateCase decode_update_case(const std::uint8_t* data, std::size_t size);
FileBytes encode_update_case(const UpdateCase& c);

}  // namespace kepsync::fuzz
