// The Schur road and the eigenvalue road: gate, checked working copy, Hessenberg reduction, Francis
// iteration, then the standardised form (Schur road) or the eigenvalues read off the diagonal
// blocks (eigenvalue road), and the exact rescaling by 2^γ.
#include <cmath>
#include <utility>

#include "ruva/core/transform.hpp"
#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/hessenberg.hpp"
#include "ruva/linalg/scaling.hpp"
#include "ruva/linalg/schur.hpp"
#include "ruva/linalg/schur/standardize.hpp"

namespace ruva::linalg {

namespace {

// Texts callers rely on word for word.
constexpr const char* SCHUR_ENTRY_OVERFLOW = "Schur form entry exceeds the scalar range";
constexpr const char* EIGENVALUE_OVERFLOW = "eigenvalue exceeds the scalar range";

struct ScaledInput {
    WorkMatrix w;
    int gamma;
};

// The working copy of the matrix the iteration runs on: A·2^(−γ) when the gate asks for it, else A.
Result<ScaledInput> gated_copy(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(const std::size_t n, square_order(a));
    RUVA_TRY_ASSIGN(GateDecision decision, scale_gate_square(a, n));
    if (auto* scaled = std::get_if<Scaled>(&decision))
        return ScaledInput{WorkMatrix::adopt(std::move(scaled->matrix.storage), n, n), scaled->gamma};
    RUVA_TRY_ASSIGN(CheckedMatrix checked, checked_matrix(a, HESSENBERG_NON_FINITE));
    return ScaledInput{std::move(checked.w), 0};
}

}  // namespace

Result<SchurFactors> real_schur(const ArrayView<double, 2>& a) { return real_schur_with(a, {}); }

Result<SchurFactors> real_schur_with(const ArrayView<double, 2>& a, const schur::FrancisControls& controls) {
    RUVA_TRY_ASSIGN(ScaledInput input, gated_copy(a));
    WorkMatrix t = std::move(input.w);
    const std::size_t n = t.rows();
    WorkMatrix q = WorkMatrix::identity(n);
    reduce_to_hessenberg(t, &q);
    // The iteration and the standardisation update columns of Q; they work on Qᵀ, whose rows those
    // columns are.
    transpose_in_place(q);
    if (n >= 3) RUVA_TRY(schur::francis_iteration(t, &q, schur::Road::SchurForm, controls));
    schur::standardize_schur_form(t, &q);
    transpose_in_place(q);
    if (input.gamma != 0) {
        scale_by_power_of_two(t.span(), input.gamma);
        for (double x : t.span())
            if (!std::isfinite(x)) return overflow(SCHUR_ENTRY_OVERFLOW);
    }
    return SchurFactors{std::move(q).into_array("Q shape matches storage"),
                        std::move(t).into_array("T shape matches storage")};
}

Result<Array<std::complex<double>, 1>> eigenvalues_general(const ArrayView<double, 2>& a) {
    return eigenvalues_general_with(a, {});
}

Result<Array<std::complex<double>, 1>> eigenvalues_general_with(const ArrayView<double, 2>& a,
                                                                const schur::FrancisControls& controls) {
    RUVA_TRY_ASSIGN(ScaledInput input, gated_copy(a));
    WorkMatrix h = std::move(input.w);
    const std::size_t n = h.rows();
    reduce_to_hessenberg(h, nullptr);
    if (n >= 3) RUVA_TRY(schur::francis_iteration(h, nullptr, schur::Road::EigenvaluesOnly, controls));

    // Top to bottom over the diagonal blocks; a 2×2 block is standardised to read its pair.
    Buffer<std::complex<double>> values = Buffer<std::complex<double>>::uninitialized(n);
    for (std::size_t j = 0; j < n;) {
        if (j + 1 < n && h(j + 1, j) != 0.0) {
            const schur::StandardBlock s = schur::standardize_block(h(j, j), h(j, j + 1), h(j + 1, j), h(j + 1, j + 1));
            values[j] = {s.rt1r, s.rt1i};
            values[j + 1] = {s.rt2r, s.rt2i};
            j += 2;
        } else {
            values[j] = {h(j, j), 0.0};
            j += 1;
        }
    }
    if (input.gamma != 0) {
        for (std::size_t j = 0; j < n; ++j) {
            const double re = scale_by_power_of_two(values[j].real(), input.gamma);
            const double im = scale_by_power_of_two(values[j].imag(), input.gamma);
            if (!std::isfinite(re) || !std::isfinite(im)) return overflow(EIGENVALUE_OVERFLOW);
            values[j] = {re, im};
        }
    }
    return vector_result(std::move(values));
}

}  // namespace ruva::linalg
