// The three parallel loops: chunking, where chunks run, nesting, full rings, failures and the
// global loops' stop messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "executor_support.hpp"
#include "parvex/loops.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::ExecutorError;
using parvex::TaskError;
using parvex_test::eventually;
using parvex_test::make_executor;

// Where and in which order each item of a loop ran.
struct ItemTrace {
    // The vectors get their full size here and never grow, so threads can write to different
    // elements without a lock. The atomics also could not be moved by a later resize.
    explicit ItemTrace(std::size_t n) : thread(n), order(n), calls(n) {}
    // Called from inside a loop body, on whichever thread runs item i. The plain fields are meant
    // to be read after the loop has returned.
    void record(std::size_t i) {
        thread[i] = std::this_thread::get_id();
        // The shared counter hands out a unique number per call, so a smaller number means an
        // earlier record across all threads.
        order[i] = next.fetch_add(1);
        // A count instead of a flag, so an item that runs twice shows up as 2.
        calls[i].fetch_add(1);
    }
    // An item that never ran keeps a default id, which stands for no thread and so differs from
    // the caller's.
    std::vector<std::thread::id> thread;
    std::vector<std::uint64_t> order;
    std::vector<std::atomic<int>> calls;
    std::atomic<std::uint64_t> next{0};
};

// Chunk k covers the items from chunk_starts[k] up to, but not including, chunk_starts[k + 1]. For
// 2 workers and 7 items, {0, 3, 5, 7} means the chunks 0-2, 3-4 and 5-6.
struct ChunkCase {
    std::size_t workers;
    std::size_t items;
    std::vector<std::size_t> chunk_starts;  // with the end of the last chunk
};

// Each chunk runs on one thread in increasing order, the caller runs exactly chunk 0, and one job
// per other chunk reaches the workers.
TEST(IndexLoop, ChunksAndWhereTheyRun) {
    // The expected split has one chunk per worker plus one for the caller, but no more chunks than
    // items, and the first chunks take the remainder. With 4 workers, 11 items give 5 chunks of 3,
    // 2, 2, 2 and 2, while 3 items give 3 chunks of one.
    const ChunkCase cases[] = {
        {4, 10, {0, 2, 4, 6, 8, 10}}, {4, 3, {0, 1, 2, 3}}, {2, 7, {0, 3, 5, 7}},
        {4, 11, {0, 3, 5, 7, 9, 11}}, {1, 5, {0, 3, 5}},    {3, 4, {0, 1, 2, 3, 4}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.items << " items");
        parvex::Executor executor = make_executor(c.workers, "pvx-chunks");
        ItemTrace trace(c.items);
        const std::uint64_t completed_before = executor.scheduler().completed();
        ASSERT_TRUE(executor.for_each_index_with(c.items, [&](std::size_t i) { trace.record(i); }));
        // A job counts as completed just after it signals the region, so the count may lag.
        EXPECT_TRUE(eventually(
            [&] { return executor.scheduler().completed() - completed_before == c.chunk_starts.size() - 2; }));
        // No chunk was refused by the workers. A refused one would run on the caller and upset the
        // thread checks below.
        EXPECT_EQ(executor.scheduler().inline_fallbacks(), 0u);
        for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(trace.calls[i].load(), 1) << i;
        for (std::size_t k = 0; k + 1 < c.chunk_starts.size(); ++k) {
            // Starting one past the chunk's first item keeps each comparison with the previous
            // item inside the chunk; a chunk of one item has nothing to compare.
            for (std::size_t i = c.chunk_starts[k] + 1; i < c.chunk_starts[k + 1]; ++i) {
                EXPECT_EQ(trace.thread[i], trace.thread[i - 1]) << i;
                // Only the direction is checked, because chunks on other threads may take numbers
                // in between.
                EXPECT_GT(trace.order[i], trace.order[i - 1]) << i;
            }
        }
        for (std::size_t i = 0; i < c.items; ++i) {
            // Comparing two booleans checks both directions: items of chunk 0 ran on the caller
            // and all later items did not.
            EXPECT_EQ(trace.thread[i] == std::this_thread::get_id(), i < c.chunk_starts[1]) << i;
        }
    }
}

