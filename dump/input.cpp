/*
 * Opens an input, either as a regular file read piece by piece or as bytes held in memory, and
 * delivers its records one at a time. Standard input and files that are not regular are read
 * whole, up to a limit, so that the size is known before the first record. RecordReader depends on
 * that size: start comes first, settling kind and layout, then next until it returns null, and
 * trailing for the bytes left over. Records are handed out as pointers into a buffer whose
 * contents move, so each is good only until the next call.
 */
#include "dump/input.h"

#include <algorithm>
#include <cstring>
#include <istream>

#include "orbit_db/orb_record.h"
#ifdef _WIN32
#include "platform/windows_system.h"
#else
#include "platform/posix_system.h"
#endif

namespace kepsync::dump {

namespace {

std::string endless_message(const std::string& name) {
  return "cannot read '" + name + "': it is not a regular file, and it goes on beyond " +
         std::to_string(unsized_input_limit) + " bytes";
}

}  // namespace

// One instance for the whole process; an Input keeps a pointer to its system until it is
// destroyed.
platform::System& native_system() {
#ifdef _WIN32
  static platform::WindowsSystem system;
#else
  static platform::PosixSystem system;
#endif
  return system;
}

// system_ is null when the bytes are held in memory, so only a file still open is closed. The
// result can be ignored because the file was only read.
Input::~Input() {
  if (system_ != nullptr) platform::ignore(system_->close(file_));
}

std::unique_ptr<Input> Input::held(FileBytes bytes) {
  std::unique_ptr<Input> input(new Input);
  input->held_ = std::move(bytes);
  // Taken from held_, since bytes has been moved from.
  input->size_ = input->held_.size();
  return input;
}

std::unique_ptr<Input> Input::read_stream(std::istream& in, const std::string& name, std::string& error,
                                          Failure& failure) {
  FileBytes bytes;
  // Room for one byte beyond the limit, which tells that the input goes on.
  bytes.reserve(unsized_input_limit + 1);
  constexpr std::size_t block = std::size_t{1} << 16;
  while (in && bytes.size() <= unsized_input_limit) {
    const std::size_t at = bytes.size();
    // The last block is cut to end one byte beyond the limit. With a limit of 4 MiB, 64 full
    // blocks reach it exactly and the next asks for a single byte; if that arrives, the input is
    // too long.
    bytes.resize(std::min(at + block, unsized_input_limit + 1));
    in.read(reinterpret_cast<char*>(bytes.data() + at), static_cast<std::streamsize>(bytes.size() - at));
    bytes.resize(at + static_cast<std::size_t>(in.gcount()));
  }
  // Only bad is tested: reaching the end in the middle of a block sets the fail bit as well, and
  // that is the normal way for the loop to stop.
  if (in.bad()) {
    error = "cannot read '" + name + "'";
    failure = Failure::unreadable;
    return nullptr;
  }
  if (bytes.size() > unsized_input_limit) {
    error = endless_message(name);
    failure = Failure::endless;
    return nullptr;
  }
  return held(std::move(bytes));
}

std::unique_ptr<Input> Input::open(platform::System& system, const std::string& name, std::istream* standard_input,
                                   std::string& error, Failure& failure) {
  if (name == "-" && standard_input != nullptr) return read_stream(*standard_input, name, error, failure);
  // Set in advance, so that the error returns below need only their message, except the one for
  // endless input.
  failure = Failure::unreadable;
  platform::Opened opened = system.open_read(name);
  if (!opened.ok()) {
    if (opened.status.error == platform::Error::not_found) {
      error = "cannot open '" + name + "': no such file";
    } else if (system.file_system_facts(name).target == platform::EntryKind::directory) {
      error = "cannot read '" + name + "': it is a directory";
    } else {
      error = "cannot open '" + name + "'";
    }
    return nullptr;
  }
  std::unique_ptr<Input> input(new Input);
  // From here on the destructor closes the handle, on whichever path the function is left.
  input->system_ = &system;
  input->file_ = opened.handle;
  if (std::optional<std::uint64_t> size = system.regular_file_size(opened.handle)) {
    input->size_ = *size;
    failure = Failure::none;
    return input;
  }
  // A device, a FIFO, a pipe: what it delivers, up to the limit and one
  // byte beyond it, held in memory; the file is closed at once.
  FileBytes bytes(unsized_input_limit + 1);
  platform::Transfer got = fill_block(system, opened.handle, bytes.data(), bytes.size());
  bytes.resize(got.count);
  // Cleared so that the destructor does not close the handle a second time.
  input->system_ = nullptr;
  platform::ignore(system.close(opened.handle));
  if (!got.ok()) {
    error = "cannot read '" + name + "'";
    return nullptr;
  }
  if (bytes.size() > unsized_input_limit) {
    error = endless_message(name);
    failure = Failure::endless;
    return nullptr;
  }
  failure = Failure::none;
  return held(std::move(bytes));
}

// From memory, n must not exceed what is left, as it is not checked here; RecordReader keeps to
// this by counting down its unread bytes. The test for n > 0 keeps memcpy from being given the
// null pointer that an empty vector may have.
platform::Transfer Input::read(std::uint8_t* data, std::size_t n) {
  if (system_ == nullptr) {
    if (n > 0) std::memcpy(data, held_.data() + position_, n);
    position_ += n;
    return {n, platform::Status{}};
  }
  platform::Transfer got = fill_block(*system_, file_, data, n);
  // A file cut short while it is read ends before the size it was opened with.
  if (got.ok() && got.count < n) return {got.count, platform::Status::failed()};
  return got;
}

// With no header, records of 100 bytes and a shortest partial of 60, a size of 270 gives three
// records, the last a partial of 70; a size of 230 gives two, with 30 bytes dropped from offset
// 200.
RecordLayout layout_of(std::uint64_t size, FileKind kind) {
  RecordLayout layout;
  const std::uint64_t first = first_record_offset(kind);
  const std::uint64_t record = record_size(kind);
  if (size <= first) return layout;
  layout.count = (size - first) / record;
  const auto rest = static_cast<std::size_t>((size - first) % record);
  if (rest >= shortest_partial(kind)) {
    ++layout.count;
    layout.partial = rest;
  } else if (rest > 0) {
    layout.trailing_offset = first + layout.count * record;
    layout.dropped = rest;
  }
  return layout;
}

// The buffer is an area of front bytes for what is carried over, followed by room for one block.
RecordReader::RecordReader(Input& input, std::size_t block_size)
    : input_(input), block_size_(block_size), buffer_(front + block_size), unread_(input.size()) {}

// Makes n undelivered bytes lie in one piece from begin_, without consuming them; false when the
// input ends or fails first. A block smaller than n takes several rounds. The area before the
// block must have room for the last record and up to n - 1 further bytes.
bool RecordReader::hold(std::size_t n) {
  while (end_ - begin_ < n) {
    if (failed_) return false;
    // What is left of the block goes in front of it, with the record
    // delivered last: a partial record takes that one's bytes.
    const std::size_t keep_from = previous_ ? *previous_ : begin_;
    const std::size_t kept = end_ - keep_from;
    const std::size_t to = front - kept;
    std::memmove(buffer_.data() + to, buffer_.data() + keep_from, kept);
    if (previous_) previous_ = to;
    // Say front is 500, the last record is at 1000, begin_ at 1100 and end_ at 1130: the 130 bytes
    // move to 370, begin_ becomes 470, and the 30 left over end where the new block starts.
    begin_ = begin_ - keep_from + to;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, unread_));
    platform::Transfer got = input_.read(buffer_.data() + front, want);
    end_ = front + got.count;
    unread_ -= got.count;
    // Only noted here, because the bytes that did arrive may be enough. Without the test for 0, a
    // request beyond the end would loop forever.
    if (!got.ok() || want == 0) failed_ = true;
  }
  return true;
}

