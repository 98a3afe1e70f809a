// Windows: pages are left to come at first touch.
#include "platform/memory.h"

namespace platform {

void back_with_memory(void*, std::size_t) {}

}  // namespace platform
