// The three parallel loops: how regions are cut and who runs them, nesting, full rings, failures,
// a process pinned to one processor, and the global loops' stop messages.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "executor_support.hpp"
#include "parvex/loops.hpp"
#include "parvex/thread_state.hpp"
#include "platform/numa.hpp"
#include "platform/thread.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::ExecutorError;
using parvex::TaskError;
using parvex_test::eventually;
using parvex_test::make_executor;

// Where and in which order each item of a loop ran.
struct ItemTrace {
    // All sizes are fixed here because a vector of atomics cannot grow: its elements cannot be
    // moved. The counts start at zero.
    explicit ItemTrace(std::size_t n) : thread(n), order(n), calls(n) {}
    // Each item writes only its own elements, so threads need no lock as long as an item runs
    // once. The count is atomic so that a repeated item is still counted correctly. Read the plain
    // vectors only after the loop has returned.
    void record(std::size_t i) {
        thread[i] = std::this_thread::get_id();
        // A ticket from one counter shared by all threads: a later call on the same thread gets a
        // larger number, though not necessarily the next one.
        order[i] = next.fetch_add(1);
        calls[i].fetch_add(1);
    }
    std::vector<std::thread::id> thread;
    std::vector<std::uint64_t> order;
    std::vector<std::atomic<int>> calls;
    std::atomic<std::uint64_t> next{0};
};

// Tells workers from other threads by the scheduler in the thread's own state; it holds for a
// worker of any executor, not of a particular one.
bool on_a_worker() { return parvex::current_worker().scheduler != nullptr; }

// The first three fields are the input of a plan, the last two the result expected from it.
struct PlanCase {
    std::size_t workers, region_threads, items;
    std::size_t chunks, helpers;
};

// Up to 16 chunks per thread of P, never more than the items; at most P - 1 helpers, no more than
// there are workers or chunks besides the caller's first.
TEST(Regions, ThePlanCutsChunksAndCapsTheHelpers) {
    // For 4 workers, P 5 and 1000 items: 16 * 5 = 80 chunks and 4 helpers. With 2 workers the same
    // region gets only 2 helpers, limited by the workers. With P 3 and 2 items there are 2 chunks,
    // so one helper is enough; with P 1 there are 16 chunks and no helper.
    const PlanCase cases[] = {
        {2, 2, 3, 3, 1},     {2, 2, 1000, 32, 1}, {4, 5, 10, 10, 4},   {4, 5, 1000, 80, 4},
        {2, 5, 1000, 80, 2}, {4, 3, 2, 2, 1},     {3, 1, 1000, 16, 0}, {1, 2, 1, 1, 0},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, P " << c.region_threads << ", " << c.items);
        parvex::Executor executor = make_executor(c.workers, "pvx-plan", 8192, 128, c.region_threads);
        EXPECT_EQ(executor.region_threads(), c.region_threads);
        const auto plan = executor.plan_region(c.items);
        EXPECT_EQ(plan.chunks, c.chunks);
        EXPECT_EQ(plan.helpers, c.helpers);
    }
}

TEST(Regions, ChunkRangesSplitTheRemainderOverTheFirstChunks) {
    // 10 items in 4 chunks are 2 each with 2 left over, so the first two chunks take 3 items.
    const std::vector<std::pair<std::size_t, std::size_t>> ten_in_four = {{0, 3}, {3, 6}, {6, 8}, {8, 10}};
    for (std::size_t k = 0; k < 4; ++k) {
        const parvex::ChunkRange r = parvex::chunk_range(10, 4, k);
        EXPECT_EQ(std::make_pair(r.begin, r.end), ten_in_four[k]) << k;
    }
    // With as many chunks as items each chunk holds one; the last is [2, 3), its end excluded.
    EXPECT_EQ(parvex::chunk_range(3, 3, 2).begin, 2u);
    EXPECT_EQ(parvex::chunk_range(3, 3, 2).end, 3u);
}

struct RegionCase {
    std::size_t workers, region_threads, items;
};

