// Running out of memory: a short report on standard error, then abort().
#include "platform/console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <new>

namespace {

// Calls the reporter directly; the anchored pattern allows exactly this one line on standard error
// before SIGABRT ends the process.
TEST(OutOfMemoryDeathTest, ReportsTheSizeAndAborts) {
    EXPECT_EXIT(platform::report_allocation_failure(123456), testing::KilledBySignal(SIGABRT),
                "^memory allocation of 123456 bytes failed\n$");
}

#ifdef MEVO_OOM_HANDLER
// Built only with the handler: a failed new of SIZE_MAX / 2 bytes must report that size, which is
// 9223372036854775807 with a 64-bit size_t.
TEST(OutOfMemoryDeathTest, FailedNewEndsTheProcess) {
    constexpr std::size_t kHuge = SIZE_MAX / 2;
    EXPECT_EXIT(
        {
            void* volatile p = ::operator new(kHuge);
            (void)p;
        },
        testing::KilledBySignal(SIGABRT),
        "^memory allocation of 9223372036854775807 bytes failed\n$");
}
#endif

}  // namespace
