// Every message that kepsync and kepsync-undo print, each written once: the
// lines of standard output in the program's own words, and the parts of the
// one line on standard error that tells the cause of a failure. The places
// that print them, kepsync-dump --plan, which reads a run's output, and the
// fuzz targets, which predict it, all take them from here.
//
// Each message is a printf-style format in which %s stands for a text and %d
// for a whole number in decimal, filled in the order they stand; no other
// conversion and no other '%' appears. Its values are declared with it, and a
// format whose conversions do not match them does not compile. A message of
// standard output begins with a line feed, so that it stands after an empty
// line, but for the description line and the second piece of the usage text.
//
// The manual pages show every message, its values written as placeholders in
// italics (IT.ORB, N) or as the names the program fills in (IT.$$$, IT.BAK);
// tests/messages_test.cpp holds the two together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace kepsync::messages {

// What a conversion of a format stands for.
enum class Value : std::uint8_t {
  text,    // %s
  number,  // %d
};

// Which manual page shows a message: that of the program that prints it, or
// both where both print it. The line on standard error is described in
// kepsync(1) alone.
enum class Manual : std::uint8_t { kepsync, undo, both };

// A message as the catalogue lists it.
struct Entry {
  std::string_view format;
  Manual manual;
};

// The format with each conversion replaced, in turn, by one of the values.
std::string fill(std::string_view format, std::initializer_list<std::string> values);

// Whether the conversions of the format are exactly the given ones, in order.
constexpr bool conversions_are(std::string_view format, std::initializer_list<Value> values) {
  const Value* next = values.begin();
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    if (at + 1 == format.size() || next == values.end()) return false;
    const char conversion = format[++at];
    if (conversion != (*next == Value::text ? 's' : 'd')) return false;
    ++next;
  }
  return next == values.end();
}

// How a value of each kind is given.
template <Value kind>
using Given = std::conditional_t<kind == Value::text, std::string_view, long long>;

inline std::string text_of(std::string_view text) { return std::string(text); }
inline std::string text_of(long long number) { return std::to_string(number); }

// A message whose conversions take the values of the given kinds, in order.
// Called with them, it gives the text that is printed.
template <Value... kinds>
class Message {
 public:
  consteval Message(std::string_view format, Manual manual) : entry_{format, manual} {
    // Reached in a constant expression, the throw stops the compilation.
    if (!conversions_are(format, {kinds...})) throw "the conversions of the format do not match its values";
  }

  std::string operator()(Given<kinds>... values) const { return fill(entry_.format, {text_of(values)...}); }

  constexpr const Entry& entry() const { return entry_; }
  constexpr std::string_view format() const { return entry_.format; }

 private:
  Entry entry_;
};

// How many line feeds a format holds: as many as its message prints where
// no value holds one (a version, a number).
constexpr std::size_t line_feeds(std::string_view format) {
  std::size_t count = 0;
  for (char c : format) count += c == '\n' ? 1 : 0;
  return count;
}

using Text = Message<Value::text>;
using Plain = Message<>;

// --- Standard output: the opening lines of kepsync.

// The identification line, with the version.
inline constexpr Text identification{"\nKEPSYNC version %s\n", Manual::kepsync};
inline constexpr Plain description{"Update program for InstantTrack using KORVEX BBS satellites data base\n",
                                   Manual::kepsync};
// The usage text for fewer than two arguments, printed in these two pieces.
inline constexpr Plain usage{"\nUsage: KEPSYNC ", Manual::kepsync};
inline constexpr Plain usage_arguments{"satel.dat it.orb\n", Manual::kepsync};
// The moment the run started: month, day, year, hour, minute and second.
inline constexpr Message<Value::number, Value::number, Value::number, Value::number, Value::number, Value::number>
    date_and_time{"\n%d/%d/%d - %d:%d:%d\n", Manual::kepsync};

// --- Standard output: the loading of the satellites, and the database stage
// of a run and of an undo.

// A file that cannot be opened: the satellite file, the database or IT.BAK.
inline constexpr Text file_not_found{"\n'%s' file not found\n", Manual::both};
// A read error in the satellite file.
inline constexpr Text satellites_not_read{"\nCannot read '%s'\n", Manual::kepsync};
// No memory for one more satellite: how many are held, and the satellite file.
inline constexpr Message<Value::number, Value::text> no_memory_for_satellites{
    "\nNot enough memory for %d satellites in %s\n", Manual::kepsync};
// The database, and the most satellites that a run takes.
inline constexpr Message<Value::text, Value::number> too_many_satellites{
    "\n'%s' cannot handle more than %d satellites\n", Manual::kepsync};
