// The column-pivoting QR of a checked working copy (finite entries), as it stands.
#pragma once

#include <cstddef>

#include "ruva/linalg/col_piv_qr.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::col_piv_steps {

// How Q's accumulation is cut to stay in cache: rows of Q in blocks that all reflectors of a group
// pass over before the next block of rows, groups of reflectors taken one after the other. The
// results do not depend on it: every row of Q sees the same reflectors in the same order with the
// same arithmetic.
struct QBlocking {
    std::size_t rows;        // rows of Q per block
    std::size_t reflectors;  // reflectors per group
};

// Row blocks of about 32 KiB (first-level cache), reflector groups of about 512 KiB of reflector
// vectors (second-level cache).
QBlocking default_q_blocking(std::size_t rows) noexcept;

ColPivQr factor_pivoted(WorkMatrix w, QBlocking q_blocking);

}  // namespace ruva::linalg::col_piv_steps
