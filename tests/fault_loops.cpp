/*
 * Builds the in-memory system for a layout and judges the traces and images that runs on it leave.
 * A Layout places the files before a run; afterwards it finds files in an image, tells which gap
 * the trace leaves open and reports harm. The free functions sort single trace lines for the
 * loops, by their text alone, so they depend on the wording of the trace.
 */
#include "tests/fault_loops.h"

namespace kepsync::testing {

namespace {

std::string upper(std::string name) {
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

}  // namespace

std::string Layout::database_file() const { return database_link_target ? database_link_target : database_path; }

MemorySystem Layout::system(const FileImage& inputs, const FileBytes& database, const FileBytes& backup,
                            const FileBytes& user_file) const {
  MemorySystem s;
  s.set_windows(windows);
  s.set_hard_links(hard_links);
  const std::string file = database_file();
  // "data/it.orb" needs the directory "data"; "it.orb" has no slash and needs none.
  if (file.find('/') != std::string::npos) s.add_directory(file.substr(0, file.rfind('/')));
  for (const auto& [input, bytes] : inputs) s.add_file(input, bytes);
  // Under Windows' rules "data/it.orb" is stored as "DATA/IT.ORB", so the program finds it only if
  // case is ignored.
  s.add_file(windows ? upper(file) : file, database);
  if (database_link_target) s.add_symlink(database_path, database_link_target);
  s.add_file(windows ? "it.bak" : "IT.BAK", backup);
  if (leftover_link) {
    s.add_file("thesis.txt", user_file);
    s.add_symlink("IT.$$$", "thesis.txt");
  }
  return s;
}

// An absent file gives nullopt and an empty one gives empty bytes, so callers can tell the two
// apart.
std::optional<FileBytes> Layout::in(const FileImage& image, const std::string& file) const {
  for (const auto& [path, bytes] : image) {
    if (path == file || (windows && upper(path) == upper(file))) return bytes;
  }
  return std::nullopt;
}

// The last matching call decides: a backup rename, a directory flush and a final rename leave
// Gap::backup, then none, then database. The trace must hold at least that many calls.
Gap Layout::windows_fat_gap(const MemorySystem& system, int calls) const {
  if (!windows || hard_links) return Gap::none;
  Gap gap = Gap::none;
  for (int i = 0; i < calls; ++i) {
    const std::string& line = system.trace()[static_cast<std::size_t>(i)];
    if (is_final_rename(line)) gap = Gap::database;
    if (line.find(" IT.BK$ IT.BAK") != std::string::npos) gap = Gap::backup;
    if (call_name(line) == "flush_directory_of") gap = Gap::none;
  }
  return gap;
}

void Layout::expect_no_harm(const MemorySystem& system, const FileBytes& user_file) const {
  if (leftover_link) {
    EXPECT_EQ(system.file("thesis.txt"), user_file);
  }
  if (database_link_target) {
    EXPECT_EQ(system.symlink(database_path), database_link_target);
  }
}

std::string Layout::harm_in(const FileImage& image, const FileBytes& user_file) const {
  // A missing thesis.txt counts as changed too, since nullopt equals no bytes.
  if (leftover_link && in(image, "thesis.txt") != user_file) return "the file behind IT.$$$ changed";
  if (database_link_target && in(image, database_path)) return "a file in place of the database's link";
  return "";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Layout's namespace.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

std::vector<Layout> fault_layouts() {
  return {here,
          Layout{"in_a_directory", "data/it.orb"},
          Layout{"here_without_hard_links", "it.orb", false},
          Layout{"in_a_directory_without_hard_links", "data/it.orb", false},
          Layout{"windows", "it.orb", true, true},
          Layout{"windows_in_a_directory", "data/it.orb", true, true},
          Layout{"windows_without_hard_links", "it.orb", false, true},
          Layout{"leftover_work_file_link", "it.orb", true, false, nullptr, true},
          Layout{"database_link_into_a_directory", "it.orb", true, false, "data/real.orb"},
          Layout{"database_link_without_hard_links", "it.orb", false, false, "data/real.orb"}};
}

bool backup_renamed_before(const MemorySystem& system, int n) {
  // Calls count from 1 and the trace from 0: for n = 3 this looks at entries 0 and 1, leaving out
  // call n itself.
  for (int i = 0; i + 1 < n && i < system.calls(); ++i) {
    if (system.trace()[static_cast<std::size_t>(i)].find(" IT.BK$ IT.BAK") != std::string::npos) return true;
  }
  return false;
}

bool may_lose_writes(const std::string& call) {
  const std::string name = call_name(call);
  return name == "flush" || name == "flush_after_rename" || name == "flush_directory_of" ||
         call.ends_with("close written");
}

std::vector<MemorySystem::Fault> faults_of(const std::string& call) {
  const std::string name = call_name(call);
  std::vector<MemorySystem::Fault> faults = {MemorySystem::Fault::error};
  if (name == "read" || name == "write") faults.push_back(MemorySystem::Fault::short_io);
  if (name == "link") faults.push_back(MemorySystem::Fault::unsupported);
  return faults;
}

const char* fault_name(MemorySystem::Fault fault) {
  switch (fault) {
    case MemorySystem::Fault::error:
      return "fails";
    case MemorySystem::Fault::short_io:
      return "comes up short";
    case MemorySystem::Fault::unsupported:
      return "meets no hard links";
  }
  // Reached only by a value outside the enumerators above; leaving out a default lets compilers
  // warn of an unhandled one.
  return "?";
}

}  // namespace kepsync::testing
