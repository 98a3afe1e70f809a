// Replaces the global allocation functions so that running out of memory ends
// the process at once with a short report, instead of throwing into code that
// is written without exceptions. The body buffer does not come through here:
// it grows with realloc and reports "out of memory" as an I/O error.
#include <cstdlib>
#include <new>

#include "platform/console.h"
#include "platform/memory.h"

namespace {

using platform::report_allocation_failure;

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) report_allocation_failure(size);
    return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    void* p = platform::allocate_aligned(size == 0 ? 1 : size, align);
    if (p == nullptr) report_allocation_failure(size);
    return p;
}

}  // namespace

// Every form is replaced, the non-throwing ones too: a request that cannot be
// met ends the process whichever form made it, and memory taken through one of
// these functions is always given back through one of these functions.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { platform::free_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { platform::free_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { platform::free_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    platform::free_aligned(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    platform::free_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    platform::free_aligned(p);
}