// A given kind overrides detection. When reading fails, error is left untouched; it is set only
// when the file is not a whole orbit database.
bool RecordReader::start(std::optional<FileKind> kind, std::string& error) {
  const std::uint64_t size = input_.size();
  const auto start = static_cast<std::size_t>(std::min<std::uint64_t>(size, orb_signature_size));
  if (!hold(start)) return false;
  const bool signature = has_orb_signature({buffer_.data() + begin_, start});
  kind_ = kind.value_or(signature ? FileKind::orbits : FileKind::satellites);
  if (kind_ == FileKind::orbits) {
    if (!signature) {
      error = std::string("is not an orbit database: it does not begin with \"") + orb_signature + "\"";
      return false;
    }
    if (size < orb_header_size) {
      error = "is not a whole orbit database: its header ends after " + std::to_string(size) + " of " +
              std::to_string(orb_header_size) + " bytes";
      return false;
    }
    if (!hold(orb_header_size)) return false;
    // Copied, because later blocks overwrite the buffer. hold consumed nothing, so the signature
    // is included.
    header_.assign(buffer_.data() + begin_, buffer_.data() + begin_ + orb_header_size);
    begin_ += orb_header_size;
  }
  layout_ = layout_of(size, kind_);
  assembled_.assign(record_size(kind_), 0);
  return true;
}

// Null means the end of the records or a failed read.
const std::uint8_t* RecordReader::next() {
  if (index_ >= layout_.count) return nullptr;
  const std::size_t size = record_size(kind_);
  const std::size_t length = is_partial(index_) ? layout_.partial : size;
  if (!hold(length)) return nullptr;
  // Computed after hold, which may have moved the bytes.
  const std::uint8_t* record = buffer_.data() + begin_;
  if (length < size) {
    // kepsync's record buffer keeps the bytes of the record before behind
    // those that the file still holds; zeros before the first.
    if (previous_) std::memcpy(assembled_.data(), buffer_.data() + *previous_, size);
    std::memcpy(assembled_.data(), record, length);
    record = assembled_.data();
  }
  previous_ = begin_;
  begin_ += length;
  ++index_;
  return record;
}

// Goes through the records not yet delivered first, so none can be read afterwards. The result is
// empty both when nothing is left over and when reading failed.
std::span<const std::uint8_t> RecordReader::trailing() {
  while (next() != nullptr) {
  }
  if (failed_ || !hold(layout_.dropped)) return {};
  return {buffer_.data() + begin_, layout_.dropped};
}

}  // namespace kepsync::dump
