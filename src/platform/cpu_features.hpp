// Processor feature identification: CPUID leaves 1 and 7 together with the operating system's
// enabled-state check (XGETBV), so a feature counts only when the kernel saves its registers.
#pragma once

namespace platform {

struct CpuFeatures {
    bool avx512f = false;
    bool avx2 = false;
    bool fma = false;
};

// Reads the processor once per call; callers cache the record (see sabrik::cpu_features()).
CpuFeatures detect_cpu_features() noexcept;

}  // namespace platform
