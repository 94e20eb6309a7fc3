/*
 * Reorders the shape and strides of a two-axis layout while keeping its offset, then returns it
 * once its element count and bounds are known to be representable.
 */
#include "ruva/core/transform.hpp"

namespace ruva {

Result<Layout<2>> permute_axes(const Layout<2>& layout, std::size_t a0, std::size_t a1) {
    if (a0 > 1) return storage_error("Axis " + std::to_string(a0) + " out of range for transposition");
    if (a1 > 1) return storage_error("Axis " + std::to_string(a1) + " out of range for transposition");
    // Past this test only (0, 1) and (1, 0) remain.
    if (a1 == a0) return storage_error("Duplicate axis " + std::to_string(a1) + " in transposition");
    Layout<2> out;
    out.shape = {layout.shape[a0], layout.shape[a1]};
    out.strides = {layout.strides[a0], layout.strides[a1]};
    out.offset = layout.offset;
    RUVA_TRY(shape_product(out.shape));
    RUVA_TRY(physical_bounds(out.ref()));
    return out;
}

}  // namespace ruva
