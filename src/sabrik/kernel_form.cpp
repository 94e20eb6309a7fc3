#include "sabrik/kernel_form.hpp"

#include <initializer_list>

namespace sabrik {

const platform::CpuFeatures& cpu_features() noexcept {
    // Function-local static: initialised exactly once even when first used from several threads.
    static const platform::CpuFeatures features = platform::detect_cpu_features();
    return features;
}

bool form_supported(KernelForm form, const platform::CpuFeatures& f) noexcept {
    switch (form) {
        // The 512-bit form is compiled with AVX2 and FMA enabled as well, so it needs those too
        // (every processor with AVX-512F has them).
        case KernelForm::Avx512: return f.avx512f && f.avx2 && f.fma;
        case KernelForm::Avx2: return f.avx2 && f.fma;
        case KernelForm::Portable: return true;
    }
    return false;
}

KernelForm kernel_form() noexcept {
    static const KernelForm form = [] {
        for (KernelForm f : {KernelForm::Avx512, KernelForm::Avx2})
            if (form_supported(f, cpu_features())) return f;
        return KernelForm::Portable;
    }();
    return form;
}

}  // namespace sabrik
