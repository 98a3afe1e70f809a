// Memory from the system: blocks aligned beyond what malloc promises, and
// asking the system to back memory the program is about to fill.
#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back [data, data + size) with memory now, in one go,
// rather than page by page at first touch (each a fault into the kernel, and
// the writes that touch them may be the kernel's own, copying received
// bytes). Only whole pages inside the range are asked for; where the system
// cannot do this, nothing happens.
void back_with_memory(void* data, std::size_t size);

// A block of `size` bytes at a multiple of `alignment` (a power of two, at
// least the size of a pointer), or null; freed only by free_aligned, as some
// systems keep such blocks apart from malloc's.
void* allocate_aligned(std::size_t size, std::size_t alignment);
void free_aligned(void* block);

}  // namespace platform
