// Windows: aligned blocks from the C runtime's own aligned heap functions;
// pages are left to come at first touch.
#include <malloc.h>

#include "platform/memory.h"

namespace platform {

void back_with_memory(void*, std::size_t) {}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
    return ::_aligned_malloc(size, alignment);
}

void free_aligned(void* block) { ::_aligned_free(block); }

}  // namespace platform
