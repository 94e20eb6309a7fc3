// The chain kernels of the bulge chase compiled for the portable form: 1 lane group of 8 in flight.
#include "sabrik/chain/chain_body.hpp"

namespace sabrik::portable {

SABRIK_CHAIN_DEFINE_FORM(1)

}  // namespace sabrik::portable