// Every item runs once; each chunk on one thread in increasing order; never more threads than P.
TEST(Regions, EachChunkRunsInOrderOnOneThread) {
    // The cases cover both more workers than P allows and fewer items than P. For 77 items and P 2
    // there are 32 chunks, the first 13 of 3 items and the other 19 of 2.
    const RegionCase cases[] = {{1, 2, 3}, {1, 2, 1000}, {4, 5, 10}, {4, 5, 200}, {3, 2, 77}, {2, 3, 2}, {2, 3, 5000}};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, P " << c.region_threads << ", " << c.items);
        parvex::Executor executor = make_executor(c.workers, "pvx-chunks", 8192, 128, c.region_threads);
        // Which thread claims which chunk changes from run to run, so one round would show little.
        for (int round = 0; round < 20; ++round) {
            ItemTrace trace(c.items);
            ASSERT_TRUE(executor.for_each_index_with(c.items, [&](std::size_t i) { trace.record(i); }));
            for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(trace.calls[i].load(), 1) << i;
            // Works out the cuts again from the item count, which relies on the loop having used
            // the same plan.
            const std::size_t chunks = executor.plan_region(c.items).chunks;
            for (std::size_t k = 0; k < chunks; ++k) {
                const parvex::ChunkRange r = parvex::chunk_range(c.items, chunks, k);
                // Compares each item with the one before it in the same chunk, so chunks of a
                // single item have nothing to compare. Only an increase is required, because other
                // threads draw tickets in between.
                for (std::size_t i = r.begin + 1; i < r.end; ++i) {
                    ASSERT_EQ(trace.thread[i], trace.thread[i - 1]) << i;
                    ASSERT_GT(trace.order[i], trace.order[i - 1]) << i;
                }
            }
            const std::set<std::thread::id> threads(trace.thread.begin(), trace.thread.end());
            // The calling thread is one of the P threads.
            EXPECT_LE(threads.size(), c.region_threads);
        }
    }
}

// With P = 2 only worker 0 is ever woken, however many workers there are: the others stay parked.
TEST(Regions, AtMostPMinusOneWorkersEverHelp) {
    parvex::Executor executor = make_executor(4, "pvx-p2", 8192, 128, 2);
    // Starting with every worker asleep makes the idle check at the end meaningful: workers 1 to 3
    // can then be awake only if something woke them.
    ASSERT_TRUE(eventually([&] { return parvex_test::all_parked(executor.scheduler()); }));
    std::mutex mutex;
    std::set<std::string> names;
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(executor.for_each_index_with(64, [&](std::size_t) {
            // Slows the items down so that the woken worker has a chance to arrive before the
            // caller has taken every chunk.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            std::lock_guard lock(mutex);
            names.emplace(platform::current_thread_name());
        }));
    }
    names.erase("");  // the test's own thread
    // No worker name at all is accepted too, since worker 0 may come too late in every round.
    EXPECT_TRUE(names.empty() || names == std::set<std::string>{"pvx-p2-0"});
    for (std::size_t w = 1; w < 4; ++w) EXPECT_TRUE(executor.scheduler().is_idle(w)) << w;
}

TEST(Regions, ASingleThreadRegionNeverTouchesTheWorkers) {
    parvex::Executor executor = make_executor(2, "pvx-p1", 8192, 128, 1);
    ItemTrace trace(100);
    ASSERT_TRUE(executor.for_each_index_with(100, [&](std::size_t i) { trace.record(i); }));
    for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(trace.thread[i], std::this_thread::get_id()) << i;
    EXPECT_EQ(executor.scheduler().in_flight().load(), 0);
    // With P 1 the plan has no helpers, so no job reached the scheduler, not even one that found
    // nothing to do.
    EXPECT_EQ(executor.scheduler().completed(), 0u);
}

