// What the current directory holds for a run, read without changing
// anything: the files, and the facts of the file system that decide whether
// the new database can take the old one's name. Every question goes to the
// System, so that the same checks run on the in-memory one in tests.
#include <algorithm>
#include <limits>

#include "dump/input.h"
#include "dump/plan.h"
#include "orbit_db/orb_record.h"
#include "platform/file_path.h"
#include "replacement/replacement.h"
#include "satellite/satel_record.h"
#include "satellite/satellite_table.h"

namespace kepsync::dump {

namespace {

using platform::EntryKind;
using platform::FileSystemFacts;

using platform::directory_part;

std::string shown_directory(const std::string& directory) {
  return directory.empty() ? "the current directory" : "'" + directory + "'";
}

std::string as_directory(const std::string& directory) { return directory.empty() ? "." : directory; }

std::string quoted_name(const std::string& name) { return "'" + name + "'"; }

// What a name that the plan does not read is.
std::string stream_words(const FileSystemFacts& facts) {
  if (facts.terminal) return "a terminal";
  return facts.target == EntryKind::fifo ? "a FIFO or a pipe" : "a socket";
}

enum class Read { whole, cut, failed };

// Reads the file at path through the system, at most limit bytes, and
// counts them: size.
Read read_file(platform::System& system, const std::string& path, std::uint64_t limit, std::uint64_t& size) {
  platform::Opened opened = system.open_read(path);
  if (!opened.ok()) return Read::failed;
  platform::OwnedFile file(system, opened.handle);
  std::vector<std::uint8_t> block(std::size_t{1} << 16);
  size = 0;
  while (size < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), limit - size));
    platform::Transfer got = system.read(file.get(), block.data(), want);
    size += got.count;
    if (!got.ok()) return Read::failed;
    if (got.count == 0) return Read::whole;
  }
  // At the limit: whether more follows is told by one more byte.
  std::uint8_t more = 0;
  platform::Transfer got = system.read(file.get(), &more, 1);
  if (!got.ok()) return Read::failed;
  return got.count == 0 ? Read::whole : Read::cut;
}

// Whether the file at path begins with the orbit database's signature.
bool begins_with_signature(platform::System& system, const std::string& path) {
  platform::Opened opened = system.open_read(path);
  if (!opened.ok()) return false;
  platform::OwnedFile file(system, opened.handle);
  std::uint8_t start[orb_signature_size] = {};
  std::size_t have = 0;
  while (have < orb_signature_size) {
    platform::Transfer got = system.read(file.get(), start + have, orb_signature_size - have);
    if (!got.ok() || got.count == 0) return false;
    have += got.count;
  }
  return has_orb_signature(start);
}

// How much of a device the plan reads: what the run reads before it stops.
// The satellites beyond the table's last slot end the run, whatever follows;
// a database that goes on after its header is more than a plan reads.
std::uint64_t device_limit(bool satellites) {
  return satellites ? std::uint64_t{satellite_table_slots + 1} * satel_record_size : orb_header_size;
}

}  // namespace

