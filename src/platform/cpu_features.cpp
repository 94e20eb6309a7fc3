/*
 * Combines CPUID feature bits with the register state the kernel has enabled in XCR0; a failed
 * query leaves every feature false.
 */
#include "platform/cpu_features.hpp"

#include <cpuid.h>
#include <cstdint>

namespace platform {

namespace {

std::uint64_t read_xcr0() noexcept {
    std::uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

}  // namespace

CpuFeatures detect_cpu_features() noexcept {
    CpuFeatures f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool osxsave = (c >> 27) & 1;
    const bool fma = (c >> 12) & 1;
    // XGETBV raises an invalid-opcode fault unless OSXSAVE is set, so this return must come before
    // read_xcr0.
    if (!osxsave) return f;
    const std::uint64_t xcr0 = read_xcr0();
    const bool ymm_enabled = (xcr0 & 0x6) == 0x6;    // SSE and AVX state
    const bool zmm_enabled = (xcr0 & 0xE6) == 0xE6;  // plus opmask, ZMM_Hi256, Hi16_ZMM
    // This call overwrites c, so the FMA bit has to be taken from leaf 1 beforehand.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    f.avx2 = ymm_enabled && ((b >> 5) & 1);
    f.fma = ymm_enabled && fma;
    f.avx512f = zmm_enabled && ((b >> 16) & 1);
    return f;
}

}  // namespace platform
