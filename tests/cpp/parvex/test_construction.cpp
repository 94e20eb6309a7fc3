// Construction from a configuration, worker threads and their names, shutdown.
#include <gtest/gtest.h>

#include <atomic>

#include "executor_support.hpp"
#include "parvex/construction.hpp"
#include "parvex/executor.hpp"
#include "parvex/global_executor.hpp"
#include "platform/affinity.hpp"
#include "quarne/topology.hpp"
#include "test_jobs.hpp"

namespace {

using parvex::ExecutorConfig;
using parvex::ExecutorError;
using parvex_test::eventually;
using parvex_test::make_executor;
using parvex_test::thread_names_with_prefix;

// Checks the life of a parvex executor from its configuration to its shutdown: refused settings,
// the queue sizes derived from accepted ones, worker thread names, and what happens to jobs around
// a shutdown. Tests that need a working executor get one from make_executor, which throws on an
// error, while the error tests call the creating functions directly and inspect the result.
// Workers are observed from outside by their kernel thread names, so a test that looks for threads
// uses a name prefix of its own. Jobs report through a JobLog on the test's stack, which must
// outlive them.
TEST(Construction, ConfigurationErrors) {
    struct Case {
        std::size_t workers;
        std::uint64_t admission;
        std::uint64_t local;
        ExecutorError expected;
    };
    const std::uint64_t two_to_60 = std::uint64_t{1} << 60;
    // Admission 7 for four workers is less than two places each, and so is 1 for a single worker.
    // The last three capacities are not powers of two: 2^55 + 1 rounds up to 2^56, a size the
    // deque storage refuses, and above 2^63 the next power of two no longer fits 64 bits. The
    // expected error carries the value as requested, not as rounded.
    const Case cases[] = {
        {5000, 8192, 128, ExecutorError::invalid_configuration()},
        {4, 7, 128, ExecutorError::invalid_configuration()},
        {0, 1, 128, ExecutorError::invalid_configuration()},
        // The worker count is checked before the queue capacity.
        {5000, 8192, two_to_60, ExecutorError::invalid_configuration()},
        {1, 8192, two_to_60, ExecutorError::invalid_local_queue_initial_capacity(two_to_60)},
        {1, 8192, (std::uint64_t{1} << 55) + 1,
         ExecutorError::invalid_local_queue_initial_capacity((std::uint64_t{1} << 55) + 1)},
        {1, 8192, (std::uint64_t{1} << 63) + 1,
         ExecutorError::invalid_local_queue_initial_capacity((std::uint64_t{1} << 63) + 1)},
        {1, 8192, UINT64_MAX, ExecutorError::invalid_local_queue_initial_capacity(UINT64_MAX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(parvex::debug(c.expected));
        ExecutorConfig config;
        config.thread_name = "pvx-never";
        config.worker_count = c.workers;
        config.admission_capacity = c.admission;
        config.local_queue_initial_capacity = c.local;
        auto result = parvex::Executor::create(config);
        // An assertion that ends the test, because error() may not be read from a result that
        // holds a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
    }
    EXPECT_EQ(parvex::display(ExecutorError::invalid_local_queue_initial_capacity(two_to_60)),
              "local queue initial capacity 1152921504606846976 cannot form a supported allocation");
    // Looked up once after all cases: a refused configuration must leave no worker thread behind.
    EXPECT_TRUE(thread_names_with_prefix("pvx-never").empty());
}

TEST(Construction, DerivedSizes) {
    // The admission capacity is divided by the workers and rounded down to a power of two: 8192 /
    // 3 = 2730 gives 2048, 8192 / 12 = 682 gives 512. Zero workers count as one.
    const std::pair<std::size_t, std::uint64_t> bounds[] = {{1, 8192}, {3, 2048}, {12, 512}, {16, 512},
                                                            {64, 128}, {4096, 2}, {0, 8192}};
    for (const auto& [workers, bound] : bounds) {
        EXPECT_EQ(parvex::ring_bound_per_worker(8192, workers), bound) << workers;
    }
    // Requests are rounded up to a power of two with a floor of 16, so 17 gives 32 and both 0 and
    // 3 give 16.
    const std::pair<std::uint64_t, std::uint64_t> capacities[] = {{0, 16},  {1, 16},    {3, 16},    {16, 16},
                                                                  {17, 32}, {100, 128}, {128, 128}, {129, 256}};
    for (const auto& [requested, capacity] : capacities) {
        EXPECT_EQ(parvex::priority1_deque_capacity(requested), capacity) << requested;
    }
}

TEST(Construction, QueuesOfAConstructedExecutor) {
    parvex::Executor three = make_executor(3, "pvx-sizes", 8192, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(three.scheduler().worker(i).queue.ring().bound(), 2048u);
        EXPECT_EQ(three.scheduler().worker(i).queue.initial_capacity(1), 16u);
        EXPECT_EQ(three.scheduler().worker(i).starting.load(), 0u);
    }
    // Zero workers become one, which gets the whole admission capacity as its ring bound; the
    // requested 100 is rounded up to 128.
    parvex::Executor one = make_executor(0, "pvx-sizes", 8192, 100);
    EXPECT_EQ(one.worker_count(), 1u);
    EXPECT_EQ(one.scheduler().worker(0).queue.initial_capacity(1), 128u);
    EXPECT_EQ(one.scheduler().worker(0).queue.ring().bound(), 8192u);
}

TEST(Construction, WorkerThreadsAreNamedInOrder) {
    parvex::Executor executor = make_executor(3, "pvx-names");
    // Read without waiting, so the threads must already bear their names when construction
    // returns.
    EXPECT_EQ(thread_names_with_prefix("pvx-names"),
              (std::multiset<std::string>{"pvx-names-0", "pvx-names-1", "pvx-names-2"}));
}

TEST(Construction, AFailedThreadStartShutsDownTheStartedWorkers) {
    ExecutorConfig config;
    config.thread_name = "pvx-fail";
    config.worker_count = 4;
    int calls = 0;
    auto spawn = [&](std::string_view name,
                     std::move_only_function<void()> body) -> std::expected<platform::Thread, platform::ThreadError> {
        // The third call fails before the body is handed to a thread, so workers 0 and 1 are real
        // running threads at that moment and worker 2 has none.
        if (++calls == 3) return std::unexpected(platform::ThreadError{11});
        return platform::spawn_thread(name, std::move(body));
    };
    auto result = parvex::construct_scheduler(config, spawn);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ExecutorError::thread_pool_creation_failed());
    // Four workers were asked for; a count of 3 shows that the failed start is neither retried nor
    // followed by the fourth.
    EXPECT_EQ(calls, 3);
    // The two started workers were joined before the error came back.
    EXPECT_TRUE(thread_names_with_prefix("pvx-fail").empty());
}

TEST(Construction, TheLifetimeOwnerIsInstalledOnce) {
    parvex::Executor executor = make_executor(1, "pvx-owner");
    // Creating the executor has already installed the owner, so this call is the second one.
    parvex_test::expect_stop([&] { executor.scheduler().install_lifetime_owner(); },
                             "invariant: scheduler lifetime owner is installed once");
}

TEST(Shutdown, ParkedWorkersEndAndLaterWorkIsRefused) {
    parvex::Executor executor = make_executor(2, "pvx-down");
    parvex::Scheduler& s = executor.scheduler();
    // Shutdown must wake sleeping workers; without this wait they might still be looking for work
    // and notice the request by themselves.
    ASSERT_TRUE(eventually([&] { return parvex_test::all_parked(s); }));
    executor.shutdown();  // returns only once both threads have ended
    EXPECT_TRUE(thread_names_with_prefix("pvx-down").empty());

    parvex_test::JobLog log;
    auto refused = s.admit(parvex_test::tracked_job(log, 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ExecutorError::shutting_down());
    // The refused job is aborted by the time admit returns, hence no waiting here, and it leaves
    // no trace in the in-flight count.
    EXPECT_EQ(log.aborts.load(), 1u);
    EXPECT_EQ(s.in_flight().load(), 0);

    std::atomic<int> calls{0};
    auto loop = executor.for_each_index_with(10, [&](std::size_t) { calls.fetch_add(1); });
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error(), ExecutorError::shutting_down());
    // After shutdown a loop is refused as a whole; the caller does not run the items itself, as it
    // does when the rings are full.
    EXPECT_EQ(calls.load(), 0);
    executor.shutdown();  // a second request changes nothing
}

TEST(Shutdown, JobsInFlightStillRunBeforeTheWorkersEnd) {
    parvex::Executor executor = make_executor(2, "pvx-drain");
    // The log and the gate are destroyed before the executor, so the jobs pointing at them must be
    // finished when shutdown returns.
    parvex_test::JobLog log;
    std::atomic<bool> gate{false};
    for (std::uint64_t id = 0; id < 2; ++id) {
        ASSERT_TRUE(executor.scheduler().admit(parvex_test::tracked_job(log, id, &gate)));
    }
    for (std::uint64_t id = 2; id < 50; ++id) {
        ASSERT_TRUE(executor.scheduler().admit(parvex_test::tracked_job(log, id)));
    }
    // The gate needs another thread, since shutdown blocks this one until the gated jobs have run.
    // The delay lets shutdown begin while jobs are still waiting.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.store(true);
    });
    executor.shutdown();
    opener.join();
    EXPECT_EQ(log.runs.load(), 50u);
    EXPECT_EQ(log.aborts.load(), 0u);
}

