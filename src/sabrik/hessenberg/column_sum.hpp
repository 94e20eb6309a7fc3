// The fused sum of a reflector against a matrix column, the first column of the Hessenberg
// reduction's left sums (ruva/linalg/hessenberg/reduce.cpp): s = +0.0, then s = fma(v[i], x[i·ld], s)
// for i = 0 .. len − 1. Written once with std::fma and compiled into every form with that form's
// flags (column_sum_{avx512,avx2,portable}.cpp): the forms with FMA take one instruction per step
// where the baseline build of the reduction called the library for each, on the path every step
// of the reduction waits for. A fused multiply-add is rounded once in every form, so all forms
// give the same bits.
#pragma once

#include <cmath>
#include <cstddef>

namespace sabrik::column_sum_detail {

inline double fused_column_sum(const double* v, const double* x, std::size_t ld, std::size_t len) noexcept {
    double s = 0.0;
    for (std::size_t i = 0; i < len; ++i) s = std::fma(v[i], x[i * ld], s);
    return s;
}

}  // namespace sabrik::column_sum_detail
