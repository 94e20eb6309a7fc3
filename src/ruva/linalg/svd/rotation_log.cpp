#include "ruva/linalg/svd/rotation_log.hpp"

#include <algorithm>

#include "parvex/loops.hpp"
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
    // Wide strips for short factors, whose strips stay cached through the whole sequence; a tall
    // factor's wide strip crowds the second-level cache (measured: svd 64 about 5% faster with
    // them, 256 about 1% (a flush of 256 rows about 8% faster per rotation), 1000 8% slower).
    const auto rotate = rows_ <= WIDE_STRIP_MAX_ROWS ? kernels.rotate_rows_wide : kernels.rotate_rows;
    if (!rotate(seq, {data_, (rows_ - 1) * stride_ + width_}, rows_, stride_, width_))
        stop("invariant: a logged rotation names two rows of its factor");
    size_ = applied_ = 0;
}

void Rotations::flush() const {
    if (pair != nullptr && rows && columns) {
        parvex::detail::expect_loop(
            pair->for_each_index_with(2, [&](std::size_t i) { (i == 0 ? rows : columns)->flush(); }), "rotation flush");
        return;
    }
    if (rows) rows->flush();
    if (columns) columns->flush();
}

}  // namespace ruva::linalg::svd
