// The rotations of the bidiagonal QR iteration, recorded for one accumulated factor (Uᵀ or Vᵀ)
// and applied to it in batches.
//
// A rotation (p, q, c, s) acts on rows p and q of the factor as row_p ← c·row_p + s·row_q,
// row_q ← c·row_q − s·row_p, each product and each sum rounded separately. Every column position
// evolves on its own under the rotations, in the order they were made, so the row-rotation kernel
// applies a whole batch strip by strip of columns (sabrik/rotation/rotate_rows.hpp) with the same
// bits as applying each rotation to whole rows at once. The iteration never reads the factors, so
// the batches may lag behind it; `flush` brings a factor up to date.
//
// The logs of U and V touch different factors, so `Rotations` may flush the two on two threads at
// once with the bits of flushing them one after the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include <span>

#include "sabrik/rotation/rotate_rows.hpp"

namespace parvex {
class Executor;
}

namespace ruva::linalg::svd {

class RotationLog {
public:
    RotationLog() = default;
    // The factor: `rows` rows of `width` entries at `data` (row i at i·width). The log holds up to
    // entries.size() rotations (storage owned by the caller) before it applies them.
    RotationLog(double* data, std::size_t rows, std::size_t width, std::span<sabrik::RowRotation> entries) noexcept
        : RotationLog(data, rows, width, width, entries) {}
    // The same with row i at i·stride (stride ≥ width; the entries between rows are not touched).
    RotationLog(double* data, std::size_t rows, std::size_t width, std::size_t stride,
                std::span<sabrik::RowRotation> entries) noexcept
        : data_(data),
          rows_(rows),
          width_(width),
          stride_(stride),
          capacity_(entries.size()),
          entries_(entries.data()),
          ahead_(data != nullptr && rows <= AHEAD_MAX_ROWS) {}
    // Factors of at most this many rows are rotated in the kernel's wide strips (rotation_log.cpp).
    static constexpr std::size_t WIDE_STRIP_MAX_ROWS = 256;

    // Room for `count` more rotations without a flush in between (a sweep asks before it starts).
    void reserve(std::size_t count) {
        if (needs_flush(count)) flush();
    }
    bool needs_flush(std::size_t count) const noexcept { return capacity_ - size_ < count; }
    void push(std::size_t p, std::size_t q, double c, double s) noexcept {
        entries_[size_++] = sabrik::RowRotation{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q), c, s};
    }
    // Applies every recorded rotation to the factor and empties the log.
    void flush();

    // Applies the next AHEAD_CHUNK recorded rotations that are not yet applied, when they all lie
    // before `limit` (a count of recorded rotations), to the whole width of the factor. The rest
    // follow in order at the next flush, so the factor gets the same bits as from flushes alone.
    // The bidiagonal QR iteration calls it beside the steps of a sweep for the rotations of the
    // sweeps before it: their work then runs in the shadow of the sweep's chain of dependent
    // divisions and square roots instead of after it.
    static constexpr std::size_t AHEAD_CHUNK = 2;
    void apply_ahead(std::size_t limit);
    // Whether apply_ahead does anything for this factor: it rotates on the calling thread over the
    // whole width, which pays only for factors that stay in the first-level cache.
    bool applies_ahead() const noexcept { return ahead_; }

    // The rotations recorded since a flush, and dropping the ones after the first `size` of them
    // (a sweep that turns out not to be wanted is taken back; never one already applied ahead).
    std::size_t size() const noexcept { return size_; }
    void rewind(std::size_t size) noexcept { size_ = size; }
    // The rotations recorded since a flush that apply_ahead has already applied.
    std::size_t applied() const noexcept { return applied_; }

    // Factors of at most this many rows are rotated ahead: their whole rows stay in the
    // first-level cache (measured: the iteration carrying U and V of order 64 about 4% faster, 16
    // and 32 about 5%; at 100 and 128 no clear difference).
    static constexpr std::size_t AHEAD_MAX_ROWS = 64;

private:
    double* data_ = nullptr;
    std::size_t rows_ = 0;
    std::size_t width_ = 0;
    std::size_t stride_ = 0;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t applied_ = 0;
    sabrik::RowRotation* entries_ = nullptr;
    bool ahead_ = false;
};

// Rotations of rows of B go to Uᵀ (`rows`), of columns of B to Vᵀ (`columns`); both are absent on
// the values-only road. With `pair`, two logs that are due at once are flushed on two threads of
// it, one log each (they touch different factors).
struct Rotations {
    RotationLog* rows = nullptr;
    RotationLog* columns = nullptr;
    parvex::Executor* pair = nullptr;

    void reserve(std::size_t count) const {
        if (pair != nullptr && rows && columns && rows->needs_flush(count) && columns->needs_flush(count)) {
            flush();
            return;
        }
        if (rows) rows->reserve(count);
        if (columns) columns->reserve(count);
    }
    // Both logs applied and emptied.
    void flush() const;
    void of_rows(std::size_t p, std::size_t q, double c, double s) const noexcept {
        if (rows) rows->push(p, q, c, s);
    }
    void of_columns(std::size_t p, std::size_t q, double c, double s) const noexcept {
        if (columns) columns->push(p, q, c, s);
    }

    struct Mark {
        std::size_t rows, columns;
    };
    Mark mark() const noexcept { return {rows ? rows->size() : 0, columns ? columns->size() : 0}; }
    bool applies_ahead() const noexcept {
        return (rows && rows->applies_ahead()) || (columns && columns->applies_ahead());
    }
    void rewind(Mark m) const noexcept {
        if (rows) rows->rewind(m.rows);
        if (columns) columns->rewind(m.columns);
    }
};

}  // namespace ruva::linalg::svd