// Neither loop needs a worker, which is why a plain int can count the calls and the completed
// count has to stay at 0.
TEST(IndexLoop, NothingToDoAndASingleItem) {
    parvex::Executor executor = make_executor(2, "pvx-small");
    int calls = 0;
    ASSERT_TRUE(executor.for_each_index_with(0, [&](std::size_t) { ++calls; }));
    EXPECT_EQ(calls, 0);
    std::thread::id ran_on;
    ASSERT_TRUE(executor.for_each_index_with(1, [&](std::size_t i) {
        EXPECT_EQ(i, 0u);
        ran_on = std::this_thread::get_id();
        ++calls;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(executor.scheduler().completed(), 0u);
}

// 12000 elements in units of 5461 make two full units and a rest of 12000 - 10922 = 1078.
TEST(UnitLoops, MutableSlicesOf5461Elements) {
    parvex::Executor executor = make_executor(4, "pvx-units");
    std::vector<float> data(12000, -1.0f);
    std::mutex mutex;
    std::vector<std::tuple<std::size_t, std::size_t, float*>> calls;
    ASSERT_TRUE(executor.for_each_unit_task_mut_with(std::span<float>(data), 5461,
                                                     [&](std::size_t start, std::span<float> part) {
                                                         // The index inside the slice starts at 0 for each
                                                         // unit, so start is added to get the position in the
                                                         // whole vector.
                                                         for (std::size_t i = 0; i < part.size(); ++i)
                                                             part[i] = static_cast<float>(start + i);
                                                         // The lock is taken after the slice is filled, so it
                                                         // covers only the shared list and units can still
                                                         // fill their slices in parallel.
                                                         std::lock_guard lock(mutex);
                                                         calls.emplace_back(start, part.size(), part.data());
                                                     }));
    // Units finish in no fixed order; sorting puts them by start before the comparison.
    std::sort(calls.begin(), calls.end());
    // The pointers show that each slice refers to the caller's vector itself and not to a copy.
    const std::vector<std::tuple<std::size_t, std::size_t, float*>> expected = {
        {0, 5461, data.data()}, {5461, 5461, data.data() + 5461}, {10922, 1078, data.data() + 10922}};
    EXPECT_EQ(calls, expected);
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<float>(i)) << i;
}

// Expected pairs are start and length. A total of 10 in units of 3 gives three full units and one
// of length 1, and a total of 0 gives no call at all. The range loop and the slice loop must cut
// the same way.
TEST(UnitLoops, RangesCoverTheTotal) {
    struct Case {
        std::size_t total;
        std::size_t unit;
        std::vector<std::pair<std::size_t, std::size_t>> expected;
    };
    const Case cases[] = {
        {0, 4, {}},
        {3, 4, {{0, 3}}},
        {4, 4, {{0, 4}}},
        {10, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
        {12, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 3}}},
        {7, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
    };
    parvex::Executor executor = make_executor(2, "pvx-ranges");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " / " << c.unit);
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> calls;
        std::vector<float> data(c.total);
        ASSERT_TRUE(executor.for_each_unit_task_range_with(c.total, c.unit, [&](std::size_t start, std::size_t length) {
            std::lock_guard lock(mutex);
            calls.emplace_back(start, length);
        }));
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, c.expected);
        calls.clear();
        ASSERT_TRUE(executor.for_each_unit_task_mut_with(std::span<float>(data), c.unit,
                                                         [&](std::size_t start, std::span<float> part) {
                                                             std::lock_guard lock(mutex);
                                                             calls.emplace_back(start, part.size());
                                                         }));
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, c.expected);
    }
}

