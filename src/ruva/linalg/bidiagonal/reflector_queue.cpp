/*
 * Packs Householder vectors into caller-owned rows of equal length, then hands the whole group to
 * one kernel call per range of matrix rows. Each push fills the next row and records its scale and
 * start. Applying reads them back in queue order and resets the count, so a full queue must be
 * applied before the next push.
 */
#include "ruva/linalg/bidiagonal/reflector_queue.hpp"

#include <algorithm>

#include "ruva/core/stop.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::bidiagonal {

namespace {

// The longest block of every dot kernel form divides this (4 vectors of 8, 4 of 4, 4 pairs).
constexpr std::size_t DOT_BLOCK = 32;

}  // namespace

ReflectorQueue::ReflectorQueue(std::size_t len, std::span<double> storage) : len_(len), vectors_(storage.data()) {
    if (storage.size() < CAPACITY * len) stop("invariant: a reflector queue holds its capacity");
}

void ReflectorQueue::push(std::size_t offset, const HouseholderReflector& h) {
    if (full() || offset + h.v.size() != len_) stop("invariant: a queued reflector fits its queue");
    // With offset 70, start is 64: entries 64..69 are zeroed because a reused row may hold an
    // older vector, and 0..63 stay unwritten.
    const std::size_t start = offset / DOT_BLOCK * DOT_BLOCK;
    double* row = vectors_ + count_ * len_;
    std::fill(row + start, row + offset, 0.0);
    std::copy(h.v.begin(), h.v.end(), row + offset);
    tau_[count_] = h.tau;
    start_[count_] = start;
    ++count_;
}

void ReflectorQueue::apply_to(WorkMatrix& q, const RowSplit& split) {
    if (count_ == 0) return;
    if (q.cols() != len_) stop("invariant: queued reflectors fit their accumulator");
    apply_to(q.data(), q.rows(), q.stride(), split);
}

void ReflectorQueue::apply_to(double* data, std::size_t rows, std::size_t stride, const RowSplit& split) {
    if (count_ == 0) return;
    if (stride < len_) stop("invariant: queued reflectors fit their accumulator");
    sabrik::RowReflector reflectors[CAPACITY];
    for (std::size_t k = 0; k < count_; ++k) reflectors[k] = {vectors_ + k * len_, tau_[k], start_[k]};
    const auto& kernels = sabrik::kernels().f64;
    const std::size_t len = len_;
    // A dot and an update of the row per reflector.
    split.run(0, rows, 2 * count_ * len, [&](std::size_t first, std::size_t last) {
        // The last row adds only len entries, not a full stride: 3 rows with stride 10 and len 8
        // span 28.
        const std::span<double> block{data + first * stride, (last - first - 1) * stride + len};
        const auto applied = kernels.reflect_rows({reflectors, count_}, block, last - first, stride, len);
        if (!applied) stop("invariant: queued reflectors fit their accumulator");
    });
    // Reset comes after the run because the reflectors point into rows that later pushes
    // overwrite.
    count_ = 0;
}

}  // namespace ruva::linalg::bidiagonal
