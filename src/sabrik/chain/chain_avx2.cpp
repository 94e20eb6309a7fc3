// The chain kernels of the bulge chase compiled for the avx2 form: 2 lane groups of 8 in flight.
#include "sabrik/chain/chain_body.hpp"

namespace sabrik::avx2 {

SABRIK_CHAIN_DEFINE_FORM(2)

}  // namespace sabrik::avx2
