// 256-bit form of the row reflections: 4 float64 lanes (lanes_avx2.hpp), the 256-bit dot kernel's
// order.
//
// Assumptions: compiled with AVX2 and FMA and called only on processors that have both.
#include "sabrik/forms.hpp"
#include "sabrik/reflection/lanes_avx2.hpp"
#include "sabrik/reflection/reflect_rows.hpp"
#include "sabrik/reflection/reflect_rows_body.hpp"

namespace sabrik::avx2 {

ReflectStatus reflect_rows(std::span<const RowReflector> reflectors, std::span<double> data, std::size_t rows,
                           std::size_t stride, std::size_t len) {
    return checked_reflect_rows<Lanes>(reflectors, data, rows, stride, len);
}

}  // namespace sabrik::avx2
