// Logical row-major iteration (last axis fastest), from either end.
//
// A row-major view is walked as a plain slice. Any other layout uses an odometer that carries the
// multi-index and the physical position and updates the position incrementally: one stride added
// per step, one stride*(extent-1) subtracted per carry, no multiplication per element. Every
// yielded position is checked against the storage length.
#pragma once

#include <array>
#include <cstddef>

#include "ruva/core/array.hpp"

namespace ruva {

template <class T, std::size_t N>
class ElementIter {
public:
    explicit ElementIter(const ArrayView<T, N>& view) : data_(view.data), len_(view.len), layout_(view.layout) {
        if (layout_.is_empty()) return;
        auto count = shape_product(layout_.shape);
        if (!count) stop("layout shape product must fit in usize");
        remaining_ = *count;
        if (is_c_contiguous(layout_.ref())) {
            std::size_t end;
            if (__builtin_add_overflow(layout_.offset, remaining_, &end) || end > len_) stop_bounds(end);
            fast_ = true;
            front_pos_ = static_cast<std::ptrdiff_t>(layout_.offset);
            back_pos_ = static_cast<std::ptrdiff_t>(end) - 1;
            return;
        }
        front_pos_ = static_cast<std::ptrdiff_t>(layout_.offset);
        for (std::size_t k = 0; k < N; ++k) back_index_[k] = layout_.shape[k] - 1;
        auto last = index_to_offset(layout_.ref(), back_index_);
        if (!last) stop("invariant: last index is valid");
        back_pos_ = static_cast<std::ptrdiff_t>(*last);
    }

    std::size_t remaining() const noexcept { return remaining_; }

    // Pointer to the next element in logical order, or nullptr when exhausted.
    const T* next() {
        if (remaining_ == 0) return nullptr;
        --remaining_;
        const std::ptrdiff_t pos = front_pos_;
        check_pos(pos);
        if (fast_) {
            ++front_pos_;
        } else if (remaining_ != 0) {
            for (std::size_t k = N; k-- > 0;) {
                front_pos_ += layout_.strides[k];
                if (++front_index_[k] < layout_.shape[k]) break;
                front_index_[k] = 0;
                front_pos_ -= layout_.strides[k] * static_cast<std::ptrdiff_t>(layout_.shape[k]);
            }
        }
        return data_ + pos;
    }

    // Pointer to the last remaining element, or nullptr when exhausted.
    const T* next_back() {
        if (remaining_ == 0) return nullptr;
        --remaining_;
        const std::ptrdiff_t pos = back_pos_;
        check_pos(pos);
        if (fast_) {
            --back_pos_;
        } else if (remaining_ != 0) {
            for (std::size_t k = N; k-- > 0;) {
                if (back_index_[k] > 0) {
                    --back_index_[k];
                    back_pos_ -= layout_.strides[k];
                    break;
                }
                back_index_[k] = layout_.shape[k] - 1;
                back_pos_ += layout_.strides[k] * static_cast<std::ptrdiff_t>(layout_.shape[k] - 1);
            }
        }
        return data_ + pos;
    }

private:
    void check_pos(std::ptrdiff_t pos) const {
        if (pos < 0 || static_cast<std::size_t>(pos) >= len_) stop_bounds(static_cast<std::size_t>(pos));
    }
    [[noreturn]] void stop_bounds(std::size_t pos) const { stop_out_of_bounds(len_, static_cast<std::ptrdiff_t>(pos)); }

    const T* data_;
    std::size_t len_;
    Layout<N> layout_;
    std::size_t remaining_ = 0;
    bool fast_ = false;
    std::array<std::size_t, N> front_index_{};
    std::array<std::size_t, N> back_index_{};
    std::ptrdiff_t front_pos_ = 0;
    std::ptrdiff_t back_pos_ = 0;
};

// Calls f(element) for every element in logical row-major order.
template <class T, std::size_t N, class F>
void for_each_element(const ArrayView<T, N>& view, F&& f) {
    ElementIter<T, N> it(view);
    while (const T* p = it.next()) f(*p);
}

}  // namespace ruva