// The work file, held by another run or undo.
inline constexpr Text work_file_in_use{"\n'%s' is in use by another run\n", Manual::both};
// Two names of one file.
inline constexpr Message<Value::text, Value::text> same_file{"\n'%s' and '%s' are the same file\n", Manual::both};
// The work file.
inline constexpr Text work_file_not_created{"\n'%s' cannot be created\n", Manual::both};
// The database, or IT.BAK, without the orbit database's signature.
inline constexpr Text not_an_orbit_database{"\n'%s' file is not a valuable IT.ORB data base\n", Manual::both};
// The database, whose records follow with a log line for each satellite applied.
inline constexpr Text updating{"\nUpdating '%s' data base\n", Manual::kepsync};
// A read error in the database.
inline constexpr Text database_not_read{"\nCannot read '%s': it is left unchanged\n", Manual::both};
// A write to the work file, or its flush, failed: the work file and the database.
inline constexpr Message<Value::text, Value::text> work_file_not_written{
    "\nCannot write '%s': '%s' is left unchanged\n", Manual::both};
// The database, replaced but not on stable storage.
inline constexpr Text replaced_not_durable{"\n'%s' replaced, but the change may not survive a power loss\n",
                                           Manual::both};
// The database, and the work file that holds the new one.
inline constexpr Message<Value::text, Value::text> not_replaced{
    "\n'%s' not replaced: the new data base is left in '%s'\n", Manual::both};

// --- Standard output: kepsync-undo alone.

inline constexpr Plain undo_usage{"\nUsage: kepsync-undo IT.ORB\n", Manual::undo};
// IT.BAK, which cannot be opened or read, and the database.
inline constexpr Message<Value::text, Value::text> backup_not_read{"\nCannot read '%s': '%s' is left unchanged\n",
                                                                   Manual::undo};
// The database, then IT.BAK twice.
inline constexpr Message<Value::text, Value::text, Value::text> restored{
    "\n'%s' restored from '%s'; the replaced one is now '%s'\n", Manual::undo};
// The database, IT.BAK twice, and the work file that holds the only copy of
// IT.BAK's old version.
inline constexpr Message<Value::text, Value::text, Value::text, Value::text> backup_only_in_work_file{
    "\n'%s' not replaced: '%s' now holds it as well, and the old '%s' is only in '%s'\n", Manual::undo};

// --- Standard error: the cause of a failure, in one line.

// The step that failed, the path it was taken on, and the cause with its
// additions.
inline constexpr Message<Value::text, Value::text, Value::text> cause_line{"kepsync: %s '%s': %s\n", Manual::kepsync};
// The cause alone, where no step and no path are told.
inline constexpr Text cause_line_alone{"kepsync: %s\n", Manual::kepsync};
// One more part of the line after the cause: a hint, or what became of IT.BAK.
inline constexpr Text cause_addition{"; %s", Manual::kepsync};

// Two lines of cause_line_alone, whole, for the last resorts, which print
// without making a text: where memory ran out (with cause::no_memory), and
// where anything else unforeseen stopped a program.
inline constexpr char memory_exhausted_line[] = "kepsync: not enough memory\n";
inline constexpr char internal_error_line[] = "kepsync: internal error\n";

// The step that failed, the first word of the cause line: a call, a rename
// over a name (replace), a symbolic link followed (resolve), a condition the
// run found itself (check), the lock, or the loading of the satellites.
namespace step {
inline constexpr Plain check{"check", Manual::kepsync};
inline constexpr Plain load{"load", Manual::kepsync};
inline constexpr Plain lock{"lock", Manual::kepsync};
inline constexpr Plain create{"create", Manual::kepsync};
inline constexpr Plain open{"open", Manual::kepsync};
inline constexpr Plain read{"read", Manual::kepsync};
inline constexpr Plain write{"write", Manual::kepsync};
inline constexpr Plain flush{"flush", Manual::kepsync};
inline constexpr Plain flush_directory_of{"flush directory of", Manual::kepsync};
inline constexpr Plain link{"link", Manual::kepsync};
inline constexpr Plain replace{"replace", Manual::kepsync};
inline constexpr Plain resolve{"resolve", Manual::kepsync};
inline constexpr Plain close{"close", Manual::kepsync};
}  // namespace step

