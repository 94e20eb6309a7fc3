// Fork-join overhead: an empty for_each_index_with over 3 items, called from a thread that is not
// a worker, with the process-wide executor warm — beside an empty OpenMP `parallel for` over 3
// iterations on 2 threads, measured in the same run.
//
// The two are measured in alternating blocks with a pause between blocks, so that neither side's
// idle threads (ours spin briefly before parking, OpenMP's spin before sleeping) compete with the
// other's measurement. Each row reports the median and the 10th/90th percentiles over blocks of the
// mean time of one call. Two more rows give context with equal thread counts: parvex on a private
// executor of one worker (2 threads, like OpenMP's team), and OpenMP with 3 threads.
//
// The after-idle rows time single calls that follow a sleep of 1 ms and of 50 ms, alternating the
// two sides: how fast workers that have gone quiet (spinning, or parked and needing a wake-up)
// answer the next loop.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "parvex/loops.hpp"

namespace {

using Clock = std::chrono::steady_clock;

inline void touch() { __asm__ __volatile__("" ::: "memory"); }

double ours_block(int calls) {
    const auto start = Clock::now();
    for (int c = 0; c < calls; ++c) parvex::for_each_index_with(3, [](std::size_t) { touch(); });
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

// The same loop on a private executor with one worker: the caller and one worker, as many threads
// as OpenMP's 2-thread team (context for the 2-core machines this runs on).
double one_worker_block(parvex::Executor& executor, int calls) {
    const auto start = Clock::now();
    for (int c = 0; c < calls; ++c) {
        if (!executor.for_each_index_with(3, [](std::size_t) { touch(); })) std::abort();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

double ours_once() {
    const auto start = Clock::now();
    parvex::for_each_index_with(3, [](std::size_t) { touch(); });
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double openmp_once() {
    const auto start = Clock::now();
#pragma omp parallel for num_threads(2) schedule(static)
    for (int i = 0; i < 3; ++i) touch();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double openmp_block(int calls, int threads) {
    const auto start = Clock::now();
    for (int c = 0; c < calls; ++c) {
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < 3; ++i) touch();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

struct Summary {
    double p10, median, p90;
};

Summary summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    return {at(0.1), at(0.5), at(0.9)};
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::atoi(argv[1]) : 30;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
    const auto settle = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 50);

    parvex::ExecutorConfig config;
    config.thread_name = "bench-worker";
    config.worker_count = 1;
    auto one_worker = parvex::Executor::create(config);
    if (!one_worker) return 1;

    // Warm all: create the executors and OpenMP's thread teams.
    ours_block(calls);
    one_worker_block(*one_worker, calls);
    openmp_block(calls, 2);
    openmp_block(calls, 3);

    std::vector<double> ours, ours1, openmp, openmp3;
    for (int b = 0; b < blocks; ++b) {
        std::this_thread::sleep_for(settle);
        ours.push_back(ours_block(calls));
        std::this_thread::sleep_for(settle);
        openmp.push_back(openmp_block(calls, 2));
        std::this_thread::sleep_for(settle);
        ours1.push_back(one_worker_block(*one_worker, calls));
        std::this_thread::sleep_for(settle);
        openmp3.push_back(openmp_block(calls, 3));
    }
    const Summary o = summarize(ours);
    const Summary o1 = summarize(ours1);
    const Summary m = summarize(openmp);
    const Summary m3 = summarize(openmp3);
    std::printf(
        "fork-join of an empty loop over 3 items, caller not a worker, %zu parvex workers, "
        "%d blocks of %d calls\n",
        parvex::global_executor().worker_count(), blocks, calls);
    std::printf("%-44s %10s %10s %10s\n", "row (peer, size)", "p10 ns", "median ns", "p90 ns");
    std::printf("%-44s %10.0f %10.0f %10.0f\n", "parvex for_each_index_with, 3 items", o.p10, o.median, o.p90);
    std::printf("%-44s %10.0f %10.0f %10.0f\n", "OpenMP parallel for, 3 iterations, 2 threads", m.p10, m.median, m.p90);
    // Context: equal thread counts on both sides.
    std::printf("%-44s %10.0f %10.0f %10.0f\n", "parvex, private executor of 1 worker, 3 items", o1.p10, o1.median,
                o1.p90);
    std::printf("%-44s %10.0f %10.0f %10.0f\n", "OpenMP parallel for, 3 iterations, 3 threads", m3.p10, m3.median,
                m3.p90);
    std::printf("ratio parvex / OpenMP 2 threads (median): %.2f\n", o.median / m.median);

    // First call after idle: alternating single calls, each after its own sleep.
    for (const int idle_ms : {1, 50}) {
        const int samples = idle_ms == 1 ? 400 : 60;
        std::vector<double> ours_idle, openmp_idle;
        for (int i = 0; i < samples; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
            ours_idle.push_back(ours_once());
            std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
            openmp_idle.push_back(openmp_once());
        }
        const Summary oi = summarize(ours_idle);
        const Summary mi = summarize(openmp_idle);
        char ours_name[64], openmp_name[64];
        std::snprintf(ours_name, sizeof ours_name, "parvex, 3 items, after %d ms idle", idle_ms);
        std::snprintf(openmp_name, sizeof openmp_name, "OpenMP, 2 threads, after %d ms idle", idle_ms);
        std::printf("%-44s %10.0f %10.0f %10.0f\n", ours_name, oi.p10, oi.median, oi.p90);
        std::printf("%-44s %10.0f %10.0f %10.0f\n", openmp_name, mi.p10, mi.median, mi.p90);
        std::printf("ratio parvex / OpenMP after %d ms idle (median): %.2f\n", idle_ms, oi.median / mi.median);
    }
    return 0;
}
