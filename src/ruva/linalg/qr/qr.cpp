// The entry of the plain QR: checks, the exact scaling into the plain QR's window, the reduction,
// Q, and R scaled back.
#include "ruva/linalg/qr.hpp"

#include <optional>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/qr/decompose.hpp"
#include "ruva/linalg/scaling.hpp"

namespace ruva::linalg {

namespace {

// The γ by which W was divided (W ← W·2^(−γ)), or nothing when its largest magnitude lies in the
// window already; an all-zero W is left alone.
std::optional<int> scale_into_window(WorkMatrix& w, double largest) {
    if (largest == 0.0) return std::nullopt;
    const ScalingWindow window = qr_window(w.rows());
    const std::optional<int> gamma = fit_exponent(largest, window.lower, window.upper);
    if (gamma) scale_by_power_of_two(w.span(), -*gamma);
    return gamma;
}

}  // namespace

Result<Qr> qr(const ArrayView<double, 2>& a, const RowSplit& split) {
    const std::size_t m = a.dim(0), n = a.dim(1);
    if (m < n) return fail(ShapeMismatch{{m, n}, {n, n}});
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_matrix(a, "QR input contains a non-finite value"));
    const std::optional<int> gamma = scale_into_window(in.w, in.max_magnitude);
    // The reduction walks down W's columns: rows a multiple of 4 KiB apart are padded.
    const std::size_t ld = page_aliasing_stride(n);
    WorkMatrix w = ld == n ? std::move(in.w) : WorkMatrix::padded_copy(in.w, ld);

    GatherBuffer v0_store, tau_store;
    const std::span<double> v0 = v0_store.take(n);
    const std::span<double> tau = tau_store.take(n);
    RUVA_TRY(qr_steps::reduce_to_triangular(w, v0, tau));
    WorkMatrix q = qr_steps::accumulate_q(w, v0, tau, split);

    zero_below_diagonal(w);
    if (gamma) RUVA_TRY(scale_back_r(w.span(), *gamma));
    return Qr{std::move(q).into_array("Q shape matches storage"), std::move(w).into_array("R shape matches storage")};
}

}  // namespace ruva::linalg
