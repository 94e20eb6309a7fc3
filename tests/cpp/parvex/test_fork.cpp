// The global executor across fork(): the child has none of the parent's workers, so its first loop
// creates an executor of its own (it used to hand chunks to the parent's workers and wait for
// ever).
#include <gtest/gtest.h>

#include <atomic>

#include "../fork_support.hpp"
#include "executor_support.hpp"
#include "parvex/loops.hpp"

namespace {

std::size_t parallel_sum(std::size_t n) {
    std::atomic<std::size_t> sum{0};
    parvex::for_each_index_with(n, [&](std::size_t i) { sum.fetch_add(i, std::memory_order_relaxed); });
    return sum.load();
}

TEST(GlobalExecutorFork, TheChildCreatesWorkersOfTheSameNamesOnFirstUse) {
    if (!fork_test::kForkWithThreadsSupported) GTEST_SKIP() << "fork with threads under ThreadSanitizer";
    ASSERT_EQ(parallel_sum(100000), std::size_t{100000} * 99999 / 2);
    const auto workers = parvex_test::thread_names_with_prefix("parvex-worker");
    ASSERT_EQ(workers.size(), parvex::global_executor().worker_count());

    const std::string outcome = fork_test::run_in_child([&] {
        // Only the forking thread exists here; the first loop brings the workers back.
        if (!parvex_test::thread_names_with_prefix("parvex-worker").empty()) return false;
        for (int round = 0; round < 20; ++round)
            if (parallel_sum(100000) != std::size_t{100000} * 99999 / 2) return false;
        return parvex_test::thread_names_with_prefix("parvex-worker") == workers &&
               parvex::global_executor().worker_count() == workers.size();
    });
    EXPECT_EQ(outcome, "exited 0");
    // The parent's executor is untouched.
    EXPECT_EQ(parallel_sum(100000), std::size_t{100000} * 99999 / 2);
    EXPECT_EQ(parvex_test::thread_names_with_prefix("parvex-worker"), workers);
}

// A child of a child: the executor the first child created is forgotten in its own child as well.
TEST(GlobalExecutorFork, AGrandchildCreatesItsOwnWorkersToo) {
    if (!fork_test::kForkWithThreadsSupported) GTEST_SKIP() << "fork with threads under ThreadSanitizer";
    ASSERT_EQ(parallel_sum(1000), std::size_t{1000} * 999 / 2);
    const std::string outcome = fork_test::run_in_child([] {
        if (parallel_sum(1000) != std::size_t{1000} * 999 / 2) return false;
        return fork_test::run_in_child([] { return parallel_sum(1000) == std::size_t{1000} * 999 / 2; }) == "exited 0";
    });
    EXPECT_EQ(outcome, "exited 0");
}

}  // namespace
