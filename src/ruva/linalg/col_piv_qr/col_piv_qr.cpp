// The entries of the column-pivoting QR: the factorization of a matrix as it stands, and the one
// behind the Python function with its exact scaling window.
#include "ruva/linalg/col_piv_qr.hpp"

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/col_piv_qr/decompose.hpp"
#include "ruva/linalg/scaling.hpp"

namespace ruva::linalg {

namespace {

// Callers rely on this text word for word.
constexpr const char* NON_FINITE_INPUT = "ColPivQR input contains a non-finite value";

}  // namespace

Result<ColPivQr> col_piv_qr_decompose(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_matrix(a, NON_FINITE_INPUT));
    return col_piv_steps::factor_pivoted(std::move(in.w), col_piv_steps::default_q_blocking(a.dim(0)), split);
}

Result<ColPivQr> col_piv_qr(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(CheckedMatrix in, checked_matrix(a, NON_FINITE_INPUT));
    std::optional<int> gamma;
    if (in.max_magnitude != 0.0) {
        RUVA_TRY_ASSIGN(const ScalingWindow window, col_piv_qr_window(a.dim(0)));
        gamma = fit_exponent(in.max_magnitude, window.lower, window.upper);
        if (gamma) scale_by_power_of_two(in.w.span(), -*gamma);
    }
    ColPivQr f = col_piv_steps::factor_pivoted(std::move(in.w), col_piv_steps::default_q_blocking(a.dim(0)), split);
    if (gamma) RUVA_TRY(scale_back_r(f.r.storage.span(), *gamma));
    return f;
}

}  // namespace ruva::linalg
