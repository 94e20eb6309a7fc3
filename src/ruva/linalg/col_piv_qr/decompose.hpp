// The column-pivoting QR of a checked working copy (finite entries), as it stands.
#pragma once

#include <cstddef>

#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/householder_sequence.hpp"
#include "ruva/linalg/row_split.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::col_piv_steps {

// How Q's accumulation is cut to stay in cache (householder_sequence.hpp). The results do not
// depend on it: every row of Q sees the same reflectors in the same order with the same arithmetic.
using QBlocking = RowBlocking;

// Row blocks of about 32 KiB (first-level cache), reflector groups of about 512 KiB of reflector
// vectors (second-level cache).
inline QBlocking default_q_blocking(std::size_t rows) noexcept { return default_row_blocking(rows); }

// Measured on two processors (serial → shared, medians): 342 → 347 us at 128; 1.18 → 0.97 ms at
// 192, 2.91 → 2.66 ms at 256, 7.91 → 5.94 ms at 384, 125 → 79 ms at 1000.
inline constexpr std::size_t Q_SPLIT_MIN_ORDER = 192;

// The factorization; Q's rows are shared among the threads of `split` from Q_SPLIT_MIN_ORDER rows.
ColPivQr factor_pivoted(WorkMatrix w, QBlocking q_blocking, const RowSplit& split = {});

}  // namespace ruva::linalg::col_piv_steps
