// Linux: posix_memalign blocks, freed like any other; MADV_POPULATE_WRITE (Linux 5.14 and later;
// older kernels refuse it with EINVAL, and the pages come at first touch as before).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/memory.h"

namespace platform {

void back_with_memory(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t to = (begin + size) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

void* allocate_aligned(std::size_t size, std::size_t alignment) {
    void* block = nullptr;
    return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void free_aligned(void* block) { std::free(block); }

}  // namespace platform
