// Replaces the global allocation functions so that running out of memory ends
// the process at once with a short report, instead of throwing into code that
// is written without exceptions. The body buffer does not come through here:
// it grows with realloc and reports "out of memory" as an I/O error.
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

// Writes "memory allocation of N bytes failed\n" to standard error and aborts,
// touching neither the heap nor the buffered standard output.
[[noreturn]] void allocation_failed(std::size_t size) {
    static constexpr char kPrefix[] = "memory allocation of ";
    static constexpr char kSuffix[] = " bytes failed\n";
    char line[sizeof kPrefix + 20 + sizeof kSuffix];
    std::size_t at = 0;
    for (char c : kPrefix) {
        if (c != '\0') line[at++] = c;
    }
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    while (count != 0) line[at++] = digits[--count];
    for (char c : kSuffix) {
        if (c != '\0') line[at++] = c;
    }
    std::size_t done = 0;
    while (done < at) {
        ssize_t n = ::write(2, line + done, at - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::abort();
}

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) allocation_failed(size);
    return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    void* p = nullptr;
    if (::posix_memalign(&p, align, size == 0 ? 1 : size) != 0) allocation_failed(size);
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
