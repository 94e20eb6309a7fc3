// The matrix product in C++, without the Python call around it: route_matmul on square row-major
// float32 or float64 operands (both cores for large sizes), and the kernel table's gemm on the
// calling thread alone. Prints the median wall time and GFLOPS over the repetitions, and for the
// single-thread runs also the median of the thread's CPU time (which a machine shared with other
// work inflates less).
//
//     bench_matmul [f32|f64] [route|single] n [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "ruva/ops/matmul.hpp"
#include "ruva/ops/scalar.hpp"

namespace {

template <class T>
int run(bool single, std::size_t n, int repetitions) {
    std::mt19937 rng(1);
    std::normal_distribution<double> dist;
    auto a = ruva::Array<T, 2>::zeros({n, n});
    auto b = ruva::Array<T, 2>::zeros({n, n});
    auto out = ruva::Array<T, 2>::zeros({n, n});
    for (std::size_t i = 0; i < n * n; ++i) {
        a->storage[i] = static_cast<T>(dist(rng));
        b->storage[i] = static_cast<T>(dist(rng));
    }
    std::vector<double> seconds, cpu_seconds;
    auto cpu_now = [] {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    for (int r = 0; r < repetitions + 1; ++r) {
        const double c0 = cpu_now();
        const auto t0 = std::chrono::steady_clock::now();
        if (single) {
            std::fill_n(out->storage.data(), n * n, T(0));
            ruva::Scalar<T>::gemm(a->storage.span(), b->storage.span(), out->storage.span(), n, n, n);
        } else if (!ruva::route_matmul<T>(a->view(), b->view(), out->view_mut(), false)) {
            std::puts("route_matmul failed");
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = cpu_now();
        if (r > 0) {
            seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
            cpu_seconds.push_back(c1 - c0);
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu_seconds.begin(), cpu_seconds.end());
    const double flop = 2.0 * double(n) * double(n) * double(n);
    const double median = seconds[seconds.size() / 2];
    std::printf("%s %s n=%zu: median %.3f ms, %.1f GFLOPS (min %.3f ms)", sizeof(T) == 4 ? "f32" : "f64",
                single ? "single" : "route", n, median * 1e3, flop / median * 1e-9, seconds.front() * 1e3);
    if (single) {
        const double cpu = cpu_seconds[cpu_seconds.size() / 2];
        std::printf("; thread CPU median %.3f ms, %.1f GFLOPS", cpu * 1e3, flop / cpu * 1e-9);
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool f64 = argc > 1 && std::strcmp(argv[1], "f64") == 0;
    const bool single = argc > 2 && std::strcmp(argv[2], "single") == 0;
    const std::size_t n = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
    const int repetitions = argc > 4 ? std::atoi(argv[4]) : 9;
    return f64 ? run<double>(single, n, repetitions) : run<float>(single, n, repetitions);
}
