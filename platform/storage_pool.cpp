#include "platform/storage_pool.h"

#include <new>
#include <utility>

namespace kepsync::platform {

namespace {

// A block holds a satellite file's worth of record copies in two pieces:
// 16 KiB, 113 records of 144 bytes.
constexpr std::size_t block_size = std::size_t{16} * 1024;
constexpr std::size_t alignment = alignof(std::max_align_t);

}  // namespace

void* StoragePool::obtain(std::size_t bytes) noexcept {
  const std::size_t size = (bytes + alignment - 1) / alignment * alignment;
  if (size < bytes) return nullptr;
  if (blocks_.empty() || size_ - used_ < size) {
    const std::size_t new_size = size > block_size ? size : block_size;
    // malloc aligns for any object of the default alignment.
    std::unique_ptr<void, Free> block(std::malloc(new_size));
    if (!block) return nullptr;
    try {
      blocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    used_ = 0;
    size_ = new_size;
  }
  void* piece = static_cast<std::byte*>(blocks_.back().get()) + used_;
  used_ += size;
  return piece;
}

}  // namespace kepsync::platform
