// Standardisation of the 2×2 diagonal blocks of a real Schur form.
//
// A 2×2 block [[a, b], [c, d]] is brought by one plane rotation [[cs, −sn], [sn, cs]] to standard
// form: either upper triangular (real eigenvalues a and d), or with equal diagonal entries and
// off-diagonal entries of opposite sign (the complex pair a ± i·√|b|·√|c|). This is the classical
// LAPACK 2×2 standardisation, with its cancellation threshold 4·ε and its rescaling loop of at most
// 20 steps by powers of two near √(safmin/ε).
#pragma once

#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::schur {

struct StandardBlock {
    double a, b, c, d;  // the standardised block
    double rt1r, rt1i;  // first eigenvalue (positive imaginary part for a complex pair)
    double rt2r, rt2i;  // second eigenvalue
    double cs, sn;      // the rotation
};

StandardBlock standardize_block(double a, double b, double c, double d) noexcept;

// Walks j = 1..n−1 over the quasi-triangular t: at every nonzero t[j, j−1] the block at (j−1, j)
// is standardised and written back, and its rotation updates rows j−1, j of t over columns
// j+1..n−1, columns j−1, j of t over rows 0..j−2, and rows j−1, j of qt (Qᵀ, so these are the
// columns of Q), each pair (x, y) as (cs·x + sn·y, cs·y − sn·x); the walk then continues at j+2.
void standardize_schur_form(WorkMatrix& t, WorkMatrix* qt) noexcept;

}  // namespace ruva::linalg::schur