PlanInput read_plan_input(platform::System& system, const std::string& satellite_path,
                          const std::string& database_path) {
  PlanInput input;
  input.satellite_path = satellite_path;
  input.database_path = database_path;

  std::vector<std::string> names = {satellite_path, database_path, temporary_name, backup_name, backup_temporary_name};
  std::vector<platform::FileIdentity> identities;  // of the first name of each file found
  std::map<std::string, FileSystemFacts> facts;
  for (const std::string& name : names) {
    bool seen = false;
    for (const PlanEntry& entry : input.entries) seen = seen || entry.path == name;
    if (seen || facts.contains(name)) continue;
    const FileSystemFacts& here = facts[name] = system.file_system_facts(name);
    PlanEntry entry;
    entry.path = name;
    const bool input_file = name == satellite_path || name == database_path;
    // An input that is there but cannot be opened ends the run with status
    // 1; only one that does not exist is missing.
    auto cannot_be_opened = [&] {
      input.unopenable.insert(name);
      input.checked.push_back(quoted_name(name) + " exists but cannot be opened here: the run fails");
    };
    if (here.target == EntryKind::none) continue;  // nothing, or a link that leads nowhere
    if (here.target == EntryKind::directory) {
      entry.directory = true;
      input.entries.push_back(entry);
      continue;
    }
    const bool stream = here.target == EntryKind::fifo || here.target == EntryKind::socket || here.terminal;
    if (!input_file && here.target != EntryKind::regular) {
      // The run removes what is no regular file, and makes its own in its place.
      entry.special = true;
      entry.readable = true;
      entry.file = static_cast<int>(identities.size());
      identities.push_back(system.identify_entry(name));
      input.entries.push_back(std::move(entry));
      input.checked.push_back(quoted_name(name) + " is no regular file: the run removes it");
      continue;
    }
    if (input_file && here.target == EntryKind::socket) {
      cannot_be_opened();
      continue;
    }
    if (input_file && stream) {
      // Reading it would take its data from the run.
      entry.unread = true;
      input.entries.push_back(std::move(entry));
      input.unchecked.push_back(quoted_name(name) + " is " + stream_words(here) +
                                ", which the plan does not read (that would take its data from the run): what "
                                "the run does depends on what it delivers");
      continue;
    }
    // A regular file is not read through: its size is told, and whether it
    // opens. Of a device only what the run reads before it stops.
    const bool device = here.target != EntryKind::regular;
    std::uint64_t size = 0;
    Read read = Read::whole;
    if (device || !here.size) {
      read = read_file(system, name,
                       device ? device_limit(name == satellite_path) : std::numeric_limits<std::uint64_t>::max(), size);
    } else {
      platform::Opened opened = system.open_read(name);
      if (opened.ok()) {
        platform::ignore(system.close(opened.handle));
        size = *here.size;
      } else {
        read = Read::failed;
      }
    }
    if (read == Read::failed) {
      if (input_file) {
        cannot_be_opened();
      } else {
        input.unchecked.push_back(quoted_name(name) + " exists but cannot be read here: the plan takes it as missing");
      }
      continue;
    }
    if (device) entry.limit = device_limit(name == satellite_path);
    if (read == Read::cut) {
      if (name == satellite_path) {
        input.checked.push_back(quoted_name(name) + " delivers more than " + std::to_string(satellite_table_slots) +
                                " satellites: the plan reads the " + std::to_string(size) +
                                " bytes that the run reads before it stops");
      } else if (begins_with_signature(system, name)) {
        input.unchecked.push_back(quoted_name(name) + " is a device that goes on beyond " + std::to_string(size) +
                                  " bytes: the plan reads no more of it");
      }
    }
    entry.readable = true;
    entry.size = size;
    const platform::FileIdentity id = system.identify(name);
    for (std::size_t i = 0; i < identities.size() && entry.file < 0; ++i) {
      if (platform::same_file(identities[i], id)) entry.file = static_cast<int>(i);
    }
    if (entry.file < 0) {
      entry.file = static_cast<int>(identities.size());
      identities.push_back(id);
      if (id.links > 1) entry.other_links = id.links - 1;
    }
    input.entries.push_back(std::move(entry));
  }
  // Names of one file that the run sees both of are no further names.
  for (PlanEntry& entry : input.entries) {
    if (!entry.readable || entry.other_links == 0) continue;
    std::uint64_t here = 0;
    for (const PlanEntry& other : input.entries) here += (other.readable && other.file == entry.file) ? 1U : 0U;
    entry.other_links = entry.other_links + 1 > here ? entry.other_links + 1 - here : 0;
  }

  // The run's own check of the entries an input names, which no copy in
  // memory can hold: bind mounts, views, every link of a chain.
  for (const std::string& path : {satellite_path, database_path}) {
    for (const char* name : {backup_name, temporary_name, backup_temporary_name}) {
      if (system.names_entry(path, name)) {
        input.named_entries.insert({path, name});
        input.checked.push_back(quoted_name(path) + " names the entry '" + name + "' of the current directory");
      }
    }
  }

  // Through a symbolic link the run refreshes the file that the link finally
  // names; one whose file cannot be told (a chain longer than the system
  // follows, an absolute name longer than it takes) it does not replace.
  std::string database_file = database_path;
  if (facts[database_path].entry == EntryKind::symlink && facts[database_path].target != EntryKind::none) {
    platform::ResolvedPath target = system.final_path(database_path);
    if (target.ok()) {
      input.database_target = target.path;
      database_file = target.path;
      input.checked.push_back(quoted_name(database_path) +
                              " is a symbolic link: the run refreshes the file it names, '" + target.path + "'");
    } else {
      input.database_unresolved = true;
      input.checked.push_back(quoted_name(database_path) +
                              " is a symbolic link whose file's full name cannot be told (" +
                              system.error_text(target.status) + "): the run does not replace it");
    }
  }
  const std::string database_directory = directory_part(database_file);
  const FileSystemFacts current = system.file_system_facts(".");
  const FileSystemFacts there =
      database_directory.empty() ? current : system.file_system_facts(as_directory(database_directory));

  // A run holds the lock on the current directory, and on its IT.$$$ (which
  // may have been renamed or removed meanwhile).
  const std::optional<bool> file_locked =
      facts[temporary_name].entry == EntryKind::none ? std::optional(false) : facts[temporary_name].locked;
  if (current.locked && file_locked) {
    input.temporary_locked = *current.locked || *file_locked;
    if (input.temporary_locked) {
      input.checked.push_back(std::string("another run holds the lock on '") + temporary_name + "' now");
    }
  } else {
    input.unchecked.push_back(std::string("whether another run holds the lock on '") + temporary_name + "'");
  }

  // The rename over the database stays on one filesystem and one mount of
  // it: a bind mount of the same filesystem refuses it as well.
  if (!database_directory.empty()) {
    const platform::FileIdentity here_id = system.identify(".");
    const platform::FileIdentity there_id = system.identify(as_directory(database_directory));
    if (!here_id.exists || !there_id.exists) {
      input.unchecked.push_back("which filesystem the database's directory lies on");
    } else if (here_id.device != there_id.device) {
      input.database_on_other_drive = true;
      input.checked.push_back("the database's directory lies on another filesystem than the current directory");
    } else if (current.mount && there.mount) {
      input.database_on_other_drive = *current.mount != *there.mount;
      input.checked.push_back(input.database_on_other_drive
                                  ? "the database's directory lies on another mount of the current directory's "
                                    "filesystem, across which nothing is renamed"
                                  : "the database's directory and the current directory are on one filesystem");
    } else {
      input.unchecked.push_back("whether the database's directory lies on another mount than the current directory");
    }
  }

  // Directories the run creates, removes and renames entries in.
  std::set<std::string> directories = {std::string(), database_directory};
  for (const std::string& directory : directories) {
    const FileSystemFacts& d = directory == database_directory ? there : current;
    if (d.writable && !*d.writable) {
      input.unwritable_directories.insert(directory);
      input.checked.push_back(shown_directory(directory) + " cannot be written to");
    } else if (d.immutable && *d.immutable) {
      input.unwritable_directories.insert(directory);
      input.checked.push_back(shown_directory(directory) + " is immutable (chattr +i)");
    } else if (d.append_only && *d.append_only) {
      input.append_only_directories.insert(directory);
      input.checked.push_back(shown_directory(directory) +
                              " is append-only (chattr +a): entries are made there, but none is removed or renamed");
    } else if (!d.writable || !d.immutable || !d.append_only) {
      input.unchecked.push_back("whether " + shown_directory(directory) +
                                " can be written to (its rights and attribute flags)");
    }
  }
  if (platform::takes_hard_links(current.file_system) == false ||
      platform::takes_hard_links(there.file_system) == false) {
    input.hard_links = false;
    input.checked.push_back("the filesystem keeps no hard links: the backup is made by copying");
  }

  // The entries the run removes or replaces: in a sticky directory only the
  // owner of an entry, or of the directory, may; an immutable or
  // append-only file nobody may.
  std::vector<std::pair<std::string, std::string>> replaced = {
      {temporary_name, ""}, {backup_name, ""}, {backup_temporary_name, ""}};
  if (!input.database_unresolved) replaced.emplace_back(database_file, database_directory);
  for (const auto& [name, directory] : replaced) {
    if (!facts.contains(name)) facts[name] = system.file_system_facts(name);
    const FileSystemFacts& f = facts[name];
    if (f.entry == EntryKind::none) continue;
    const FileSystemFacts& d = directory == database_directory ? there : current;
    if (!f.yours) {
      input.foreign_files.insert(name);
      // With protected hard links only a file this user may write is linked.
      if (f.writable == false) input.unlinkable.insert(name);
    }
    if (d.sticky && !d.yours) input.sticky_directories.insert(directory);
    if (d.sticky && !f.yours && !d.yours) {
      input.undeletable.insert(name);
      input.checked.push_back(quoted_name(name) + " belongs to another user in a sticky directory");
    }
    if ((f.immutable && *f.immutable) || (f.append_only && *f.append_only)) {
      input.undeletable.insert(name);
      input.unlinkable.insert(name);
      input.checked.push_back(quoted_name(name) + " is immutable or append-only (chattr)");
    } else if (!f.immutable || !f.append_only) {
      input.unchecked.push_back("the attribute flags of " + quoted_name(name) + ", which may forbid replacing it");
    }
  }
  for (const PlanEntry& entry : input.entries) {
    if (entry.directory && entry.path == backup_name) {
      input.checked.push_back(std::string("'") + backup_name + "' is a directory, which kepsync cannot delete");
    }
  }

  // Room for the new database in the current directory, and for a copy of
  // the old one where no hard link is made.
  std::uint64_t database_size = 0;
  for (const PlanEntry& entry : input.entries) {
    if (entry.path == database_path && entry.readable) database_size = entry.size;
  }
  const std::uint64_t writes = database_size * (input.hard_links ? 1 : 2);
  const std::uint64_t slack = 1 << 20;  // directory entries, blocks begun, metadata
  const std::string room =
      current.free_bytes ? std::to_string(*current.free_bytes) + " bytes free, the run writes " + std::to_string(writes)
                         : std::string();
  if (current.free_bytes && *current.free_bytes >= writes + slack) {
    input.checked.push_back("the disk has room for the new database: " + room);
  } else if (current.free_bytes) {
    input.unchecked.push_back("whether the disk has room for the new database: " + room);
  } else {
    input.unchecked.push_back("whether the disk has room for the new database");
  }
  input.assumed.push_back("nothing changes the files, and no other run starts, before the run");
  return input;
}

PlanInput read_plan_input(const std::string& satellite_path, const std::string& database_path) {
  platform::System& system = native_system();
  return read_plan_input(system, satellite_path, database_path);
}

}  // namespace kepsync::dump
