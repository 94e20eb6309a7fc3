// Helpers shared by the allocator tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dorvalith/segment.hpp"

namespace dorvalith_test {

// A check inside a child process: reports on standard error (which the parent shows) and ends
// the child with status 1.
#define CHILD_CHECK(condition)                                                                        \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "child check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::_Exit(1);                                                                            \
        }                                                                                             \
    } while (0)

// Runs `body` in a freshly started copy of the test binary (its own allocator state, its own
// environment, configuration not yet read). Passes when the body returns.
#define IN_FRESH_PROCESS(...)                                \
    do {                                                     \
        GTEST_FLAG_SET(death_test_style, "threadsafe");      \
        EXPECT_EXIT(                                         \
            {                                                \
                __VA_ARGS__;                                 \
                std::fprintf(stderr, "child finished\n");    \
                std::_Exit(0);                               \
            },                                               \
            ::testing::ExitedWithCode(0), "child finished"); \
    } while (0)

inline std::size_t page_index(const void* p) { return dorvalith::page_index_of(p); }
inline dorvalith::PageDescriptor& page_of(const void* p) {
    return dorvalith::segment_of(p)->pages[dorvalith::page_index_of(p)];
}
inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Seconds of the long-running stress tests: RUVA_STRESS_SECONDS, else `fallback`.
inline double stress_seconds(double fallback) {
    const char* text = std::getenv("RUVA_STRESS_SECONDS");
    if (text == nullptr) return fallback;
    double value = std::strtod(text, nullptr);
    return value > 0 ? value : fallback;
}

}  // namespace dorvalith_test
