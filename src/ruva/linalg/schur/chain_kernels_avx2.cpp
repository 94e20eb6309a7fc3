// The chain kernels compiled for the avx2 form.
#define CHAIN_FORM avx2
#define CHAIN_GROUPS 2
#include "ruva/linalg/schur/chain_kernels_body.hpp"
