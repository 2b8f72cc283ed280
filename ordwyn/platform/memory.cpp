#include "ordwyn/platform/memory.h"

#include <malloc.h>

namespace ordwyn::platform {

void release_free_memory() noexcept { ::malloc_trim(0); }

void keep_large_blocks_apart(std::size_t min_bytes) noexcept {
  // Setting the bound also fixes it: the allocator no longer moves it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(min_bytes));
}

}  // namespace ordwyn::platform
