#include "ordwyn/platform/memory.h"

#include <malloc.h>

namespace ordwyn::platform {

void release_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace ordwyn::platform