// The causes that the program finds itself; a call that failed is told in
// the system's own words.
namespace cause {
inline constexpr Plain no_reason{"the system gave no reason", Manual::kepsync};
inline constexpr Plain no_memory{"not enough memory", Manual::kepsync};
inline constexpr Plain too_many_satellites{"more than 198 satellites, the most an orbit database run takes",
                                           Manual::kepsync};
inline constexpr Plain no_signature{"it does not begin with the orbit database's signature 0.85b", Manual::kepsync};
// The other name.
inline constexpr Text same_file{"the same file as '%s'", Manual::kepsync};
inline constexpr Plain lock_held{"another run holds the lock on the current directory", Manual::kepsync};
inline constexpr Plain other_filesystem{"it lies on another filesystem than the current directory", Manual::kepsync};
inline constexpr Plain work_file_changed{
    "it no longer names the file this run wrote, or not alone (another program removed, replaced or linked it)",
    Manual::kepsync};
inline constexpr Plain database_gone{"it no longer exists", Manual::kepsync};
}  // namespace cause

// What a user can do about a failure.
namespace hint {
inline constexpr Plain other_filesystem{
    "run it from the database's folder (or give IT.BAK's folder as the current one)", Manual::kepsync};
inline constexpr Plain disk_full{"the disk is full: free some space and run kepsync again", Manual::kepsync};
inline constexpr Plain quota_exceeded{"the disk quota is used up: free some space and run kepsync again",
                                      Manual::kepsync};
inline constexpr Plain file_too_large{"the file would be larger than the system allows here (a file size limit)",
                                      Manual::kepsync};
inline constexpr Plain backup_not_replaced{
    "IT.BAK cannot be replaced: move it away, or make it and its folder writable, and run kepsync again",
    Manual::kepsync};
inline constexpr Plain lock_held{"let it finish, then run kepsync again", Manual::kepsync};
inline constexpr Plain no_signature{"the satellite file goes first, the orbit database second", Manual::kepsync};
inline constexpr Plain same_file{"give each file its own path, away from the work files IT.$$$, IT.BK$ and IT.BAK",
                                 Manual::kepsync};
inline constexpr Plain work_file_changed{"let the other program finish, then run kepsync again", Manual::kepsync};
}  // namespace hint

// What became of IT.BAK, where a failure put it at stake.
namespace backup {
inline constexpr Plain as_it_was{"IT.BAK is left as it was", Manual::kepsync};
inline constexpr Plain holds_database{"IT.BAK now holds the database as it is", Manual::kepsync};
inline constexpr Plain holds_old_database{"IT.BAK holds the old database", Manual::kepsync};
}  // namespace backup

// Every message above.
inline constexpr auto every_message = std::to_array<Entry>({
    identification.entry(),
    description.entry(),
    usage.entry(),
    usage_arguments.entry(),
    date_and_time.entry(),
    file_not_found.entry(),
    satellites_not_read.entry(),
    no_memory_for_satellites.entry(),
    too_many_satellites.entry(),
    work_file_in_use.entry(),
    same_file.entry(),
    work_file_not_created.entry(),
    not_an_orbit_database.entry(),
    updating.entry(),
    database_not_read.entry(),
    work_file_not_written.entry(),
    replaced_not_durable.entry(),
    not_replaced.entry(),
    undo_usage.entry(),
    backup_not_read.entry(),
    restored.entry(),
    backup_only_in_work_file.entry(),
    cause_line.entry(),
    cause_line_alone.entry(),
    cause_addition.entry(),
    {memory_exhausted_line, Manual::kepsync},
    {internal_error_line, Manual::kepsync},
    step::check.entry(),
    step::load.entry(),
    step::lock.entry(),
    step::create.entry(),
    step::open.entry(),
    step::read.entry(),
    step::write.entry(),
    step::flush.entry(),
    step::flush_directory_of.entry(),
    step::link.entry(),
    step::replace.entry(),
    step::resolve.entry(),
    step::close.entry(),
    cause::no_reason.entry(),
    cause::no_memory.entry(),
    cause::too_many_satellites.entry(),
    cause::no_signature.entry(),
    cause::same_file.entry(),
    cause::lock_held.entry(),
    cause::other_filesystem.entry(),
    cause::work_file_changed.entry(),
    cause::database_gone.entry(),
    hint::other_filesystem.entry(),
    hint::disk_full.entry(),
    hint::quota_exceeded.entry(),
    hint::file_too_large.entry(),
    hint::backup_not_replaced.entry(),
    hint::lock_held.entry(),
    hint::no_signature.entry(),
    hint::same_file.entry(),
    hint::work_file_changed.entry(),
    backup::as_it_was.entry(),
    backup::holds_database.entry(),
    backup::holds_old_database.entry(),
});

}  // namespace kepsync::messages
