/*
 * Applies the batched rotations to the factor through the row-rotation kernel.
 */
#include "ruva/linalg/svd/rotation_log.hpp"

#include "ruva/core/stop.hpp"
#include "sabrik/kernels.hpp"

namespace ruva::linalg::svd {

void RotationLog::flush() {
    if (size_ == 0) return;
    const auto applied = sabrik::kernels().f64.rotate_rows({entries_, size_}, {data_, rows_ * width_}, rows_, width_, width_);
    if (!applied) stop("invariant: a logged rotation names two rows of its factor");
    // A Mark taken before this is stale, as applied rotations cannot be rewound.
    size_ = 0;
}

}  // namespace ruva::linalg::svd
