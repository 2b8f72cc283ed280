// The process's heap, as the system sees it.
#ifndef ORDWYN_PLATFORM_MEMORY_H_
#define ORDWYN_PLATFORM_MEMORY_H_

namespace ordwyn::platform {

// Hands the heap's free pages back to the system. The allocator keeps what
// a command freed for later use, so without this the agent would stay at
// the size of its largest command (a whole folder's plan) while it waits.
// Costs a walk of the free lists; call it between commands, not per item.
void release_free_memory() noexcept;

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_MEMORY_H_
