// The reflectors of one factor (U or V) of the accumulating bidiagonal reduction, queued and
// applied to the factor in groups of up to 16.
//
// A queued reflector acting on positions offset..len−1 stands for the full-length vector with
// zeros before `offset`. Applying the queue to an accumulator Q runs, for each row r of Q and each
// queued reflector in the order it was queued: t = dot(r, v), then r ← r + (−(t·τ))·v, with the
// arithmetic of the dot and axpy slice kernels (the row-reflection kernel,
// sabrik/reflection/reflect_rows.hpp). So Q ← Q·H₀·H₁·…, and grouping changes nothing against
// applying each reflector at once.
//
// The dot and the axpy start at `offset` rounded down to a multiple of 32 rather than at 0: every
// form of the dot kernel sums in blocks whose length divides 32 from the slice start, so each
// nonzero product lands in the same lane, at the same place of the same sum, as with the zeros in
// front; the leading blocks contribute only zeros. Results are therefore the same values as the
// full-length application; at most the sign of an exact zero can differ, and only for an entry
// that underflowed to −0.0.
#pragma once

#include <cstddef>
#include <span>

#include "ruva/linalg/householder.hpp"
#include "ruva/linalg/row_split.hpp"
#include "ruva/linalg/work_matrix.hpp"

namespace ruva::linalg::bidiagonal {

class ReflectorQueue {
public:
    static constexpr std::size_t CAPACITY = 16;

    // Reflectors acting on vectors of `len` entries (m for U, n for V), stored in `storage`
    // (CAPACITY·len entries, owned by the caller).
    ReflectorQueue(std::size_t len, std::span<double> storage);

    // Queues h, whose v covers positions offset..offset+L−1 (offset + L = len).
    void push(std::size_t offset, const HouseholderReflector& h);
    bool full() const noexcept { return count_ == CAPACITY; }

    // Applies the queued reflectors to every row of q (len columns) and empties the queue. The
    // rows are independent (each sees the same operations whichever thread runs it), so `split`
    // may share them among threads with the same bits.
    void apply_to(WorkMatrix& q, const RowSplit& split = {});
    // The same for `rows` rows of len entries with row i at data + i·stride.
    void apply_to(double* data, std::size_t rows, std::size_t stride, const RowSplit& split = {});

private:
    std::size_t len_;
    std::size_t count_ = 0;
    double* vectors_;  // CAPACITY rows of len entries
    double tau_[CAPACITY];
    std::size_t start_[CAPACITY];  // where the dot and axpy of each reflector begin
};

}  // namespace ruva::linalg::bidiagonal
