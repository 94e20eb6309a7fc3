// Where the calling thread runs: its current logical processor and that processor's NUMA node.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct CpuLocation {
    std::uint32_t processor = 0;  // logical processor number, 0-based
    std::uint32_t node = 0;       // NUMA node of that processor (0 on machines without NUMA)
};

// The processor the calling thread runs on at this instant (it may move right after), or nothing
// when the kernel does not answer.
std::optional<CpuLocation> current_cpu_location() noexcept;

}  // namespace platform
