// Removing a negligible diagonal entry. A zero on the diagonal makes B singular; rotating the row
// (or column) of that zero against its neighbours pushes the superdiagonal entry beside it out of
// the block, so the block splits there and the zero becomes an exact singular value.
#include "ruva/linalg/svd/qr_steps.hpp"
#include "ruva/linalg/svd/rotation.hpp"

namespace ruva::linalg::svd {

void row_chase(std::span<double> d, std::span<double> e, std::size_t i, std::size_t end, const Rotations& rot) {
    rot.reserve(end - i);
    const RotationRange range = rotation_range();
    d[i] = 0.0;
    double f = e[i];
    e[i] = 0.0;
    // Row i holds the bulge f at column j; rotating rows j and i moves it to column j + 1.
    for (std::size_t j = i + 1; j <= end; ++j) {
        const PlaneRotation r = make_rotation(d[j], f, range);
        d[j] = r.r;
        if (j < end) {
            f = -r.s * e[j];
            e[j] = r.c * e[j];
        }
        rot.of_rows(j, i, r.c, r.s);
    }
}

void column_chase(std::span<double> d, std::span<double> e, std::size_t ll, std::size_t end, const Rotations& rot) {
    rot.reserve(end - ll);
    const RotationRange range = rotation_range();
    d[end] = 0.0;
    double f = e[end - 1];
    e[end - 1] = 0.0;
    // Column end holds the bulge f at row j; rotating columns j and end moves it to row j − 1.
    for (std::size_t j = end; j-- > ll;) {
        const PlaneRotation r = make_rotation(d[j], f, range);
        d[j] = r.r;
        if (j > ll) {
            f = -r.s * e[j - 1];
            e[j - 1] = r.c * e[j - 1];
        }
        rot.of_columns(j, end, r.c, r.s);
    }
}

}  // namespace ruva::linalg::svd
