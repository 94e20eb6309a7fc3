// The SVD's time by phase on random square matrices: the accumulating reduction (with U and V),
// the values-only reduction, the QR iteration on the bands alone, the iteration carrying U and V,
// and the whole calls; then the steps of the iteration, the time per step on the bands, and the
// time per step of one shifted sweep over the whole bidiagonal run alone (its chain of two
// dependent rotations per step, each a square root and a division: the floor of every step).
// Medians of repeated runs, in microseconds of the thread's own processor time
// (CLOCK_THREAD_CPUTIME_ID), so that time slices lost to other processes on a shared machine do
// not count.
// Usage: svd_phases [n ...]   (default 16 64 256)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <vector>

#include "ruva/linalg/bidiagonal.hpp"
#include "ruva/linalg/svd.hpp"
#include "ruva/linalg/svd/bidiagonal_qr.hpp"
#include "ruva/linalg/svd/qr_steps.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace {

using namespace ruva;
using namespace ruva::linalg;

double thread_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

double median_us(const std::function<void()>& body, int runs) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const double t0 = thread_us();
        body();
        t.push_back(thread_us() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {16, 64, 256};
    std::printf("%6s %12s %12s %12s %12s %12s %12s %8s %8s %10s\n", "n", "reduce+UV", "reduce vals", "qr bands",
                "qr with UV", "svd", "values", "steps", "ns/step", "sweep ns");
    for (std::size_t n : sizes) {
        std::mt19937_64 rng(n);
        std::normal_distribution<double> dist;
        std::vector<double> a(n * n);
        for (double& v : a) v = dist(rng);
        const ArrayView<double, 2> view{a.data(), a.size(), Layout<2>{{n, n}, {static_cast<std::ptrdiff_t>(n), 1}, 0}};
        const int runs = n >= 512 ? 5 : n >= 128 ? 15 : 201;

        WorkMatrix w0 = WorkMatrix::copy_of(view), u0 = WorkMatrix::identity(n), v0 = WorkMatrix::identity(n);
        bidiagonal::reduce_accumulating(w0, u0, v0);
        std::vector<double> d(n), e(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            d[i] = w0(i, i);
            if (i + 1 < n) e[i] = w0(i, i + 1);
        }

        const double reduce = median_us(
            [&] {
                WorkMatrix w = WorkMatrix::copy_of(view), u = WorkMatrix::identity(n), v = WorkMatrix::identity(n);
                bidiagonal::reduce_accumulating(w, u, v);
            },
            runs);
        const double reduce_values = median_us([&] { (void)reduce_to_bidiagonal_colmajor(view); }, runs);
        const double qr_bands = median_us(
            [&] {
                std::vector<double> dd = d, ee = e;
                (void)svd::bidiagonal_qr(dd, ee, {});
            },
            runs);
        const double qr_vectors = median_us(
            [&] {
                std::vector<double> dd = d, ee = e;
                WorkMatrix ut = WorkMatrix::identity(n), vt = WorkMatrix::identity(n);
                std::vector<sabrik::RowRotation> ue(8 * n), ve(8 * n);
                svd::RotationLog ul(ut.data(), n, n, ue);
                svd::RotationLog vl(vt.data(), n, n, ve);
                (void)svd::bidiagonal_qr(dd, ee, {&ul, &vl});
                ul.flush();
                vl.flush();
            },
            runs);
        const double whole = median_us([&] { (void)singular_value_decomposition(view); }, runs);
        const double values = median_us([&] { (void)singular_values(view); }, runs);
        // The steps of the iteration's sweeps and chases: one rotation of rows each (and one of
        // columns), counted from a log that never fills up; the time per step is that of the
        // bands alone, whose steps form one chain of dependent divisions and square roots.
        std::size_t steps = 0;
        {
            std::vector<double> dd = d, ee = e;
            std::vector<sabrik::RowRotation> entries(4 * n * n + 64);
            svd::RotationLog count_log(nullptr, n, n, entries);
            (void)svd::bidiagonal_qr(dd, ee, {&count_log, nullptr});
            steps = count_log.size();
        }
        // One shifted top-down sweep over rows 0..n−1, on a fresh copy of the bands each time.
        double sweep_step = 0.0;
        if (n >= 3) {
            const svd::SweepPlan plan = svd::plan_sweep(d, e, 0, n - 1, svd::ChaseDirection::TopDown);
            constexpr int SWEEPS = 20;
            const auto sweeps = [&](bool run) {
                return median_us(
                    [&] {
                        for (int r = 0; r < SWEEPS; ++r) {
                            std::vector<double> dd = d, ee = e;
                            if (run) svd::run_sweep(dd, ee, 0, n - 1, svd::ChaseDirection::TopDown, plan, {});
                            asm volatile("" : : "r"(dd.data()), "r"(ee.data()) : "memory");
                        }
                    },
                    runs);
            };
            sweep_step = 1e3 * (sweeps(true) - sweeps(false)) / (SWEEPS * static_cast<double>(n - 1));
        }
        std::printf("%6zu %12.1f %12.1f %12.1f %12.1f %12.1f %12.1f %8zu %8.1f %10.1f\n", n, reduce, reduce_values,
                    qr_bands, qr_vectors, whole, values, steps, 1e3 * qr_bands / static_cast<double>(steps), sweep_step);
    }
    return 0;
}
