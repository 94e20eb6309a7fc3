#include "platform/stack_walk.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Capture {
    std::uintptr_t frames[64] = {};
    std::size_t count = 0;
};

// Each level is a separate, non-inlined function so that each leaves one frame; the function
// addresses bound where their return addresses may lie.
__attribute__((noinline)) void level_c(Capture& out) {
    out.count = platform::capture_stack(out.frames, 64);
    asm volatile("" ::: "memory");  // keep the call from becoming a tail call
}
__attribute__((noinline)) void level_b(Capture& out) {
    level_c(out);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void level_a(Capture& out) {
    level_b(out);
    asm volatile("" ::: "memory");
}

bool inside(std::uintptr_t ip, void (*fn)(Capture&)) {
    auto start = reinterpret_cast<std::uintptr_t>(fn);
    return ip > start && ip < start + 256;
}

TEST(StackWalk, ReturnAddressesInnermostFirst) {
    Capture c;
    level_a(c);
    ASSERT_GE(c.count, 4u);
    EXPECT_TRUE(inside(c.frames[0], level_c));
    EXPECT_TRUE(inside(c.frames[1], level_b));
    EXPECT_TRUE(inside(c.frames[2], level_a));
}

TEST(StackWalk, SameCallSiteGivesTheSameStack) {
    Capture captures[2];
    // A loop the compiler may not unroll, so both captures come from one call instruction.
    for (volatile int i = 0; i < 2;) {
        level_a(captures[i]);
        i = i + 1;
    }
    Capture& first = captures[0];
    Capture& second = captures[1];
    ASSERT_EQ(first.count, second.count);
    for (std::size_t i = 0; i < first.count; ++i) EXPECT_EQ(first.frames[i], second.frames[i]);
}

__attribute__((noinline)) std::size_t recurse(int depth, Capture& out) {
    if (depth == 0) {
        out.count = platform::capture_stack(out.frames, 64);
        return out.count;
    }
    std::size_t n = recurse(depth - 1, out);
    asm volatile("" ::: "memory");
    return n;
}

TEST(StackWalk, DeepStacksAreCutAtThirtyTwoFrames) {
    Capture c;
    recurse(100, c);
    EXPECT_EQ(c.count, platform::MAX_STACK_FRAMES);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_NE(c.frames[i], 0u);
    // A smaller capacity is honoured.
    std::uintptr_t few[3];
    EXPECT_EQ(platform::capture_stack(few, 3), 3u);
    EXPECT_EQ(platform::capture_stack(few, 0), 0u);
}

}  // namespace