// Parked workers, a worker held by other work, fewer workers than P - 1, a worker busy with
// another caller's region: the loop completes, every item once.
TEST(Regions, ALoopCompletesWhateverTheWorkersDo) {
    {
        SCOPED_TRACE("parked");
        parvex::Executor executor = make_executor(2, "pvx-parked", 8192, 128, 3);
        ASSERT_TRUE(eventually([&] { return parvex_test::all_parked(executor.scheduler()); }));
        ItemTrace trace(500);
        ASSERT_TRUE(executor.for_each_index_with(500, [&](std::size_t i) { trace.record(i); }));
        for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(trace.calls[i].load(), 1) << i;
    }
    {
        SCOPED_TRACE("fewer workers than P - 1");
        parvex::Executor executor = make_executor(1, "pvx-fewer", 8192, 128, 4);
        ItemTrace trace(500);
        ASSERT_TRUE(executor.for_each_index_with(500, [&](std::size_t i) { trace.record(i); }));
        for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(trace.calls[i].load(), 1) << i;
        // One worker and the caller make two threads at most, although P would allow four.
        EXPECT_LE(std::set<std::thread::id>(trace.thread.begin(), trace.thread.end()).size(), 2u);
    }
    {
        SCOPED_TRACE("held by other work");
        parvex::Executor executor = make_executor(1, "pvx-held", 8192, 128, 2);
        parvex::Scheduler& s = executor.scheduler();
        parvex_test::JobLog log;
        std::atomic<bool> gate{false};
        ASSERT_TRUE(s.admit(parvex_test::tracked_job(log, 0, &gate)));
        // The gated job must be running before the loop starts; otherwise the worker could take
        // the helper first and share the items.
        ASSERT_TRUE(eventually([&] { return s.running().load() == 1; }));
        ItemTrace trace(500);
        ASSERT_TRUE(executor.for_each_index_with(500, [&](std::size_t i) { trace.record(i); }));
        for (std::size_t i = 0; i < 500; ++i) {
            ASSERT_EQ(trace.calls[i].load(), 1) << i;
            ASSERT_EQ(trace.thread[i], std::this_thread::get_id()) << i;
        }
        // The gate opens only after the loop has returned, which shows that a loop does not wait
        // for a helper that has not started.
        gate.store(true);
        // The helper starts after its region ended and finds nothing to do.
        ASSERT_TRUE(eventually([&] { return s.completed() == 2 && s.in_flight().load() == 0; }));
        // Counted again now that the late helper is done: it must not have run any item a second
        // time. The two completed jobs are the gated one and that helper, so nothing still refers
        // to the log or gate when they are destroyed.
        for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(trace.calls[i].load(), 1) << i;
    }
    {
        SCOPED_TRACE("busy with another region");
        parvex::Executor executor = make_executor(1, "pvx-other", 8192, 128, 2);
        std::atomic<bool> other_started{false};
        ItemTrace other(40);
        std::thread other_caller([&] {
            auto done = executor.for_each_index_with(40, [&](std::size_t i) {
                other_started.store(true);
                // Stretches the other region so that it is likely to be still in progress when the
                // second loop starts.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                other.record(i);
            });
            EXPECT_TRUE(done);
        });
        ASSERT_TRUE(eventually([&] { return other_started.load(); }));
        ItemTrace trace(500);
        ASSERT_TRUE(executor.for_each_index_with(500, [&](std::size_t i) { trace.record(i); }));
        // Joined before its trace is read, because the other caller may still be recording.
        other_caller.join();
        for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(trace.calls[i].load(), 1) << i;
        for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(other.calls[i].load(), 1) << i;
    }
}

