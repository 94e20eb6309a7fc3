// A sequence of Householder reflectors applied from the right to the rows of a matrix, each row
// taking them in order with the arithmetic of apply_householder_right: for step k,
// t = dot(segment, v_k) in the order of the form's `dot`, then segment += (−(t·τ_k))·v_k, the
// segment being columns offset+k .. offset+k+L_k−1 of the row (L_k = v_k's length, each step's
// segment one column right of the one before). Steps with an empty v are skipped.
//
// Each row goes through its sequence on its own, so the work is cut into blocks of rows and
// groups of steps that stay in cache; one pass over a block of rows finishes a step's update and
// takes the next step's dot products from the entries it has just updated (sabrik's
// `reflect_right_pair`). The blocking changes no result: every row sees the same steps in the same
// order with the same arithmetic.
#pragma once

#include <cstddef>
#include <span>

#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/work_matrix.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg {

// How the work is cut to stay in cache: rows in blocks that all steps of a group pass over before
// the next block of rows, groups of steps taken one after the other.
struct RowBlocking {
    std::size_t rows;        // rows per block
    std::size_t reflectors;  // steps per group
};

// Row blocks of about 32 KiB (first-level cache), step groups of about 512 KiB of reflector vectors
// (second-level cache), for rows of `row_length` entries.
RowBlocking default_row_blocking(std::size_t row_length) noexcept;

// Which steps a row takes: all of them, or (Staggered) row r only the steps k ≥ r − first_row,
// where first_row is the first row of the range.
enum class RowStart { AllSteps, Staggered };

// Rows [r_begin, r_end) of the matrix with row r at data + r·stride take steps[0..) as described
// above, step k on columns offset + k….
void apply_householder_right_sequence(double* data, std::size_t stride, std::size_t r_begin, std::size_t r_end,
                                      std::span<const HouseholderReflector> steps, std::size_t offset, RowStart start,
                                      RowBlocking blocking, const sabrik::ElementKernels<double>& kernels);
inline void apply_householder_right_sequence(WorkMatrix& m, std::size_t r_begin, std::size_t r_end,
                                             std::span<const HouseholderReflector> steps, std::size_t offset,
                                             RowStart start, RowBlocking blocking,
                                             const sabrik::ElementKernels<double>& kernels) {
    apply_householder_right_sequence(m.data(), m.stride(), r_begin, r_end, steps, offset, start, blocking, kernels);
}

}  // namespace ruva::linalg
