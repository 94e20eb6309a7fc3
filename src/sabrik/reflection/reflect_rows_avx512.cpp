// 512-bit form of the row reflections: 8 float64 lanes (lanes_avx512.hpp), the 512-bit dot
// kernel's order.
//
// Assumptions: compiled with AVX-512F (plus AVX2/FMA) and called only on processors that have them.
#include "sabrik/forms.hpp"
#include "sabrik/reflection/lanes_avx512.hpp"
#include "sabrik/reflection/reflect_rows.hpp"
#include "sabrik/reflection/reflect_rows_body.hpp"

namespace sabrik::avx512 {

ReflectStatus reflect_rows(std::span<const RowReflector> reflectors, std::span<double> data, std::size_t rows,
                           std::size_t stride, std::size_t len) {
    return checked_reflect_rows<Lanes, 4>(reflectors, data, rows, stride, len);
}

}  // namespace sabrik::avx512