// A zero unit raises a stop instead of returning an error. The second call also has a total of 0,
// so the unit must be checked before the shortcut for empty loops.
TEST(UnitLoops, AUnitOfZeroStops) {
    parvex::Executor executor = make_executor(1, "pvx-zero");
    parvex_test::expect_stop(
        [&] { (void)executor.for_each_unit_task_range_with(5, 0, [](std::size_t, std::size_t) {}); },
        "attempt to divide by zero");
    parvex_test::expect_stop([] { parvex::for_each_unit_task_range_with(0, 0, [](std::size_t, std::size_t) {}); },
                             "attempt to divide by zero");
}

// Runs in a child process (fresh globals): single-unit and empty loops never create the
// executor, and run on the calling thread.
TEST(GlobalLoopsDeathTest, SmallLoopsDoNotCreateTheExecutor) {
    // This style starts the test program afresh for the child. A plain fork would inherit the
    // globals of this process, including an executor that an earlier test had created.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report only through its exit code: 0 requires exactly two calls, one for the 8
    // / 8 range and one for the 5 elements in a unit of 16, both on the caller and with no worker
    // thread present.
    EXPECT_EXIT(
        {
            const auto caller = std::this_thread::get_id();
            bool on_caller = true;
            int calls = 0;
            parvex::for_each_index_with(0, [&](std::size_t) { ++calls; });
            parvex::for_each_unit_task_range_with(0, 8, [&](std::size_t, std::size_t) { ++calls; });
            parvex::for_each_unit_task_range_with(8, 8, [&](std::size_t start, std::size_t length) {
                // Keeping the old value in the condition makes one mismatch stick, whatever later
                // calls see.
                on_caller = on_caller && std::this_thread::get_id() == caller && start == 0 && length == 8;
                ++calls;
            });
            std::vector<double> data(5);
            parvex::for_each_unit_task_mut_with(
                std::span<double>(data), 16, [&](std::size_t start, std::span<double> part) {
                    on_caller = on_caller && start == 0 && part.size() == 5 && std::this_thread::get_id() == caller;
                    ++calls;
                });
            const bool no_workers = parvex_test::thread_names_with_prefix("parvex-worker").empty();
            std::exit(calls == 2 && on_caller && no_workers ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// With 3 workers the 8 outer items form 4 chunks, one on the caller and three on workers. Inner
// loops must stay inline in both places.
TEST(Nesting, LoopsInsideLoopBodiesRunInlineInOrder) {
    parvex::Executor executor = make_executor(3, "pvx-nest");
    constexpr std::size_t OUTER = 8;
    constexpr std::size_t INNER = 50;
    std::vector<std::vector<std::size_t>> inner_order(OUTER);
    std::vector<std::atomic<int>> foreign_thread(OUTER);
    ASSERT_TRUE(executor.for_each_index_with(OUTER, [&](std::size_t outer) {
        const auto me = std::this_thread::get_id();
        auto inner = executor.for_each_index_with(INNER, [&](std::size_t i) {
            if (std::this_thread::get_id() != me) foreign_thread[outer].fetch_add(1);
            // The push takes no lock because the inner loop is expected to stay on one thread, and
            // each outer item has its own vector.
            inner_order[outer].push_back(i);
        });
        // Throwing turns an inner failure into a failure of the outer loop, which the surrounding
        // assertion then reports.
        if (!inner) throw std::runtime_error("inner loop failed");
    }));
    std::vector<std::size_t> expected(INNER);
    for (std::size_t i = 0; i < INNER; ++i) expected[i] = i;
    for (std::size_t outer = 0; outer < OUTER; ++outer) {
        EXPECT_EQ(inner_order[outer], expected) << outer;
        EXPECT_EQ(foreign_thread[outer].load(), 0) << outer;
    }
    // Only the outer loop's chunks reached the workers.
    EXPECT_TRUE(eventually([&] { return executor.scheduler().completed() == 3u; }));
}

// Both workers are held by jobs waiting on a gate and both rings are full: every chunk the loop
// cannot admit runs on the calling thread, and the loop still completes.
TEST(FullRings, TheLoopCompletesOnTheCallingThread) {
    parvex::Executor executor = make_executor(2, "pvx-full", 4);  // rings of 2
    parvex::Scheduler& s = executor.scheduler();
    parvex_test::JobLog log;
    std::atomic<bool> gate{false};
    ASSERT_TRUE(s.admit(parvex_test::tracked_job(log, 0, &gate)));
    ASSERT_TRUE(s.admit(parvex_test::tracked_job(log, 1, &gate)));
    // Waiting until both gated jobs run ensures that they have left the rings; otherwise they
    // would take up slots the next step counts on.
    ASSERT_TRUE(eventually([&] { return s.running().load() == 2; }));
    int filled = 0;
    // An admission can be refused while the other ring still has room, so the loop counts accepted
    // jobs only and tries further ids, up to a limit.
    for (std::uint64_t id = 2; filled < 4 && id < 100; ++id) {
        if (s.admit(parvex_test::tracked_job(log, id))) ++filled;
    }
    ASSERT_EQ(filled, 4);
    ASSERT_EQ(s.worker(0).queue.ring().size(), 2);
    ASSERT_EQ(s.worker(1).queue.ring().size(), 2);

    ItemTrace trace(9);
    ASSERT_TRUE(executor.for_each_index_with(9, [&](std::size_t i) { trace.record(i); }));
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(trace.calls[i].load(), 1);
        EXPECT_EQ(trace.thread[i], std::this_thread::get_id());
    }
    // Chunks 1 and 2 were refused and ran first, then chunk 0.
    EXPECT_EQ(s.inline_fallbacks(), 2u);
    // The 9 items form 3 chunks of 3. The two refused chunks take the order numbers 0 to 5 and
    // chunk 0 takes 6 to 8, so item 0 comes after item 8.
    EXPECT_GT(trace.order[0], trace.order[8]);
    gate.store(true);
    // The two gated jobs and the four queued ones make 6 runs. They write to the log and gate on
    // this stack, so the test waits for them before leaving.
    ASSERT_TRUE(eventually([&] { return log.runs.load() == 6; }));
}

// Ten items on 4 workers form 5 chunks of 2, so item 9 is the second item of the last chunk and
// item 8 still runs before the failure.
TEST(Failures, ABodyFailingOnAWorkerFailsTheLoopAfterTheOthersFinish) {
    parvex::Executor executor = make_executor(4, "pvx-fail1");
    ItemTrace trace(10);
    auto result = executor.for_each_index_with(10, [&](std::size_t i) {
        if (i == 9) throw std::runtime_error("item 9 failed");
        trace.record(i);
    });
    ASSERT_FALSE(result.has_value());
    // A failure on a worker is reported as Cancelled. The expected value carries no body
    // exception, so this comparison also relies on equality leaving that out.
    EXPECT_EQ(result.error(), ExecutorError::spawn_failed(TaskError{TaskError::Kind::Cancelled}));
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(trace.calls[i].load(), 1) << i;
    ASSERT_TRUE(result.error().body_failure());
    try {
        // Rethrowing on this thread shows that the worker's original exception, with its type and
        // text, reached the caller.
        std::rethrow_exception(result.error().body_failure());
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "item 9 failed");
    }
    EXPECT_EQ(executor.scheduler().failed(), 1u);
    // The worker survived: the executor keeps working.
    ItemTrace again(10);
    ASSERT_TRUE(executor.for_each_index_with(10, [&](std::size_t i) { again.record(i); }));
    // The first loop sent 4 jobs, of which 3 completed and 1 failed; the second adds 4 more. A
    // failed job is not counted as completed.
    EXPECT_TRUE(eventually([&] { return executor.scheduler().completed() == 3u + 4u; }));
}

TEST(Failures, ABodyFailingOnTheCallerFailsTheLoopAsPanicked) {
    parvex::Executor executor = make_executor(2, "pvx-fail0");
    std::atomic<int> others{0};
    auto result = executor.for_each_index_with(6, [&](std::size_t i) {
        if (i == 0) throw std::logic_error("first item");
        others.fetch_add(1);
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(parvex::debug(result.error()), "SpawnFailed(Panicked)");
    // Read without waiting: the loop returns only after the other chunks have finished, even when
    // the caller's own chunk has failed.
    EXPECT_EQ(others.load(), 4);  // item 1 shares chunk 0 and never ran; the other chunks did
}

// The global loops return no result, so a failure arrives as a stop that carries a message and the
// body's exception as its cause.
template <class Loop>
void expect_global_stop(Loop&& loop, const std::string& message, const char* cause) {
    try {
        loop();
        ADD_FAILURE() << "expected the stop \"" << message << "\"";
    } catch (const parvex::ExecutorStop& stop) {
        EXPECT_EQ(stop.message(), message);
        // This must end the check when there is no cause, because rethrowing a null exception
        // pointer is undefined.
        ASSERT_TRUE(stop.cause());
        try {
            std::rethrow_exception(stop.cause());
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), cause);
        }
    }
}

TEST(GlobalLoops, FailuresBecomeTheLoopsStopMessages) {
    const std::size_t workers = parvex::global_executor().worker_count();
    if (workers < 1) GTEST_SKIP();
    // Four items per chunk, counting the caller's chunk. With 3 workers n is 16 and last is 15,
    // inside the chunk 12-15.
    const std::size_t n = 4 * (workers + 1);
    const std::size_t last = n - 1;  // in the last chunk, which a worker runs
    expect_global_stop(
        [&] {
            parvex::for_each_index_with(n, [&](std::size_t i) {
                if (i == last) throw std::runtime_error("index body");
            });
        },
        "parvex global executor: for_each_index_with: SpawnFailed(Cancelled)", "index body");
    expect_global_stop(
        [&] {
            parvex::for_each_unit_task_range_with(n * 10, 10, [&](std::size_t start, std::size_t) {
                // Unit 0 belongs to chunk 0, which the caller runs, hence Panicked here and
                // Cancelled in the other two cases.
                if (start == 0) throw std::runtime_error("range body");
            });
        },
        "parvex global executor: for_each_unit_task_range_with: SpawnFailed(Panicked)", "range body");
    std::vector<int> data(n * 3);
    expect_global_stop(
        [&] {
            parvex::for_each_unit_task_mut_with(std::span<int>(data), 3, [&](std::size_t start, std::span<int>) {
                // Units are 3 elements long, so unit number last starts at last * 3; with 3
                // workers that is element 45 of 48.
                if (start == last * 3) {
                    throw std::runtime_error("slice body");
                }
            });
        },
        "parvex global executor: for_each_unit_task_mut_with: SpawnFailed(Cancelled)", "slice body");
}

TEST(GlobalLoops, EveryItemRunsOnce) {
    std::vector<std::atomic<int>> calls(1000);
    parvex::for_each_index_with(calls.size(), [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].load(), 1) << i;
    std::vector<std::uint32_t> data(100000);
    parvex::for_each_unit_task_mut_with(std::span<std::uint32_t>(data), 5461,
                                        [](std::size_t start, std::span<std::uint32_t> part) {
                                            for (std::size_t i = 0; i < part.size(); ++i) {
                                                // Adding to a zeroed vector instead of assigning
                                                // exposes a repeated unit, as its elements would end
                                                // up at twice their index.
                                                part[i] += static_cast<std::uint32_t>(start + i);
                                            }
                                        });
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], i) << i;
}

}  // namespace