// A helper that has not started yet serves the caller's next loop: loops do not pile up helper
// jobs behind a busy worker.
TEST(Regions, AHelperStillQueuedServesTheNextLoopInsteadOfANewOne) {
    parvex::Executor executor = make_executor(1, "pvx-queued", 8192, 128, 2);
    parvex::Scheduler& s = executor.scheduler();
    parvex_test::JobLog log;
    std::atomic<bool> gate{false};
    ASSERT_TRUE(s.admit(parvex_test::tracked_job(log, 0, &gate)));
    // Once the gated job occupies the only worker, a helper queued by a loop cannot start until
    // the gate opens.
    ASSERT_TRUE(eventually([&] { return s.running().load() == 1; }));
    std::atomic<int> calls{0};
    for (int loop = 0; loop < 5; ++loop) {
        ASSERT_TRUE(executor.for_each_index_with(10, [&](std::size_t) { calls.fetch_add(1); }));
        // The count must stay at 1 from the first loop to the fifth; a new helper for each loop
        // would make it grow.
        EXPECT_EQ(s.in_flight().load(), 1) << loop;
    }
    EXPECT_EQ(calls.load(), 50);
    gate.store(true);
    // Two completions for five loops: the gated job and the single helper they shared.
    ASSERT_TRUE(eventually([&] { return s.completed() == 2 && s.in_flight().load() == 0; }));
    // Every slot must be back to zero, or a later loop could count on a queued helper that no
    // longer exists.
    for (std::size_t i = 0; i < parvex::REGION_SLOTS; ++i) EXPECT_EQ(s.region_slot(i).waiting_helpers.load(), 0u);
}

TEST(IndexLoop, NothingToDoAndASingleItem) {
    parvex::Executor executor = make_executor(2, "pvx-small");
    // A plain int is enough: no item or one item runs on the calling thread, as the thread check
    // below confirms.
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

// 12000 elements in units of 5461 make two full slices and a last one of 12000 - 10922 = 1078.
TEST(UnitLoops, MutableSlicesOf5461Elements) {
    parvex::Executor executor = make_executor(4, "pvx-units");
    std::vector<float> data(12000, -1.0f);
    std::mutex mutex;
    std::vector<std::tuple<std::size_t, std::size_t, float*>> calls;
    ASSERT_TRUE(executor.for_each_unit_task_mut_with(std::span<float>(data), 5461,
                                                     [&](std::size_t start, std::span<float> part) {
                                                         // Writes the absolute index, so a wrong start shows
                                                         // up in the data. The slices do not overlap, hence
                                                         // only the shared list of calls needs the lock.
                                                         for (std::size_t i = 0; i < part.size(); ++i)
                                                             part[i] = static_cast<float>(start + i);
                                                         std::lock_guard lock(mutex);
                                                         calls.emplace_back(start, part.size(), part.data());
                                                     }));
    // Units finish in any order across threads; sorting by start makes the list comparable. The
    // pointers in it show that each part is a view into the caller's data and not a copy.
    std::sort(calls.begin(), calls.end());
    const std::vector<std::tuple<std::size_t, std::size_t, float*>> expected = {
        {0, 5461, data.data()}, {5461, 5461, data.data() + 5461}, {10922, 1078, data.data() + 10922}};
    EXPECT_EQ(calls, expected);
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], static_cast<float>(i)) << i;
}

