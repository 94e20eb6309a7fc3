// The processor-feature record and the kernel form it selects.
//
// The record is detected once per process (thread-safe first use) and read without locks
// afterwards. The form is the widest one the processor runs: the 512-bit form when AVX-512F is
// available, else the 256-bit form when AVX2 and FMA both are, else the portable form, which
// needs nothing beyond the baseline instruction set.
#pragma once

#include "platform/cpu_features.hpp"

namespace sabrik {

const platform::CpuFeatures& cpu_features() noexcept;

enum class KernelForm { Avx512, Avx2, Portable };

// Whether a processor with the features `f` runs the kernels of `form`.
bool form_supported(KernelForm form, const platform::CpuFeatures& f) noexcept;

// The form chosen for this processor, decided once.
KernelForm kernel_form() noexcept;

}  // namespace sabrik
