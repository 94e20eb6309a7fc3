// The two roads of the SVD and their checked entries (orientation, reduction, iteration, finish;
// validation and exponent-range scaling).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "ruva/core/transform.hpp"
#include "ruva/linalg/bidiagonal.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/scaling.hpp"
#include "ruva/linalg/svd.hpp"
#include "ruva/linalg/svd/bidiagonal_qr.hpp"
#include "ruva/linalg/svd/finish.hpp"
#include "ruva/linalg/svd/rotation_log.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg {

namespace {

// The oriented problem: h ≥ k, the matrix itself or its transpose.
struct Orientation {
    std::size_t h, k;
    bool transposed;
};

Orientation orient(const ArrayView<double, 2>& a) noexcept {
    const std::size_t m = a.dim(0), n = a.dim(1);
    return m >= n ? Orientation{m, n, false} : Orientation{n, m, true};
}

// The oriented matrix, row-major h×k, into `out`.
void copy_oriented(const ArrayView<double, 2>& a, const Orientation& o, double* out) {
    if (!o.transposed && is_row_major(a.layout) && a.layout.offset == 0 && o.h * o.k != 0) {
        std::memcpy(out, a.data, o.h * o.k * sizeof(double));
        return;
    }
    for (std::size_t i = 0; i < o.h; ++i)
        for (std::size_t j = 0; j < o.k; ++j) out[i * o.k + j] = o.transposed ? a.at(j, i) : a.at(i, j);
}

// Orders from which the flushes of U and V run on two threads at once (one factor each). Measured
// on two processors, one thread → two, medians of alternating runs: svd 128 1.12–1.16 → 1.06–1.08
// ms, 192 3.64 → 3.20 ms, 256 7.59 → 6.32 ms; paired at 48 and 64 they were 3% slower, at 96 2%
// faster. Against flushes that shared each factor's columns among the threads (from 512, as
// before): svd 512 64–66 → 40 ms, 1000 235–240 → 190 ms, 1000×500 78–97 → 68 ms, 1000×200 the same.
constexpr std::size_t PAIRED_FLUSH_MIN_ORDER = 128;

// Rotations per batch: enough for several sweeps, so that each batch passes over the factor
// once per strip, and never fewer than one sweep needs.
std::size_t log_capacity(std::size_t k) noexcept { return std::max(k, std::clamp<std::size_t>(8 * k, 64, 65536)); }

Result<svd::SortedFactors> full_road(const ArrayView<double, 2>& a) {
    const Orientation o = orient(a);
    WorkMatrix w = WorkMatrix::uninitialized(o.h, o.k);
    copy_oriented(a, o, w.data());
    // The reduction walks down W's columns: rows a multiple of 4 KiB apart are padded.
    if (page_aliasing_stride(o.k) != o.k) w = WorkMatrix::padded_copy(w, page_aliasing_stride(o.k));
    const std::size_t u_stride = factor_stride(o.h), v_stride = factor_stride(o.k);
    WorkMatrix u = WorkMatrix::identity(o.h, u_stride);
    WorkMatrix v = WorkMatrix::identity(o.k, v_stride);
    bidiagonal::reduce_accumulating(w, u, v, bidiagonal::TWO_PASS_BLOCK,
                                    o.h >= bidiagonal::OVERLAPPED_FACTOR_MIN_ORDER ? RowSplit::global() : RowSplit{});

    // The bands and the rotation logs on the stack for small orders (no allocation).
    constexpr std::size_t STACK_BANDS = 128;
    double stack_bands[STACK_BANDS];
    Buffer<double> heap_bands;
    double* bands = stack_bands;
    if (2 * o.k > STACK_BANDS) {
        heap_bands = Buffer<double>::uninitialized(2 * o.k);
        bands = heap_bands.data();
    }
    const std::span<double> d(bands, o.k), e(bands + o.k, o.k);
    for (std::size_t i = 0; i < o.k; ++i) {
        d[i] = w(i, i);
        e[i] = i + 1 < o.k ? w(i, i + 1) : 0.0;
    }
    transpose_in_place(u);
    transpose_in_place(v);
    double* const ut = u.data();
    double* const vt = v.data();
    const std::size_t capacity = log_capacity(o.k);
    constexpr std::size_t STACK_ENTRIES = 128;
    sabrik::RowRotation stack_entries[STACK_ENTRIES];
    Buffer<sabrik::RowRotation> heap_entries;
    sabrik::RowRotation* entries = stack_entries;
    if (2 * capacity > STACK_ENTRIES) {
        heap_entries = Buffer<sabrik::RowRotation>::uninitialized(2 * capacity);
        entries = heap_entries.data();
    }
    svd::RotationLog u_log(ut, o.h, o.h, u_stride, {entries, capacity});
    svd::RotationLog v_log(vt, o.k, o.k, v_stride, {entries + capacity, capacity});
    // Large factors share their work among the threads, with the bits of one thread: the reduction
    // overlaps its steps with the application of its reflectors, and the flushes of U and V run
    // on two threads at once.
    const svd::Rotations rot{&u_log, &v_log, o.h >= PAIRED_FLUSH_MIN_ORDER ? parvex::parallel_executor() : nullptr};
    RUVA_TRY(svd::bidiagonal_qr(d, e, rot));
    rot.flush();
    return svd::finish_full(d, ut, o.h, u_stride, vt, o.k, v_stride, o.transposed);
}

Result<Buffer<double>> values_road(const ArrayView<double, 2>& a) {
    const Orientation o = orient(a);
    // The column-major copy of the oriented matrix; for a transposed one that is A row by row.
    // Columns a multiple of 4 KiB long are padded (page_aliasing_stride).
    const std::size_t ld = page_aliasing_stride(o.h);
    Buffer<double> c = Buffer<double>::uninitialized(o.k == 0 ? 0 : (o.k - 1) * ld + o.h);
    if (o.transposed && is_row_major(a.layout) && a.layout.offset == 0) {
        if (ld == o.h)
            std::memcpy(c.data(), a.data, o.h * o.k * sizeof(double));
        else
            for (std::size_t j = 0; j < o.k; ++j)
                std::memcpy(c.data() + j * ld, a.data + j * o.h, o.h * sizeof(double));
    } else if (is_row_major(a.layout) && a.layout.offset == 0) {
        ruva::detail::transpose_tiles(a.data, c.data(), o.h, o.k, ld);
    } else {
        for (std::size_t j = 0; j < o.k; ++j)
            for (std::size_t i = 0; i < o.h; ++i) c[j * ld + i] = o.transposed ? a.at(j, i) : a.at(i, j);
    }
    Buffer<double> d = Buffer<double>::zeroed(o.k);
    // The superdiagonal on the stack for small orders (no allocation); zeroed like d.
    constexpr std::size_t STACK_E = 64;
    double stack_e[STACK_E] = {};
    Buffer<double> heap_e;
    double* e_data = stack_e;
    if (o.k > STACK_E) {
        heap_e = Buffer<double>::zeroed(o.k);
        e_data = heap_e.data();
    }
    const std::span<double> e(e_data, o.k);
    bidiagonal::reduce_values(c.span(), o.h, o.k, ld, d.span(), e);
    RUVA_TRY(svd::bidiagonal_qr(d.span(), e, {}));
    svd::sort_magnitudes(d.span());
    return d;
}

// ---- checked entries --------------------------------------------------------------------------

// Exact texts: callers and tests rely on them word for word.
const char* const NON_FINITE = "SVD input contains a non-finite value";
const char* const VALUE_OVERFLOW = "singular value exceeds the scalar range";

// Empty and non-finite input is refused before anything else. True when the scan of a row-major
// matrix already shows that the gate leaves it unscaled (the gate's first test on the same scan),
// so that the matrix is read once.
Result<bool> check_input(const ArrayView<double, 2>& a) {
    const std::size_t m = a.dim(0), n = a.dim(1);
    if (m == 0 || n == 0)
        return fail(ShapeMismatch{{m, n}, {std::max<std::size_t>(m, 1), std::max<std::size_t>(n, 1)}});
    if (is_row_major(a.layout) && a.layout.offset == 0) {
        const EntryScan scan = scan_entries(as_slice(a));
        if (scan.first_non_finite) return storage_error(NON_FINITE);
        return surely_unscaled_magnitude(scan.max_magnitude);
    }
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (!std::isfinite(a.at(i, j))) return storage_error(NON_FINITE);
    return false;
}

// Runs `road` on A, or on A·2^(−γ) when the gate asks for it and then multiplies the values in
// `s` (selected by `values_of`) back by 2^γ.
template <class Road, class ValuesOf>
auto run_scaled(const ArrayView<double, 2>& a, Road&& road, ValuesOf&& values_of) -> decltype(road(a)) {
    RUVA_TRY_ASSIGN(const bool unscaled, check_input(a));
    if (unscaled) return road(a);
    RUVA_TRY_ASSIGN(GateDecision decision, scale_gate_rectangular(a, a.dim(0), a.dim(1)));
    if (std::holds_alternative<NoScaling>(decision)) return road(a);
    Scaled& scaled = std::get<Scaled>(decision);
    RUVA_TRY_ASSIGN(auto result, road(scaled.matrix.view()));
    std::span<double> s = values_of(result);
    scale_by_power_of_two(s, scaled.gamma);
    for (double v : s)
        if (!std::isfinite(v)) return overflow(VALUE_OVERFLOW);
    return result;
}

}  // namespace

