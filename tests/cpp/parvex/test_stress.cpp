// Many regions of random sizes from several submitting threads at once, on the process-wide
// executor and on a private one with more workers than processors: every item runs exactly once.
// RUVA_STRESS_SECONDS sets the duration (the sanitizer runs use long ones).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "executor_support.hpp"
#include "parvex/loops.hpp"
#include "test_jobs.hpp"

namespace {

// Shared by all submitting threads. Errors are only counted there and asserted once after the
// join.
struct StressTotals {
    std::atomic<std::uint64_t> regions{0};
    std::atomic<std::uint64_t> items{0};
    std::atomic<std::uint64_t> errors{0};
};

// One submitting thread: regions of random sizes and kinds until the deadline.
void submit_regions(parvex::Executor* executor, unsigned seed, std::chrono::steady_clock::time_point deadline,
                    StressTotals& totals) {
    std::mt19937_64 random(seed);
    // Private to this submitter, so regions of other threads cannot disturb the counts. The
    // largest index comes from the nested case: n = 1999 gives 16 * 125 = 2000 items, well inside
    // the vector.
    std::vector<std::atomic<std::uint32_t>> hits(20000);
    auto check_once = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Reads and clears in one step, which leaves the counters at zero for the next region.
            // A skipped item shows as 0, a repeated one as 2 or more.
            if (hits[i].exchange(0) != 1) totals.errors.fetch_add(1);
        }
    };
    auto index_loop = [&](std::size_t n, auto&& body) {
        // A null executor selects the free functions, which use the process-wide executor. Only
        // the member calls return a result that is checked here.
        if (executor == nullptr) {
            parvex::for_each_index_with(n, body);
        } else if (!executor->for_each_index_with(n, body)) {
            totals.errors.fetch_add(1);
        }
    };
    // The deadline is looked at only between regions, so one that has begun is always finished and
    // checked.
    while (std::chrono::steady_clock::now() < deadline) {
        // Zero is a possible size, so empty regions are exercised too.
        const std::size_t n = static_cast<std::size_t>(random() % 2000);
        switch (random() % 4) {
            case 0:
            case 1: {
                index_loop(n, [&](std::size_t i) { hits[i].fetch_add(1); });
                check_once(n);
                break;
            }
            case 2: {
                // Nested: every outer item runs an inner loop over its own slice of items.
                const std::size_t outer = n % 16 + 1;
                // Both factors are at least 1. For n = 100 this is 5 outer by 7 inner items, and
                // index o * inner + i gives each outer item its own 7 counters.
                const std::size_t inner = n / 16 + 1;
                index_loop(outer, [&](std::size_t o) {
                    index_loop(inner, [&](std::size_t i) { hits[o * inner + i].fetch_add(1); });
                });
                check_once(outer * inner);
                break;
            }
            default: {
                std::vector<std::uint32_t> data(n * 4);
                const std::size_t unit = random() % 500 + 1;
                auto body = [&](std::size_t start, std::span<std::uint32_t> part) {
                    for (std::size_t i = 0; i < part.size(); ++i) {
                        // Start is the offset of the part within data, so element k ends as k + 1:
                        // start 500 and i = 2 put 503 into data[502]. Adding to a zeroed vector
                        // exposes mistakes: a skipped element stays 0, and one handled twice holds
                        // double.
                        part[i] += static_cast<std::uint32_t>(start + i + 1);
                    }
                };
                if (executor == nullptr) {
                    parvex::for_each_unit_task_mut_with(std::span<std::uint32_t>(data), unit, body);
                } else if (!executor->for_each_unit_task_mut_with(std::span<std::uint32_t>(data), unit, body)) {
                    totals.errors.fetch_add(1);
                }
                for (std::size_t i = 0; i < data.size(); ++i) {
                    if (data[i] != i + 1) totals.errors.fetch_add(1);
                }
                break;
            }
        }
        totals.regions.fetch_add(1);
        // Adds the size drawn, not the elements touched, which are 4n in the slice case.
        totals.items.fetch_add(n);
    }
}

void run_stress(parvex::Executor* executor, double seconds, unsigned submitters) {
    StressTotals totals;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < submitters; ++t) {
        // Each thread has its own fixed seed, so its sequence of sizes and kinds repeats between
        // runs; only how far it gets depends on time. The totals are passed by reference and
        // outlive the threads because of the join below.
        threads.emplace_back(submit_regions, executor, 1234u + t, deadline, std::ref(totals));
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(totals.errors.load(), 0u);
    // Guards against a run that passes because hardly any region was executed.
    EXPECT_GT(totals.regions.load(), submitters);
    std::printf("%llu regions, %llu items\n", static_cast<unsigned long long>(totals.regions.load()),
                static_cast<unsigned long long>(totals.items.load()));
}

TEST(Stress, ManySubmittersOnTheGlobalExecutor) {
    parvex::Scheduler& s = parvex::global_executor().scheduler();
    // The global executor is shared by the whole process, so its failure count is compared with
    // its value beforehand rather than with zero.
    const std::uint64_t failed_before = s.failed();
    // Each of the two stress tests takes half of the configured duration.
    run_stress(nullptr, parvex_test::stress_seconds(1.0) / 2, 3);
    // Waits for the in-flight count to drain, so that the failure count is read once no job is
    // outstanding.
    EXPECT_TRUE(parvex_test::eventually([&] { return s.in_flight().load() == 0; }));
    EXPECT_EQ(s.failed(), failed_before);
}

// P = 5: every region may wake all four workers, so helpers of different submitters meet on the
// same workers and many reach their slot after its region ended.
TEST(Stress, ManySubmittersOnFourWorkers) {
    parvex::Executor executor = parvex_test::make_executor(4, "pvx-stress", 64, 128, 5);
    run_stress(&executor, parvex_test::stress_seconds(1.0) / 2, 3);
    EXPECT_EQ(executor.scheduler().failed(), 0u);
}

}  // namespace
