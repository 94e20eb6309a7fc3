// The chain kernels compiled for the avx512 form.
#define CHAIN_FORM avx512
#define CHAIN_GROUPS 4
#include "ruva/linalg/schur/chain_kernels_body.hpp"
