// The chain kernels compiled for the portable form.
#define CHAIN_FORM portable
#define CHAIN_GROUPS 1
#include "ruva/linalg/schur/chain_kernels_body.hpp"
