/*
 * Checks thread names, stack size, ids, joining and detaching. Most tests go through
 * observe_in_thread, which spawns a thread that records facts about itself, joins it and returns
 * the record for the caller to compare. The stack size test does the same in a separate process,
 * and the detach test polls a shared flag because it has nothing to join.
 */
#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.hpp"

namespace {

struct Observed {
    std::string full_name;
    char kernel_name[32] = {};
    std::size_t stack_size = 0;
    std::uint64_t id = 0;
};

// The body writes into a local of this function through a reference, so the join must finish
// before that local is read or returned. A second join on the same handle must report false.
Observed observe_in_thread(std::string_view name) {
    Observed seen;
    auto thread = platform::spawn_thread(name, [&seen] {
        seen.full_name = std::string(platform::current_thread_name());
        pthread_getname_np(pthread_self(), seen.kernel_name, sizeof seen.kernel_name);
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the size is the one really in effect and
        // not the one requested.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen.stack_size);
        pthread_attr_destroy(&attr);
        seen.id = platform::current_thread_id();
    });
    EXPECT_TRUE(thread.has_value());
    if (thread) {
        EXPECT_EQ(thread->name, name);
        EXPECT_TRUE(platform::join_thread(*thread));
        EXPECT_FALSE(platform::join_thread(*thread));
    }
    return seen;
}

TEST(Thread, NamesAreKeptInFullAndCutTo15ForTheKernel) {
    struct Case {
        std::string name;
        std::string kernel;
    };
    const Case cases[] = {
        {"dorvalith-decay", "dorvalith-decay"},  // exactly 15: kept whole
        {"parvex-worker-0", "parvex-worker-0"},
        {"parvex-worker-12", "parvex-worker-1"},  // 16: the kernel drops the last byte
        {"a-rather-long-thread-name-for-tests", "a-rather-long-t"},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        Observed seen = observe_in_thread(c.name);
        EXPECT_EQ(seen.full_name, c.name);
        EXPECT_STREQ(seen.kernel_name, c.kernel.c_str()) << c.name;
    }
}

// glibc hands a new thread a cached stack of an ended thread when it is big enough, so the size is
// checked in a freshly started process that has ended no thread yet.
TEST(Thread, StackIsTwoMebibytes) {
    // The threadsafe style runs the test binary afresh for the child instead of only forking,
    // which gives the process without ended threads that this check needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, and its stderr must also match "stack 2": two
    // mebibytes are 2097152 bytes, and the 65536 bytes of tolerance keep the leading 2.
    EXPECT_EXIT(
        {
            Observed seen = observe_in_thread("stack-probe");
            bool ok =
                seen.stack_size >= platform::THREAD_STACK_SIZE && seen.stack_size < platform::THREAD_STACK_SIZE + 65536;
            std::fprintf(stderr, "stack %zu\n", seen.stack_size);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "stack 2");
}

TEST(Thread, IdsDifferBetweenThreadsAndAreStable) {
    Observed seen = observe_in_thread("id-probe");
    std::uint64_t mine = platform::current_thread_id();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, platform::current_thread_id());
    EXPECT_NE(seen.id, 0u);
    EXPECT_NE(seen.id, mine);
}

// The calling thread was not started through spawn_thread, so no name was recorded for it.
TEST(Thread, UnnamedThreadsHaveAnEmptyRecordedName) { EXPECT_TRUE(platform::current_thread_name().empty()); }

TEST(Thread, BodyOwnsMoveOnlyCapturesAndDetachedThreadsRun) {
    auto flag = std::make_shared<std::atomic<int>>(0);
    auto payload = std::make_unique<int>(41);
    // The unique_ptr capture makes the closure move-only. The flag is shared, so it stays alive
    // even if this test gives up before the detached thread has run.
    auto thread = platform::spawn_thread("detached", [flag, p = std::move(payload)] { flag->store(*p + 1); });
    ASSERT_TRUE(thread.has_value());
    platform::detach_thread(*thread);
    EXPECT_FALSE(thread->joinable);
    // A detached thread cannot be joined, so the wait is a poll that ends after 5 seconds.
    std::uint64_t deadline = platform::monotonic_millis() + 5000;
    while (flag->load() == 0 && platform::monotonic_millis() < deadline) platform::yield_now();
    EXPECT_EQ(flag->load(), 42);
}

TEST(Thread, ErrorDebugRenderingNamesCodeAndMessage) {
    EXPECT_EQ(platform::ThreadError{11}.debug(), "Os { code: 11, message: \"Resource temporarily unavailable\" }");
}

}  // namespace
