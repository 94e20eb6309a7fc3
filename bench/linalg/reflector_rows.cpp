// The reflectors' row kernels on their own, in every form the processor runs: `reflect_right_pair`
// (Q·H for consecutive reflectors, four rows at a time: the accumulation of Q in col_piv_qr and
// hessenberg) and `reflect_rows` (a queue of reflectors with consecutive starts over a block of
// rows: the factors of the bidiagonal reduction). Both store every entry once per reflector;
// the table gives nanoseconds per stored vector of 8 doubles (two vectors of 4 in
// the 256-bit form) with the rows starting on a cache line and one entry past one (the common case,
// where every vector access crosses a line).
// Medians of repeated runs in the thread's own processor time (CLOCK_THREAD_CPUTIME_ID).
// Usage: reflector_rows [n ...]   (row lengths; default 96 960)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <span>
#include <vector>

#include "sabrik/kernels.hpp"
#include "sabrik/reflection/reflect_rows.hpp"

namespace {

double thread_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median_ns(const std::function<void()>& body, int calls) {
    std::vector<double> t;
    for (int r = 0; r < 15; ++r) {
        const double t0 = thread_ns();
        for (int c = 0; c < calls; ++c) body();
        t.push_back((thread_ns() - t0) / calls);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A buffer whose data starts on a cache line.
struct Lines {
    std::vector<double> storage;
    double* data;
    explicit Lines(std::size_t n) : storage(n + 8, 1.0) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        data = storage.data() + ((64 - address % 64) % 64) / sizeof(double);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> lengths;
    for (int i = 1; i < argc; ++i) lengths.push_back(std::strtoul(argv[i], nullptr, 10));
    if (lengths.empty()) lengths = {96, 960};
    const struct {
        sabrik::KernelForm form;
        const char* name;
    } forms[] = {{sabrik::KernelForm::Avx512, "avx512"},
                 {sabrik::KernelForm::Avx2, "avx2"},
                 {sabrik::KernelForm::Portable, "portable"}};
    std::printf("%-9s %6s %22s %22s %22s\n", "form", "n", "right pair, on a line", "right pair, line + 1",
                "reflect_rows (queue)");
    for (const auto& [form, name] : forms) {
        const sabrik::Kernels* table = sabrik::form_kernels(form);
        if (table == nullptr) continue;
        const sabrik::ElementKernels<double>& k = table->f64;
        for (std::size_t n : lengths) {
            // Four rows of n + 1 entries (entry −1 takes the earlier reflector's first value).
            const std::size_t rows = 4, stride = n + 16;
            Lines block(rows * stride + 16), vp(n + 1), vn(n + 1);
            for (std::size_t i = 0; i <= n; ++i) vp.data[i] = vn.data[i] = 1e-3;
            std::vector<double> alpha(rows, 1e-9), d(rows);
            const double vectors = static_cast<double>(rows * n) / 8.0;
            const int calls = static_cast<int>(std::max<std::size_t>(1, 2000000 / (rows * n)));
            double pair_ns[2];
            for (int misaligned = 0; misaligned < 2; ++misaligned) {
                // Row entries 0.. start on a line, or one entry past it (entry −1 lies before them).
                double* rows_at = block.data + 8 + misaligned;
                pair_ns[misaligned] =
                    median_ns(
                        [&] {
                            k.reflect_right_pair(vp.data, alpha.data(), vn.data, n, rows_at, stride, rows, d.data());
                        },
                        calls) /
                    vectors;
            }
            // 32 reflectors starting one entry apart over 16 rows.
            const std::size_t queue_rows = 16, queue = 32;
            Lines data(queue_rows * stride), v(n);
            for (std::size_t i = 0; i < n; ++i) v.data[i] = 1e-3;
            std::vector<sabrik::RowReflector> reflectors;
            for (std::size_t j = 0; j < queue && j < n; ++j) reflectors.push_back({v.data, 1e-9, j});
            const std::span<double> span{data.data, queue_rows * stride};
            std::size_t queue_entries = 0;
            for (const sabrik::RowReflector& h : reflectors) queue_entries += queue_rows * (n - h.start);
            const double queue_vectors = static_cast<double>(queue_entries) / 8.0;
            const double queue_ns = median_ns([&] { (void)k.reflect_rows(reflectors, span, queue_rows, stride, n); },
                                              std::max(1, calls / 64)) /
                                    queue_vectors;
            std::printf("%-9s %6zu %19.3f ns %19.3f ns %19.3f ns\n", name, n, pair_ns[0], pair_ns[1], queue_ns);
        }
    }
}
