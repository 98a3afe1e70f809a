// Asks, through the program's own allocation functions, for more memory than
// any machine has: the process must end with "memory allocation of N bytes
// failed" on standard error and the fast-fail status, 0xC0000409.
#include <cstddef>
#include <new>

#include "platform/console.h"

int main() {
    platform::start_process();
    // Not a constant, and the block kept where the compiler must store it
    // (an allocation nothing uses may be left out), so that the request is
    // made as asked, at run time.
    volatile std::size_t size = std::size_t{1} << 62;
    static void* volatile block;
    block = ::operator new[](size);
    // Reached only if the memory was there.
    return block == nullptr ? 3 : 2;
}
