// Where splitting elementwise work over the executor starts to pay: binary_map on equal-shaped
// row-major operands, on one thread against split over the process-wide executor, at sizes around
// the parallel threshold. PARALLEL_THRESHOLD_BYTES is chosen from this table.
//
// Two conditions per size, each alternating the two sides sample by sample:
// - back to back: a sample is the mean of a block of calls (the workers stay awake between them);
// - after idle: a sample is one call after a sleep longer than the workers' spin, so the split has
//   to wake a parked worker (the first call after other work).
// Traffic counts 12 bytes per element (two inputs, one output).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "parvex/global_executor.hpp"
#include "parvex/worker.hpp"
#include "ruva/ops/map.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();
constexpr std::size_t ALWAYS = 0;

struct Operands {
    explicit Operands(std::size_t n) : a(n, 1.5f), b(n, 0.25f), out(n) {}
    std::vector<float> a, b, out;
};

double timed_calls(Operands& x, std::size_t cols, std::size_t threshold, int calls) {
    const std::size_t rows = x.a.size() / cols;
    const ruva::Layout<2> layout{{rows, cols}, {static_cast<std::ptrdiff_t>(cols), 1}, 0};
    const ruva::ArrayView<float, 2> a{x.a.data(), x.a.size(), layout};
    const ruva::ArrayView<float, 2> b{x.b.data(), x.b.size(), layout};
    const ruva::ArrayViewMut<float, 2> out{x.out.data(), x.out.size(), layout};
    const auto start = Clock::now();
    for (int c = 0; c < calls; ++c) {
        if (!ruva::binary_map_tuned(ruva::BinaryOp::Add, out, a, b, threshold, 64)) std::abort();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 31;
    const auto idle = std::chrono::microseconds(parvex::WORKER_SPIN_NS / 1000 * 3);
    std::printf("binary_map add, row-major, %zu threads per region; medians in us\n",
                parvex::global_region_threads());
    std::printf("%10s %10s | %10s %10s %6s | %10s %10s %6s\n", "elements", "traffic", "1 thread", "split", "ratio",
                "1 thr idle", "split idle", "ratio");
    parvex::global_executor();
    for (std::size_t side : {128, 181, 256, 362, 512, 724, 1024, 1448, 2048}) {
        const std::size_t n = side * side;
        Operands x(n);
        const int calls = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 26) / (12 * n), 2, 2000));
        timed_calls(x, side, NEVER, calls);
        timed_calls(x, side, ALWAYS, calls);
        std::vector<double> serial, split, serial_idle, split_idle;
        for (int s = 0; s < samples; ++s) {
            serial.push_back(timed_calls(x, side, NEVER, calls));
            split.push_back(timed_calls(x, side, ALWAYS, calls));
        }
        for (int s = 0; s < samples; ++s) {
            std::this_thread::sleep_for(idle);
            serial_idle.push_back(timed_calls(x, side, NEVER, 1));
            std::this_thread::sleep_for(idle);
            split_idle.push_back(timed_calls(x, side, ALWAYS, 1));
        }
        const double s1 = median(serial), s2 = median(split), i1 = median(serial_idle), i2 = median(split_idle);
        std::printf("%10zu %9.2fM | %10.1f %10.1f %6.2f | %10.1f %10.1f %6.2f\n", n, 12.0 * n / (1 << 20), s1, s2,
                    s2 / s1, i1, i2, i2 / i1);
    }
    return 0;
}