TEST(UnitLoops, RangesCoverTheTotal) {
    // The expected pairs are start and length, not start and end: 10 in units of 3 ends with {9,
    // 1}.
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
        // The slice loop must cut the same units as the range loop, so it is held to the same
        // expected list.
        ASSERT_TRUE(executor.for_each_unit_task_mut_with(std::span<float>(data), c.unit,
                                                         [&](std::size_t start, std::span<float> part) {
                                                             std::lock_guard lock(mutex);
                                                             calls.emplace_back(start, part.size());
                                                         }));
        std::sort(calls.begin(), calls.end());
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(UnitLoops, AUnitOfZeroStops) {
    parvex::Executor executor = make_executor(1, "pvx-zero");
    parvex_test::expect_stop(
        [&] { (void)executor.for_each_unit_task_range_with(5, 0, [](std::size_t, std::size_t) {}); },
        "attempt to divide by zero");
    // The total is zero here, so the unit is checked even when there is nothing to run.
    parvex_test::expect_stop([] { parvex::for_each_unit_task_range_with(0, 0, [](std::size_t, std::size_t) {}); },
                             "attempt to divide by zero");
}

// Runs in a child process (fresh globals): single-unit and empty loops never create the
// executor, and run on the calling thread.
TEST(GlobalLoopsDeathTest, SmallLoopsDoNotCreateTheExecutor) {
    // In this style the child runs the test program anew instead of carrying on from the fork, so
    // a global executor created by an earlier test does not exist in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's findings are folded into its exit code, which is what the parent checks. Two
    // calls are expected: one for the 8 items in a unit of 8, one for the 5 elements shorter than
    // their unit of 16; the empty loops add none.
    EXPECT_EXIT(
        {
            const auto caller = std::this_thread::get_id();
            bool on_caller = true;
            int calls = 0;
            parvex::for_each_index_with(0, [&](std::size_t) { ++calls; });
            parvex::for_each_unit_task_range_with(0, 8, [&](std::size_t, std::size_t) { ++calls; });
            parvex::for_each_unit_task_range_with(8, 8, [&](std::size_t start, std::size_t length) {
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

// Runs in a child process pinned to one logical processor before its first loop: P is 1, every
// loop runs on the calling thread and no worker is ever started to compete for that processor.
TEST(GlobalLoopsDeathTest, APinnedProcessRunsItsLoopsOnTheCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The affinity mask is narrowed before the first loop, since P is taken from it. Exit code 2
    // means that the pinning itself failed, 1 that a check did. The expected 2000 calls are 1000
    // items plus 100000 / 100 = 1000 slices.
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(static_cast<int>(platform::current_cpu_location().value_or(platform::CpuLocation{}).processor),
                    &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) std::exit(2);
            const auto caller = std::this_thread::get_id();
            std::atomic<int> elsewhere{0};
            std::atomic<int> calls{0};
            parvex::for_each_index_with(1000, [&](std::size_t) {
                // Atomic counters, because the failure this test looks for would run the body on
                // several threads at once.
                calls.fetch_add(1);
                if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
            });
            std::vector<float> data(100000);
            parvex::for_each_unit_task_mut_with(std::span<float>(data), 100, [&](std::size_t, std::span<float>) {
                calls.fetch_add(1);
                if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
            });
            const bool no_workers = parvex_test::thread_names_with_prefix("parvex-worker").empty();
            std::exit(parvex::global_region_threads() == 1 && calls == 2000 && elsewhere == 0 && no_workers ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Nesting, LoopsInsideLoopBodiesRunInlineInOrder) {
    parvex::Executor executor = make_executor(3, "pvx-nest");
    constexpr std::size_t OUTER = 8;
    constexpr std::size_t INNER = 50;
    // The inner lists are filled without a lock, which is correct only because an inner loop stays
    // on the thread that runs its outer item.
    std::vector<std::vector<std::size_t>> inner_order(OUTER);
    std::vector<std::atomic<int>> foreign_thread(OUTER);
    ASSERT_TRUE(executor.for_each_index_with(OUTER, [&](std::size_t outer) {
        const auto me = std::this_thread::get_id();
        auto inner = executor.for_each_index_with(INNER, [&](std::size_t i) {
            if (std::this_thread::get_id() != me) foreign_thread[outer].fetch_add(1);
            inner_order[outer].push_back(i);
        });
        // Throwing makes the outer loop fail, so a refused inner loop reaches the assertion around
        // it.
        if (!inner) throw std::runtime_error("inner loop failed");
    }));
    std::vector<std::size_t> expected(INNER);
    for (std::size_t i = 0; i < INNER; ++i) expected[i] = i;
    for (std::size_t outer = 0; outer < OUTER; ++outer) {
        EXPECT_EQ(inner_order[outer], expected) << outer;
        EXPECT_EQ(foreign_thread[outer].load(), 0) << outer;
    }
}

// Both workers are held by jobs waiting on a gate and both rings are full: the helpers the loop
// cannot admit are counted as inline fallbacks, and the caller runs every chunk itself.
TEST(FullRings, TheLoopCompletesOnTheCallingThread) {
    parvex::Executor executor = make_executor(2, "pvx-full", 4, 128, 3);  // rings of 2
    parvex::Scheduler& s = executor.scheduler();
    parvex_test::JobLog log;
    std::atomic<bool> gate{false};
    ASSERT_TRUE(s.admit(parvex_test::tracked_job(log, 0, &gate)));
    ASSERT_TRUE(s.admit(parvex_test::tracked_job(log, 1, &gate)));
    // Both gated jobs must have left the rings first; only then do four more jobs fill the two
    // rings of 2 exactly.
    ASSERT_TRUE(eventually([&] { return s.running().load() == 2; }));
    int filled = 0;
    // A refused attempt does not count as filled; the loop goes on with a new id, up to 99, so
    // that it ends even if the rings cannot be filled.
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
        if (i > 0) {
            // The order must rise over all nine items, across chunk borders too, because a single
            // thread takes the chunks from first to last.
            EXPECT_GT(trace.order[i], trace.order[i - 1]);
        }
    }
    // 9 items with P 3 plan for two helpers, and both are refused.
    EXPECT_EQ(s.inline_fallbacks(), 2u);
    EXPECT_EQ(s.region_slot(0).waiting_helpers.load(), 0u);  // refused helpers are not waited for
    gate.store(true);
    // Two gated jobs and four queued ones. Waiting for them also keeps the log and the gate alive
    // until the last job has used them.
    ASSERT_TRUE(eventually([&] { return log.runs.load() == 6; }));
}

// The debug text is that of the loop's error, the cause that of the exception the error carries;
// the two flags say which side throws.
struct FailureCase {
    const char* name;
    bool caller_fails, worker_fails;
    const char* debug;
    const char* cause;
};

// The caller waits in its first item until a worker has run one, so both take part. A failure on
// the caller wins (Panicked, with the caller's exception); else a failure on a worker (Cancelled,
// with the worker's). The other items still run, once each.
TEST(Failures, WhereTheBodyFailedDecidesTheError) {
    const FailureCase cases[] = {
        {"worker", false, true, "SpawnFailed(Cancelled)", "worker item"},
        {"caller", true, false, "SpawnFailed(Panicked)", "caller item"},
        {"both", true, true, "SpawnFailed(Panicked)", "caller item"},
    };
    // One executor serves all cases, so its count of failed jobs adds up, and a worker lost in one
    // case would be missed in the next.
    parvex::Executor executor = make_executor(1, "pvx-fail", 8192, 128, 2);
    std::uint64_t failed_jobs = 0;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // With P 2 up to 32 chunks are allowed, so the 20 items make chunks of one item each.
        constexpr std::size_t N = 20;
        std::vector<std::atomic<int>> calls(N);
        std::atomic<int> thrown{0};
        std::atomic<bool> worker_ran{false};
        auto result = executor.for_each_index_with(N, [&](std::size_t i) {
            if (on_a_worker()) {
                // Set before the throw, so that the caller is released in the cases where the
                // worker fails as well.
                worker_ran.store(true);
                if (c.worker_fails) {
                    thrown.fetch_add(1);
                    throw std::runtime_error("worker item");
                }
            } else {
                // A worker that does not come within ten seconds gives a logic_error, which the
                // handler for runtime_error below does not take, so the case cannot pass by
                // accident.
                if (!eventually([&] { return worker_ran.load(); })) throw std::logic_error("no worker came");
                if (c.caller_fails) {
                    thrown.fetch_add(1);
                    throw std::runtime_error("caller item");
                }
            }
            calls[i].fetch_add(1);
        });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(parvex::debug(result.error()), c.debug);
        // Must be checked first: rethrowing an empty exception pointer is not allowed.
        ASSERT_TRUE(result.error().body_failure());
        try {
            std::rethrow_exception(result.error().body_failure());
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), c.cause);
        }
        int ran = 0;
        for (std::size_t i = 0; i < N; ++i) {
            EXPECT_LE(calls[i].load(), 1) << i;
            ran += calls[i].load();
        }
        // An item that throws does not reach its count, so items run and items thrown must add up
        // to all 20. The failing side may throw more than once.
        EXPECT_EQ(ran + thrown.load(), static_cast<int>(N));
        // A region adds one failed job however many items threw on the worker, and a failure on
        // the caller adds none. The count is waited for, since it may be updated after the loop
        // has returned.
        if (c.worker_fails) ++failed_jobs;
        EXPECT_TRUE(eventually([&] { return executor.scheduler().failed() == failed_jobs; }));
    }
    // The worker survived: the executor keeps working.
    ItemTrace again(10);
    ASSERT_TRUE(executor.for_each_index_with(10, [&](std::size_t i) { again.record(i); }));
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(again.calls[i].load(), 1) << i;
}

// Beyond the message of the stop, this checks the exception it carries: the message names the loop
// and the kind of failure, while the body's own text is found only in the cause.
template <class Loop>
void expect_global_stop(Loop&& loop, const std::string& message, const char* cause) {
    try {
        loop();
        ADD_FAILURE() << "expected the stop \"" << message << "\"";
    } catch (const parvex::ExecutorStop& stop) {
        EXPECT_EQ(stop.message(), message);
        ASSERT_TRUE(stop.cause());
        try {
            std::rethrow_exception(stop.cause());
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), cause);
        }
    }
}

// Each body fails on a worker (the caller waits for one to arrive) or on the caller. Where the
// caller's body is to fail, the workers hold their first chunk until the caller has one: with many
// workers they could otherwise claim every chunk before the caller claims any.
TEST(GlobalLoops, FailuresBecomeTheLoopsStopMessages) {
    // With P 1 no worker would ever come, and the caller would wait for one in vain.
    if (parvex::global_region_threads() < 2) GTEST_SKIP() << "loops of a one-processor process run inline";
    std::atomic<bool> worker_ran{false};
    std::atomic<bool> caller_ran{false};
    auto fail_on = [&](bool worker, const char* text) {
        if (on_a_worker()) {
            // Each side raises its own flag before it waits for the other's; the other way round
            // both would wait until the time ran out.
            worker_ran.store(true);
            if (worker) throw std::runtime_error(text);
            // The result is ignored on purpose of order only: if the caller has not come in time,
            // the worker goes on with its item and does not fail.
            eventually([&] { return caller_ran.load(); });
        } else {
            caller_ran.store(true);
            if (!eventually([&] { return worker_ran.load(); })) throw std::logic_error("no worker came");
            if (!worker) throw std::runtime_error(text);
        }
    };
    const std::size_t n = 64;
    expect_global_stop([&] { parvex::for_each_index_with(n, [&](std::size_t) { fail_on(true, "index body"); }); },
                       "parvex global executor: for_each_index_with: SpawnFailed(Cancelled)", "index body");
    // A flag left over from the previous loop would release the waiting side at once, and the
    // workers could then use up the chunks before the caller gets one.
    worker_ran.store(false);
    caller_ran.store(false);
    expect_global_stop(
        [&] {
            parvex::for_each_unit_task_range_with(n * 10, 10,
                                                  [&](std::size_t, std::size_t) { fail_on(false, "range body"); });
        },
        "parvex global executor: for_each_unit_task_range_with: SpawnFailed(Panicked)", "range body");
    // Only this flag matters for the next loop: its workers throw before they look at the caller's
    // flag.
    worker_ran.store(false);
    // Three elements per unit give 64 units again, as many as the other two loops have.
    std::vector<int> data(n * 3);
    expect_global_stop(
        [&] {
            parvex::for_each_unit_task_mut_with(std::span<int>(data), 3,
                                                [&](std::size_t, std::span<int>) { fail_on(true, "slice body"); });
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
                                                // Adds instead of assigning, so a slice processed
                                                // twice would leave doubled values. The 100000
                                                // elements make 18 full slices and one of 1702.
                                                part[i] += static_cast<std::uint32_t>(start + i);
                                            }
                                        });
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], i) << i;
}

}  // namespace
