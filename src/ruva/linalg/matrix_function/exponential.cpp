#include <cmath>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/matrix_function.hpp"
#include "ruva/linalg/matrix_function/dense.hpp"

namespace ruva::linalg {

namespace {

using namespace matrix_function;

// Any s ≥ 1024 is refused: 2⁻ˢ would leave the range of float64.
constexpr int MAX_SCALING_EXPONENT = 1024;

// The coefficients of the [6/6] Padé numerator of e^x: c₀ = 1, c_l = c_{l−1}·(7 − l)/(l·(13 − l)),
// i.e. 1, 1/2, 5/44, 1/66, 1/792, 1/15840, 1/665280, each step rounded as written (the product
// first, then the quotient).
struct PadeCoefficients {
    double c[7];
};

PadeCoefficients pade_coefficients() noexcept {
    PadeCoefficients p{};
    p.c[0] = 1.0;
    for (int l = 1; l <= 6; ++l)
        p.c[l] = p.c[l - 1] * static_cast<double>(1 + (6 - l)) / static_cast<double>(l * (1 + (12 - l)));
    return p;
}

// ‖A‖∞: the largest absolute row sum, each row summed in column order.
double max_row_sum(const ArrayView<double, 2>& a) noexcept {
    const std::size_t rows = a.dim(0), cols = a.dim(1);
    double norm = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        double s = 0.0;
        for (std::size_t j = 0; j < cols; ++j) s += std::fabs(a.at(i, j));
        if (s > norm) norm = s;
    }
    return norm;
}

// The smallest s ≥ 0 with norm·2⁻ˢ ≤ 1/2, by halving (exact above 1/2); MAX_SCALING_EXPONENT when
// that is not reached before it (an infinite row sum never is).
int scaling_exponent(double norm) noexcept {
    int s = 0;
    while (norm > 0.5 && s < MAX_SCALING_EXPONENT) {
        norm *= 0.5;
        ++s;
    }
    return s;
}

}  // namespace

Result<Array<double, 2>> matrix_exponential(const ArrayView<double, 2>& a) {
    RUVA_TRY_ASSIGN(const std::size_t n, square_order(a));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (!std::isfinite(a.at(i, j))) return storage_error("matrix exponential requires finite entries");
    if (n == 0) {
        auto empty = Array<double, 2>::from_shape_vec({0, 0}, Buffer<double>());
        if (!empty) stop("empty shape matches empty vec");
        return std::move(*empty);
    }

    const int s = scaling_exponent(max_row_sum(a));
    if (s >= MAX_SCALING_EXPONENT) return storage_error("matrix exponential scaling exponent overflow");
    const PadeCoefficients pade = pade_coefficients();
    const double* c = pade.c;

    // Each intermediate is released as soon as the next stage no longer needs it.
    WorkMatrix p, d;
    {
        const WorkMatrix x = dense_scaled(a, std::pow(2.0, -static_cast<double>(s)));
        WorkMatrix v, w;
        {
            const WorkMatrix x2 = dense_product(x, x);
            const WorkMatrix x4 = dense_product(x2, x2);
            const WorkMatrix x6 = dense_product(x2, x4);
            v = dense_scaled_sum(n, c[0], {{&x2, c[2]}, {&x4, c[4]}, {&x6, c[6]}});
            w = dense_scaled_sum(n, c[1], {{&x2, c[3]}, {&x4, c[5]}});
        }
        const WorkMatrix u = dense_product(x, w);
        p = dense_sum(v, u);
        d = dense_difference(v, u);
    }
    const ArrayView<double, 2> d_view{d.data(), n * n, Layout<2>{{n, n}, {static_cast<std::ptrdiff_t>(n), 1}, 0}};
    RUVA_TRY_ASSIGN(auto d_inverse, lu_inverse(d_view));
    d = WorkMatrix();
    WorkMatrix r = dense_product(WorkMatrix::adopt(std::move(d_inverse.storage), n, n), p);
    for (int k = 0; k < s; ++k) r = dense_product(r, r);
    return std::move(r).into_array("product storage matches shape");
}

}  // namespace ruva::linalg
