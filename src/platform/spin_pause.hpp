// The processor's spin-wait hint, for the short busy waits of the executor: it lets a sibling
// hardware thread run and keeps the spinning core from flooding the memory system.
#pragma once

namespace platform {

inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace platform
