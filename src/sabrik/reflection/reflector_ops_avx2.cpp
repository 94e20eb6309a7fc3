// 256-bit form of the reflector kernels: 4 float64 lanes (lanes_avx2.hpp), eight vectors (32
// columns) per chunk, two rows per group from the right.
// Assumptions: compiled with AVX2 and FMA and called only on processors that have them.
#include "sabrik/forms.hpp"
#include "sabrik/reflection/lanes_avx2.hpp"
#include "sabrik/reflection/reflector_body.hpp"

namespace sabrik::avx2 {

SABRIK_REFLECTOR_DEFINE_LEFT(Lanes, 8)
SABRIK_REFLECTOR_DEFINE_RIGHT(Lanes, 2)

}  // namespace sabrik::avx2
