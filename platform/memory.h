// Memory the program is about to fill: asking the system to back it now.
#pragma once

#include <cstddef>

namespace platform {

// Asks the system to back [data, data + size) with memory now, in one go,
// rather than page by page at first touch (each a fault into the kernel, and
// the writes that touch them may be the kernel's own, copying received
// bytes). Only whole pages inside the range are asked for; where the system
// cannot do this, nothing happens.
void back_with_memory(void* data, std::size_t size);

}  // namespace platform
