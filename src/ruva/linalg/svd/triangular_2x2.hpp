// The singular value decomposition of an upper triangular 2×2 matrix, the step that finishes a
// 2×2 block of the bidiagonal QR iteration:
//
//   [ csl  snl ] [ f  g ] [ csr  −snr ]   [ ssmax    0   ]
//   [−snl  csl ] [ 0  h ] [ snr   csr ] = [   0    ssmin ]
//
// |ssmax| ≥ |ssmin|; the signs of ssmax and ssmin are those that make the identity hold with the
// rotations as returned (the product of their signs is the sign of f·h). The values are accurate to
// a few units in the last place, relative to each value, barring over- and underflow; the method
// chooses among the three entries the one of largest magnitude and derives the rest from ratios,
// with a separate path when g dominates f by more than 2^53 (`g` is then the larger value to full
// precision).
#pragma once

namespace ruva::linalg::svd {

struct Triangular2x2Svd {
    double ssmin;
    double ssmax;
    double snr, csr;  // right rotation (columns)
    double snl, csl;  // left rotation (rows)
};

Triangular2x2Svd triangular_2x2_svd(double f, double g, double h) noexcept;

}  // namespace ruva::linalg::svd