TEST(GlobalExecutor, OneWorkerPerLogicalProcessorNamedParvexWorker) {
    parvex::Executor& global = parvex::global_executor();
    EXPECT_EQ(&global, &parvex::global_executor());
    const std::size_t processors = quarne::discover().logical_processor_count;
    EXPECT_EQ(global.worker_count(), processors);
    std::multiset<std::string> expected;
    for (std::size_t i = 0; i < processors; ++i) {
        // The prefix with its dash takes 14 of the 15 bytes, leaving one digit. With 12 processors
        // "parvex-worker-1" is expected three times, for workers 1, 10 and 11, which is why a
        // multiset is compared.
        expected.insert(("parvex-worker-" + std::to_string(i)).substr(0, 15));
    }
    EXPECT_EQ(thread_names_with_prefix("parvex-worker"), expected);
    EXPECT_EQ(global.scheduler().worker(0).queue.initial_capacity(1), 128u);
    EXPECT_EQ(global.scheduler().worker(0).queue.ring().bound(), parvex::ring_bound_per_worker(8192, processors));
    // P counts the processors this process may use, not all the machine has.
    EXPECT_EQ(global.region_threads(), platform::affinity_processor_count());
    EXPECT_EQ(parvex::global_region_threads(), global.region_threads());
}

// P of a private executor: as configured, or the constructing thread's affinity mask when 0.
TEST(Construction, RegionThreadsComeFromTheConfigurationOrTheAffinityMask) {
    // P is taken as configured even though it exceeds what one worker and the caller can fill.
    EXPECT_EQ(make_executor(1, "pvx-p", 8192, 128, 7).region_threads(), 7u);
    EXPECT_EQ(make_executor(1, "pvx-p").region_threads(), platform::affinity_processor_count());
}

}  // namespace
