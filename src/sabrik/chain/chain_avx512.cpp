// The chain kernels of the bulge chase compiled for the avx512 form: 4 lane groups of 8 in flight.
#include "sabrik/chain/chain_body.hpp"

namespace sabrik::avx512 {

SABRIK_CHAIN_DEFINE_FORM(4)

}  // namespace sabrik::avx512
