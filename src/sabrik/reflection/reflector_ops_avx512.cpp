// 512-bit form of the reflector kernels: 8 float64 lanes (lanes_avx512.hpp), eight vectors (64
// columns) per chunk, four rows per group from the right.
// Assumptions: compiled with AVX-512F and called only on processors that have it.
#include "sabrik/forms.hpp"
#include "sabrik/reflection/lanes_avx512.hpp"
#include "sabrik/reflection/reflector_body.hpp"

namespace sabrik::avx512 {

SABRIK_REFLECTOR_DEFINE_LEFT(Lanes, 8)
SABRIK_REFLECTOR_DEFINE_RIGHT(Lanes, 4)

}  // namespace sabrik::avx512
