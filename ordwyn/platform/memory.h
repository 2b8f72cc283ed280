// The process's heap, as the system sees it.
#ifndef ORDWYN_PLATFORM_MEMORY_H_
#define ORDWYN_PLATFORM_MEMORY_H_

#include <cstddef>

namespace ordwyn::platform {

// Hands the heap's free pages back to the system. The allocator keeps what
// a command freed for later use, so without this the agent would stay at
// the size of its largest command (a whole folder's plan) while it waits.
// Costs a walk of the free lists; call it between commands, not per item.
void release_free_memory() noexcept;

// Serves every block of `min_bytes` or more from a mapping of its own, given
// back to the system as soon as it is freed, for the whole process. Without
// it the allocator raises that bound after the first large block is freed
// and serves the next from the heap, where a growing vector (a whole
// folder's files, items or ids) leaves each of its smaller copies behind as
// a hole: a second command over the same folder then peaks well above the
// first. Call once, at start, before any thread.
void keep_large_blocks_apart(std::size_t min_bytes) noexcept;

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_MEMORY_H_
