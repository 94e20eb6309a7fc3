// Portable form of the row reflections: per row and reflector, the portable dot and axpy kernels
// themselves (their arithmetic is what the contract names), without the dispatch of a table call.
#include "sabrik/forms.hpp"
#include "sabrik/reflection/reflect_rows.hpp"

namespace sabrik::portable {

ReflectStatus reflect_rows(std::span<const RowReflector> reflectors, std::span<double> data, std::size_t rows,
                           std::size_t stride, std::size_t len) {
    if (!reflect_rows_fit(reflectors, data.size(), rows, stride, len))
        return std::unexpected(ReflectError::SizesRefused);
    for (std::size_t r = 0; r < rows; ++r) {
        double* row = data.data() + r * stride;
        for (const RowReflector& h : reflectors) {
            const std::size_t s = h.start, n = len - s;
            // Equal lengths by construction: neither kernel can refuse.
            const double t = *dot({row + s, n}, {h.v + s, n});
            (void)axpy(-(t * h.tau), {h.v + s, n}, {row + s, n});
        }
    }
    return {};
}

}  // namespace sabrik::portable
