#include "ruva/linalg/svd/rotation_log.hpp"

#include <algorithm>

#include "ruva/core/stop.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::svd {

void RotationLog::apply_ahead(std::size_t limit) {
    if (!ahead_ || applied_ + AHEAD_CHUNK > limit) return;
    const auto& kernels = sabrik::kernels().f64;
    const std::span<const sabrik::RowRotation> seq{entries_ + applied_, AHEAD_CHUNK};
    if (!kernels.rotate_rows_wide(seq, {data_, (rows_ - 1) * stride_ + width_}, rows_, stride_, width_))
        stop("invariant: a logged rotation names two rows of its factor");
    applied_ += AHEAD_CHUNK;
}

void RotationLog::flush() {
    if (size_ == applied_) {
        size_ = applied_ = 0;
        return;
    }
    const auto& kernels = sabrik::kernels().f64;
    const std::span<const sabrik::RowRotation> seq{entries_ + applied_, size_ - applied_};
    const std::size_t blocks = (width_ + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
    // Wide strips for short factors, whose strips stay cached through the whole sequence; a tall
    // factor's wide strip crowds the second-level cache (measured: svd 64 about 5% faster with
    // them, 256 about 1% (a flush of 256 rows about 8% faster per rotation), 1000 8% slower).
    const auto rotate = rows_ <= WIDE_STRIP_MAX_ROWS ? kernels.rotate_rows_wide : kernels.rotate_rows;
    // Each rotation costs four products per column and block of the two rows it touches.
    split_.run(0, blocks, 4 * COLUMN_BLOCK * seq.size(), [&](std::size_t first, std::size_t last) {
        const std::size_t j0 = first * COLUMN_BLOCK, j1 = std::min(width_, last * COLUMN_BLOCK);
        const auto rotated = rotate(seq, {data_ + j0, (rows_ - 1) * stride_ + width_ - j0}, rows_, stride_, j1 - j0);
        if (!rotated) stop("invariant: a logged rotation names two rows of its factor");
    });
    size_ = applied_ = 0;
}

}  // namespace ruva::linalg::svd
