// The column-pivoting QR of a checked working copy (finite entries), as it stands.
#pragma once

#include <cstddef>

#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/householder_sequence.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::col_piv_steps {

// How Q's accumulation is cut to stay in cache (householder_sequence.hpp). The results do not
// depend on it: every row of Q sees the same reflectors in the same order with the same arithmetic.
using QBlocking = RowBlocking;

// Row blocks of about 32 KiB (first-level cache), reflector groups of about 512 KiB of reflector
// vectors (second-level cache).
inline QBlocking default_q_blocking(std::size_t rows) noexcept { return default_row_blocking(rows); }

ColPivQr factor_pivoted(WorkMatrix w, QBlocking q_blocking);

}  // namespace ruva::linalg::col_piv_steps
