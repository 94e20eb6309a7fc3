// Small jobs for the executor tests: each records what happened to it in plain atomics the test
// owns, so a test can tell run, abort and the running thread apart.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "parvex/job.hpp"
#include "parvex/stop.hpp"
#include "platform/spin_pause.hpp"

namespace parvex_test {

// What a tracked job reports back.
struct JobLog {
    std::atomic<std::uint64_t> runs{0};
    std::atomic<std::uint64_t> aborts{0};
    std::atomic<std::uint64_t> id_sum{0};  // sum of the ids of the jobs that ran
};

struct TrackedPayload {
    JobLog* log;
    std::uint64_t id;
    const std::atomic<bool>* gate;  // when set, the job waits for the gate to open
};

inline std::uint8_t run_tracked(parvex::Job* job, std::size_t) noexcept {
    const auto payload = job->load_payload<TrackedPayload>();
    if (payload.gate != nullptr) {
        while (!payload.gate->load()) platform::spin_pause();
    }
    payload.log->id_sum.fetch_add(payload.id);
    payload.log->runs.fetch_add(1);
    return 1;
}

inline void abort_tracked(parvex::Job* job) noexcept { job->load_payload<TrackedPayload>().log->aborts.fetch_add(1); }

inline parvex::Job tracked_job(JobLog& log, std::uint64_t id, const std::atomic<bool>* gate = nullptr) {
    parvex::Job job{};
    job.store_payload(TrackedPayload{&log, id, gate});
    job.run = run_tracked;
    job.abort = abort_tracked;
    return job;
}

inline std::uint64_t job_id(const parvex::Job& job) { return job.load_payload<TrackedPayload>().id; }

// Runs `action` and checks that it raises the stop `Stop` with exactly `message`.
template <class Stop = parvex::ExecutorStop, class Action>
void expect_stop(Action&& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected the stop \"" << message << "\"";
    } catch (const Stop& stop) {
        EXPECT_EQ(std::string(stop.what()), message);
    }
}

// Runs `action` on a fresh thread (fresh thread-local state: rotation counter 0, not a worker).
template <class Action>
void on_fresh_thread(Action&& action) {
    std::thread thread(std::forward<Action>(action));
    thread.join();
}

// Seconds of the long stress runs: RUVA_STRESS_SECONDS when set, else `fallback`.
double stress_seconds(double fallback);

}  // namespace parvex_test
