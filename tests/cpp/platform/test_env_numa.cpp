/*
 * Checks read_env against a real environment variable, and current_cpu_location against a thread
 * pinned to one processor. Both tests change state that outlives them, the variable and the
 * affinity mask, so each puts it back or removes it.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "platform/env.hpp"
#include "platform/numa.hpp"

namespace {

TEST(Env, ValueMustFitWithItsTerminatorInThirtyTwoBytes) {
    struct Case {
        const char* value;  // null: unset
        std::size_t result;
        const char* copied;  // null: nothing copied
    };
    // A value of 31 characters is copied and returns 31. One of 32 returns 33, its length plus the
    // terminator, and copies nothing.
    const std::string d31(31, '7'), d32(32, '7'), d40(40, 'x');
    const Case cases[] = {
        {nullptr, 0, nullptr},
        {"", 0, nullptr},
        {"1", 1, "1"},
        {" 12 ", 4, " 12 "},
        {d31.c_str(), 31, d31.c_str()},
        {d32.c_str(), 33, nullptr},
        {d40.c_str(), 41, nullptr},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("RUVA_PLATFORM_ENV_PROBE");
        } else {
            setenv("RUVA_PLATFORM_ENV_PROBE", c.value, 1);
        }
        char buffer[platform::ENV_BUFFER_SIZE];
        // The fill makes an untouched buffer recognisable: where nothing may be copied, the first
        // byte must still be '#'.
        std::memset(buffer, '#', sizeof buffer);
        std::size_t n = platform::read_env("RUVA_PLATFORM_ENV_PROBE", buffer);
        EXPECT_EQ(n, c.result) << (c.value ? c.value : "(unset)");
        if (c.copied != nullptr) {
            EXPECT_STREQ(buffer, c.copied);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    unsetenv("RUVA_PLATFORM_ENV_PROBE");
}

TEST(Numa, LocationNamesTheProcessorWeRunOn) {
    // Pin to one processor so that the answer is deterministic.
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    int target = -1;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        // Later hits overwrite earlier ones, so this picks the highest processor the thread is
        // already allowed to use.
        if (CPU_ISSET(i, &original)) target = i;
    }
    ASSERT_GE(target, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(target, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    auto location = platform::current_cpu_location();
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // thread pinned for later tests.
    sched_setaffinity(0, sizeof original, &original);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->processor, static_cast<std::uint32_t>(target));
    EXPECT_LT(location->node, 1024u);
}

}  // namespace
