// The body of `subtract_scaled_rows`, written once over a vector form's lane traits `L` (load,
// store, set1, mul, sub, maskz_load, mask_store; W lanes of double). Included only by the form
// files.
//
// Order (the contract of every form): for each column c, x := out[c]; for k = 0..count−1 in
// ascending order x := x − rows[k·stride + c]·scales[k] (the product rounded, then the difference);
// out[c] := x. Columns are independent and go W lanes at a time, a block of columns held in
// registers across all k.
#pragma once

#include <cstddef>

namespace sabrik::subtract_rows_detail {

template <class L, std::size_t NV>
void column_block(const double* scales, std::size_t count, const double* rows, std::size_t stride, double* out,
                  std::size_t tail) {
    using V = typename L::V;
    constexpr std::size_t W = L::W;
    const auto load = [&](const double* p, std::size_t v) {
        return tail != 0 && v == NV - 1 ? L::maskz_load(tail, p + v * W) : L::load(p + v * W);
    };
    V x[NV];
    for (std::size_t v = 0; v < NV; ++v) x[v] = load(out, v);
    for (std::size_t k = 0; k < count; ++k) {
        const V s = L::set1(scales[k]);
        const double* row = rows + k * stride;
        for (std::size_t v = 0; v < NV; ++v) x[v] = L::sub(x[v], L::mul(load(row, v), s));
    }
    for (std::size_t v = 0; v < NV; ++v) {
        if (tail != 0 && v == NV - 1)
            L::mask_store(tail, out + v * W, x[v]);
        else
            L::store(out + v * W, x[v]);
    }
}

template <class L>
void subtract_scaled_rows(const double* scales, std::size_t count, const double* rows, std::size_t stride, double* out,
                          std::size_t width) {
    constexpr std::size_t W = L::W;
    constexpr std::size_t NV = 4;
    std::size_t c = 0;
    for (; c + NV * W <= width; c += NV * W) column_block<L, NV>(scales, count, rows + c, stride, out + c, 0);
    for (; c + W <= width; c += W) column_block<L, 1>(scales, count, rows + c, stride, out + c, 0);
    if (c < width) column_block<L, 1>(scales, count, rows + c, stride, out + c, width - c);
}

}  // namespace sabrik::subtract_rows_detail
