// glibc's allocator: mallopt and malloc_trim.
#include <malloc.h>

#include <algorithm>
#include <thread>

#include "http/freed_memory.hpp"

namespace ornika {
namespace {

// Blocks from this size on are mapped on their own. Setting it also stops glibc from raising
// the threshold after each large block freed, which is what keeps later answers in the heap.
constexpr int kMappedBlockBytes = 1024 * 1024;

}  // namespace

void LimitFreedMemoryKept() {
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2U, 16U)));
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace ornika
