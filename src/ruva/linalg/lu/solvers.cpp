// Solve, inverse and determinant over the LU factors.
#include "ruva/linalg/lu/solvers.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ruva/linalg/checked_input.hpp"
#include "ruva/linalg/lu.hpp"
#include "ruva/linalg/lu/factorize.hpp"

namespace ruva::linalg {

namespace lu {

namespace {

// Every form of the dot kernel sums a slice in blocks that start at multiples of its block length
// from the start of the slice (32, 16 and 8 entries in the 512-bit, 256-bit and portable forms, all
// dividing DOT_BLOCK), each lane's sum starting with its first product. Leaving out a leading
// multiple of DOT_BLOCK entries whose products are all with +0.0 (and finite) therefore changes no
// lane except for the sign of a lane that saw only zero products, and so changes at most the sign
// of a zero dot product. tests/cpp/linalg/test_lu.cpp proves the inverse built on this against the
// full substitutions in every form.
constexpr std::size_t DOT_BLOCK = 32;

// Columns of the inverse computed together: their substitutions share each factor row while it is
// in the first-level cache, and their vectors (COLUMN_BLOCK·n entries) stay in the second. Blocks
// of 32 rather than 64 give the threads of a split more pieces to share (at n = 256, 8 instead of
// 4 uneven ones).
constexpr std::size_t COLUMN_BLOCK = 32;

// Inverses of a smaller order stay on the calling thread: at n = 64 splitting cost more than it
// saved (about 33 us alone against 39 us on two processors), at 256 it saves a quarter.
constexpr std::size_t INVERSE_SPLIT_MIN_ORDER = 128;

void forward_substitute(const double* f, std::size_t n, double* x,
                        const sabrik::ElementKernels<double>& kernels) noexcept {
    for (std::size_t i = 1; i < n; ++i) x[i] = x[i] - kernels.dot({f + i * n, i}, {x, i}).value();
}

// Columns perm[q0 .. q0 + COLUMN_BLOCK) of the inverse (fewer at the end), with xs as the block's
// vectors.
void invert_column_block(const double* f, const std::uint64_t* perm, std::size_t n, bool finite, std::size_t q0,
                         double* xs, WorkMatrix& inv, const sabrik::ElementKernels<double>& kernels) {
    const std::size_t width = std::min(COLUMN_BLOCK, n - q0);  // vector b (column perm[q0 + b]) at xs + b·n
    std::fill(xs, xs + width * n, 0.0);
    for (std::size_t b = 0; b < width; ++b) xs[b * n + q0 + b] = 1.0;

    if (finite) {
        // The whole block in one kernel call (the same substitutions, see inverse_from_factors).
        kernels.unit_solves(f, n, q0, width, xs);
    } else {
        for (std::size_t b = 0; b < width; ++b) forward_substitute(f, n, xs + b * n, kernels);
        double dots[COLUMN_BLOCK];
        for (std::size_t i = n; i-- > 0;) {
            const double* row = f + i * n;
            const std::size_t len = n - i - 1;
            if (len != 0) {
                kernels.dots({row + i + 1, len}, {xs + i + 1, (width - 1) * n + len}, n, {dots, width}).value();
                for (std::size_t b = 0; b < width; ++b) {
                    double& x = xs[b * n + i];
                    x = (x - dots[b]) / row[i];
                }
            } else {
                for (std::size_t b = 0; b < width; ++b) xs[b * n + i] = xs[b * n + i] / row[i];
            }
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        double* out = inv.row(k);
        for (std::size_t b = 0; b < width; ++b) out[perm[q0 + b]] = xs[b * n + k];
    }
}

}  // namespace

// Both substitutions in one kernel call (at n = 16 the thirty calls of the dot product through the
// dispatch table cost more than their arithmetic).
void substitute(const double* f, std::size_t n, double* x, const sabrik::ElementKernels<double>& kernels) noexcept {
    kernels.lu_substitute(f, n, x);
}

// Column perm[q] of the inverse is the substitution of e_q. With finite factors its forward part
// has a known shape: entries 0..q−1 stay +0.0 (+0.0 minus a dot product of zeros, which is ±0.0),
// entry q stays 1, and every later entry i needs only the dot product from the last DOT_BLOCK
// boundary at or below q (the entries before it are products with +0.0; a zero dot product of
// either sign leaves the +0.0 it is subtracted from at +0.0). Non-finite factors (from an input at
// the edge of the range) take the full substitution, where 0·∞ gives the NaNs the plain solve gives.
// The columns are taken COLUMN_BLOCK at a time in the order of q; each factor row meets all of the
// block's vectors in one call of the multi-vector dot product.
WorkMatrix inverse_from_factors(const double* f, const std::uint64_t* perm, std::size_t n,
                                const sabrik::ElementKernels<double>& kernels, const RowSplit& split) {
    static_assert(COLUMN_BLOCK % DOT_BLOCK == 0);
    static_assert(COLUMN_BLOCK <= 32, "the block kernel unit_solves takes at most 32 vectors");
    const bool finite = kernels.all_finite(f, n * n);
    WorkMatrix inv = WorkMatrix::uninitialized(n, n);
    // Blocks of columns are independent: each is computed by the same operations on any thread,
    // and writes only its own columns of the inverse.
    const std::size_t blocks = (n + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
    const RowSplit& blocks_split = n >= INVERSE_SPLIT_MIN_ORDER ? split : RowSplit{};
    if (blocks == 1) {
        // One block (n ≤ COLUMN_BLOCK): its vectors fit on the stack, which spares an allocation
        // that at n = 16 cost about as much as a tenth of the inverse.
        double block[COLUMN_BLOCK * COLUMN_BLOCK];
        invert_column_block(f, perm, n, finite, 0, block, inv, kernels);
        return inv;
    }
    blocks_split.run(0, blocks, std::min(n, COLUMN_BLOCK) * n * n, [&](std::size_t first, std::size_t last) {
        Buffer<double> block = Buffer<double>::uninitialized(std::min(n, COLUMN_BLOCK) * n);
        for (std::size_t blk = first; blk < last; ++blk)
            invert_column_block(f, perm, n, finite, blk * COLUMN_BLOCK, block.data(), inv, kernels);
    });
    return inv;
}

}  // namespace lu

void lu_solve_in_place(const Lu& lu, std::span<double> x) {
    const std::size_t n = lu.factors.shape()[0];
    check(
        lu.factors.shape()[1] == n && x.size() == n && is_row_major(lu.factors.layout) && lu.factors.layout.offset == 0,
        "invariant: an LU solve takes row-major square factors and a vector of their order");
    lu::substitute(lu.factors.storage.data(), n, x.data(), sabrik::kernels().f64);
}

Result<Array<double, 1>> lu_solve(const ArrayView<double, 2>& a, const ArrayView<double, 1>& b) {
    RUVA_TRY_ASSIGN(lu::LuWork lu, lu::factorize(a, lu_method_for(a.dim(0))));
    const std::size_t n = lu.order();
    if (b.dim(0) != n) return fail(ShapeMismatch{{b.dim(0)}, {n}});
    Buffer<double> x = Buffer<double>::uninitialized(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = b.at(lu.perm[i]);
    lu::substitute(lu.w.data(), n, x.data(), sabrik::kernels().f64);
    return vector_result(std::move(x));
}

Result<Array<double, 2>> lu_inverse(const ArrayView<double, 2>& a, const RowSplit& split) {
    RUVA_TRY_ASSIGN(lu::LuWork lu, lu::factorize(a, lu_method_for(a.dim(0))));
    return lu::inverse_from_factors(lu.w.data(), lu.perm.data(), lu.order(), sabrik::kernels().f64, split)
        .into_array("square factor storage");
}

Result<double> lu_determinant(const ArrayView<double, 2>& a) {
    auto lu = lu::factorize(a, lu_method_for(a.dim(0)));
    if (!lu) {
        const ArrayError& e = lu.error();
        if (e.is<StorageError>() && e.as<StorageError>().reason.find("singular") != std::string::npos) return 0.0;
        return fail(e);
    }
    const std::size_t n = lu->order();
    double det = lu->sign >= 0 ? 1.0 : -1.0;
    for (std::size_t i = 0; i < n; ++i) det = det * lu->w(i, i);
    return det;
}

}  // namespace ruva::linalg