Result<SvdFactors> svd_full(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(svd::SortedFactors f, full_road(a));
    // v = vtᵀ.
    const std::size_t k = f.vt.shape()[0], n = f.vt.shape()[1];
    WorkMatrix v = WorkMatrix::uninitialized(n, k);
    const double* vt = f.vt.storage.data();
    for (std::size_t j = 0; j < k; ++j)
        for (std::size_t c = 0; c < n; ++c) v(c, j) = vt[j * n + c];
    return SvdFactors{std::move(f.u), std::move(f.s), std::move(v).into_array("V shape matches storage")};
}

Result<Array<double, 1>> svd_values(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(Buffer<double> d, values_road(a));
    return vector_result(std::move(d));
}

Result<Svd> singular_value_decomposition(const ArrayView<double, 2>& a) {
    return run_scaled(
        a,
        [](const ArrayView<double, 2>& x) -> Result<Svd> {
            RUVA_TRY_ASSIGN(svd::SortedFactors f, full_road(x));
            return Svd{std::move(f.u), std::move(f.s), std::move(f.vt)};
        },
        [](Svd& r) { return r.s.storage.span(); });
}

Result<Array<double, 1>> singular_values(const ArrayView<double, 2>& a) {
    return run_scaled(a, svd_values, [](Array<double, 1>& s) { return s.storage.span(); });
}

}  // namespace ruva::linalg
