/*
 * Chooses the bulge chase's kernel table by the form sabrik reports, once, on the first call;
 * later calls reuse it.
 */
#include "ruva/linalg/schur/chain_kernels.hpp"

#include "sabrik/kernel_form.hpp"

namespace ruva::linalg::schur {

const ChainKernels& chain_kernels() noexcept {
    static const ChainKernels& table = [] -> const ChainKernels& {
        switch (sabrik::kernel_form()) {
            case sabrik::KernelForm::Avx512: return avx512::chain_kernel_table();
            case sabrik::KernelForm::Avx2: return avx2::chain_kernel_table();
            // Leaves the switch for the final return, which also catches a form without a case.
            case sabrik::KernelForm::Portable: break;
        }
        return portable::chain_kernel_table();
    }();
    return table;
}

}  // namespace ruva::linalg::schur
