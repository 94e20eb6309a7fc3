// Where splitting one step of the Cholesky family over the executor starts to pay: each
// factorization on the calling thread alone against split over the process-wide executor with
// several thresholds (RowSplit::min_work, in multiply-adds per step), at a few orders. The results
// are checked to be the same bits in every configuration.
//
// Times are thread-independent wall-clock medians of repeated calls; run it on a quiet machine.
// Usage: row_split [n ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "parvex/global_executor.hpp"
#include "ruva/linalg/bunch_kaufman.hpp"
#include "ruva/linalg/cholesky.hpp"
#include "ruva/linalg/udu.hpp"

namespace {

using ruva::linalg::RowSplit;

std::vector<double> spd(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> dist;
    std::vector<double> x(n * n), a(n * n, 0.0);
    for (double& v : x) v = dist(rng);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double s = 0.0;
            for (std::size_t k = 0; k < n; ++k) s += x[i * n + k] * x[j * n + k];
            a[i * n + j] = a[j * n + i] = s + (i == j ? static_cast<double>(n) : 0.0);
        }
    return a;
}

// No diagonal shift here, so the matrix is in general indefinite: input for bunch_kaufman, which
// does not need definiteness, but not for the Cholesky methods.
std::vector<double> symmetric(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> dist;
    std::vector<double> a(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = dist(rng);
    return a;
}

// Points into the vector without copying, so a must outlive the view. Strides count elements: with
// n = 128, entry (2, 3) is at 2·128 + 3 = 259.
ruva::ArrayView<double, 2> view(const std::vector<double>& a, std::size_t n) {
    return {a.data(), a.size(), ruva::Layout<2>{{n, n}, {static_cast<std::ptrdiff_t>(n), 1}, 0}};
}

// The first output of each factorization, as raw storage (enough to compare configurations).
using Run = std::function<std::vector<double>(const RowSplit&)>;

template <class T>
std::vector<double> storage_of(const ruva::Array<double, 2>& a) {
    // Copies the elements out, so the bits can still be compared after the factorization's result
    // is gone.
    return {a.storage.data(), a.storage.data() + a.storage.size()};
}

// Each sample also includes the copy of the output that run returns, equally for the alone and the
// split runs. calls must be at least 1.
double median_ms(const Run& run, const RowSplit& split, int calls) {
    std::vector<double> t;
    for (int c = 0; c < calls; ++c) {
        const auto t0 = std::chrono::steady_clock::now();
        run(split);
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{128, 256, 512, 1000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    parvex::Executor* executor = parvex::parallel_executor();
    if (executor == nullptr) {
        std::printf("one processor: nothing to split\n");
        return 0;
    }
    // The header and each row loop over this same array, so the columns stay aligned when a
    // threshold is added.
    const std::size_t thresholds[] = {0, 8192, 24576, 65536, 262144};
    std::printf("%-15s %5s %10s", "method", "n", "alone ms");
    for (std::size_t t : thresholds) std::printf(" %9s", ("≥" + std::to_string(t)).c_str());
    std::printf("\n");
    for (std::size_t n : sizes) {
        // Seeds depend only on n, so a given order gets the same matrices in each run of the
        // program.
        const std::vector<double> a = spd(n, 7 + n), s = symmetric(n, 11 + n), b(n, 1.0);
        const ruva::ArrayView<double, 1> bv{b.data(), n, ruva::Layout<1>{{n}, {1}, 0}};
        // The lambdas hold references to this iteration's matrices and must not be kept beyond it.
        const std::pair<const char*, Run> methods[] = {
            {"cholesky",
             [&](const RowSplit& sp) { return storage_of<double>(*ruva::linalg::cholesky_decompose(view(a, n), sp)); }},
            {"cholesky_solve",
             [&](const RowSplit& sp) {
                 auto x = *ruva::linalg::cholesky_solve(view(a, n), bv, sp);
                 return std::vector<double>(x.storage.data(), x.storage.data() + n);
             }},
            {"cholesky_inv",
             [&](const RowSplit& sp) { return storage_of<double>(*ruva::linalg::cholesky_inv(view(a, n), sp)); }},
            {"bunch_kaufman",
             [&](const RowSplit& sp) { return storage_of<double>(ruva::linalg::bunch_kaufman(view(s, n), sp)->l); }},
            {"udu", [&](const RowSplit& sp) { return storage_of<double>(ruva::linalg::udu(view(a, n), sp)->u); }},
        };
        // Fewer samples as the cost per call grows: 31 at 128 and 256, 9 at 512, 5 at 1000. The
        // counts are odd, so the median is a true middle sample.
        const int calls = n >= 1000 ? 5 : n >= 512 ? 9 : 31;
        for (const auto& [name, run] : methods) {
            // The reference bits come from the default RowSplit, and this untimed call also warms
            // up the method before its first timing.
            const std::vector<double> alone_bits = run(RowSplit{});
            std::printf("%-15s %5zu %10.3f", name, n, median_ms(run, RowSplit{}, calls));
            for (std::size_t t : thresholds) {
                const RowSplit split{executor, t};
                const std::vector<double> split_bits = run(split);
                // Sizes are compared first because memcmp reads alone_bits.size() values from both
                // buffers. Comparing bytes is stricter than ==, since it tells 0.0 from -0.0.
                if (split_bits.size() != alone_bits.size() ||
                    std::memcmp(split_bits.data(), alone_bits.data(), alone_bits.size() * sizeof(double)) != 0) {
                    std::printf("  RESULTS DIFFER\n");
                    return 1;
                }
                std::printf(" %9.3f", median_ms(run, split, calls));
            }
            std::printf("\n");
        }
    }
    return 0;
}
