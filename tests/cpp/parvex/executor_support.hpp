// Helpers for tests that run real worker threads.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "parvex/executor.hpp"

namespace parvex_test {

// `region_threads` 0: as many as the test may run on (P of the affinity mask).
inline parvex::Executor make_executor(std::size_t workers, const std::string& name = "pvx-test",
                                      std::uint64_t admission_capacity = 8192, std::uint64_t local_capacity = 128,
                                      std::size_t region_threads = 0) {
    parvex::ExecutorConfig config;
    config.thread_name = name;
    config.worker_count = workers;
    config.admission_capacity = admission_capacity;
    config.local_queue_initial_capacity = local_capacity;
    config.region_threads = region_threads;
    auto created = parvex::Executor::create(config);
    if (!created) throw std::runtime_error("executor: " + parvex::debug(created.error()));
    return std::move(*created);
}

// Waits up to `seconds` for `condition`; true when it held in time.
template <class Condition>
bool eventually(Condition&& condition, double seconds = 10.0) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so it is evaluated at least once even when
    // seconds is 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The kernel names of this process's threads that start with `prefix`, one entry per thread (the
// kernel keeps 15 bytes of a name, so "parvex-worker-10" and "parvex-worker-1" read alike).
inline std::multiset<std::string> thread_names_with_prefix(const std::string& prefix) {
    std::multiset<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) names.insert(name);
    }
    ::closedir(dir);
    return names;
}

// Every worker of `s` parked.
inline bool all_parked(parvex::Scheduler& s) {
    // The workers are looked at one after another, so this is no common snapshot; poll it through
    // eventually while no work arrives.
    for (std::size_t i = 0; i < s.worker_count(); ++i) {
        if (!s.is_idle(i) || s.worker(i).parker.state() != parvex::Parker::PARKED) return false;
    }
    return true;
}

}  // namespace parvex_test
