// LU: the column-by-column method against the blocked one at each order, to place the fixed order
// LU_BLOCKED_MIN_ORDER where the blocked method starts to win on this machine.
//
// Each row: the median and the fastest of repeated factorizations of one random matrix by each
// method, the two methods' samples alternating. On a loaded machine the medians include the time
// the process waits for a processor; the fastest samples show the methods undisturbed.
// Usage: lu_methods [n ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "ruva/linalg/lu.hpp"

namespace {

using ruva::linalg::LuMethod;

double seconds(const ruva::ArrayView<double, 2>& view, LuMethod method) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = ruva::linalg::lu_decompose_with(view, method);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
        std::fprintf(stderr, "LU failed: %s\n", r.error().display().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

struct Summary {
    double median;
    double fastest;
};

Summary summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front()};
}

// Both methods, their samples alternating so that a change in the machine's load affects both
// alike; the repetitions fill about 0.4 s.
std::pair<Summary, Summary> measure(const std::vector<double>& a, std::size_t n) {
    const ruva::ArrayView<double, 2> view{a.data(), a.size(),
                                          ruva::Layout<2>{{n, n}, {static_cast<std::ptrdiff_t>(n), 1}, 0}};
    std::vector<double> unblocked, blocked;
    double spent = 0;
    while (unblocked.size() < 7 || (spent < 0.4 && unblocked.size() < 401)) {
        unblocked.push_back(seconds(view, LuMethod::Unblocked));
        blocked.push_back(seconds(view, LuMethod::Blocked));
        spent += unblocked.back() + blocked.back();
    }
    return {summary(std::move(unblocked)), summary(std::move(blocked))};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{64, 128, 192, 256, 320, 384, 512, 768, 1000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    std::printf("%-6s %27s %27s %16s\n", "", "unblocked", "blocked", "blocked/unblocked");
    std::printf("%-6s %13s %13s %13s %13s %8s %8s\n", "n", "median", "fastest", "median", "fastest", "median",
                "fastest");
    for (std::size_t n : sizes) {
        std::mt19937_64 rng(n);
        std::normal_distribution<double> dist;
        std::vector<double> a(n * n);
        for (double& v : a) v = dist(rng);
        const auto [u, b] = measure(a, n);
        std::printf("%-6zu %10.1f us %10.1f us %10.1f us %10.1f us %8.3f %8.3f\n", n, u.median * 1e6, u.fastest * 1e6,
                    b.median * 1e6, b.fastest * 1e6, b.median / u.median, b.fastest / u.fastest);
    }
    return 0;
}
