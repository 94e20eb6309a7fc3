// getcpu(2): processor and node in one system call (served by the vDSO on x86-64).
#include "platform/numa.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::optional<CpuLocation> current_cpu_location() noexcept {
    unsigned processor = 0;
    unsigned node = 0;
    if (syscall(SYS_getcpu, &processor, &node, nullptr) != 0) return std::nullopt;
    return CpuLocation{processor, node};
}

}  // namespace platform
