// Storage that a System gives out for the program's data, such as the
// satellite table's record copies: pieces carved out of larger blocks, so
// that many small pieces cost few allocations. Nothing is given back before
// the pool goes, as the program keeps what it obtains until it ends.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kepsync::platform {

class StoragePool {
 public:
  StoragePool() = default;
  // A copy starts with no storage of its own: what the original gave out
  // stays the original's (a test copies an in-memory system to see what a
  // second run would find).
  StoragePool(const StoragePool& /*original*/) noexcept {}
  StoragePool& operator=(const StoragePool& /*original*/) noexcept { return *this; }
  StoragePool(StoragePool&&) noexcept = default;
  StoragePool& operator=(StoragePool&&) noexcept = default;
  ~StoragePool() = default;

  // bytes of storage aligned for any object, or nullptr when memory is
  // exhausted. Never throws.
  void* obtain(std::size_t bytes) noexcept;

 private:
  struct Free {
    void operator()(void* block) const { std::free(block); }
  };
  // From malloc, whose failure is a null pointer: operator new would call
  // the program's handler for exhausted memory first.
  std::vector<std::unique_ptr<void, Free>> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::size_t size_ = 0;  // of the last block
};

}  // namespace kepsync::platform
