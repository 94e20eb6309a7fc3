/*
 * Exercises the page-level mapping calls from reservation to release, with the kernel as witness.
 * Residency is read back through mincore, a lost mapping shows as a death in a child process, and
 * the address-space limit is set in a forked child so that it never binds the test process. Tests
 * that map a range give it back whole, with the length they reserved, even after parts were
 * decommitted.
 */
#include "platform/virtual_memory.hpp"

#include "../fork_support.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = 1 << 20;

// Resident pages of a range, from mincore.
std::size_t resident_pages(void* address, std::size_t length) {
    // The length must be whole pages: mincore writes a byte for a partly covered page too, while
    // this division rounds down.
    std::size_t pages = length / platform::VM_PAGE_SIZE;
    std::vector<unsigned char> residency(pages);
    // SIZE_MAX matches no expected page count, so a failed query fails the comparison in the
    // caller.
    if (mincore(address, length, residency.data()) != 0) return SIZE_MAX;
    std::size_t resident = 0;
    // Only the lowest bit of each mincore byte is defined, hence the mask.
    for (unsigned char r : residency) resident += r & 1u;
    return resident;
}

TEST(VirtualMemory, ReserveCommitGivesZeroedWritableMemory) {
    auto* bytes = static_cast<unsigned char*>(platform::vm_reserve_commit(4 * MiB));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % platform::VM_PAGE_SIZE, 0u);
    for (std::size_t i = 0; i < 4 * MiB; i += 4096) EXPECT_EQ(bytes[i], 0);
    std::memset(bytes, 0xAB, 4 * MiB);
    EXPECT_EQ(bytes[4 * MiB - 1], 0xAB);
    EXPECT_TRUE(platform::vm_release(bytes, 4 * MiB));
}

TEST(VirtualMemory, RefusesZeroLengthAndImpossibleSizes) {
    EXPECT_EQ(platform::vm_reserve_commit(0), nullptr);
    // 2^64 - 4096 is a multiple of 4096, so rounding up to 4096-byte pages cannot wrap it to a
    // small size.
    EXPECT_EQ(platform::vm_reserve_commit(SIZE_MAX - 4095), nullptr);
    EXPECT_FALSE(platform::vm_release(nullptr, 4096));
}

// The process's mapped size in bytes (VmSize of /proc/self/status).
[[maybe_unused]] std::size_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

// Under an address-space limit: room for what fits beside the mappings, none for more, and the
// question itself leaves nothing mapped.
TEST(VirtualMemory, RoomForAnswersAgainstTheAddressSpaceLimit) {
    EXPECT_TRUE(platform::vm_room_for(0));
    EXPECT_TRUE(platform::vm_room_for(64 * MiB));
    EXPECT_FALSE(platform::vm_room_for(SIZE_MAX - 4095));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings grow under an address-space limit";
#else
    // With 32 MiB of headroom, 16 MiB fits and 64 MiB does not. Three rounds expose a leak: if
    // each 16 MiB question stayed mapped, the third would need 48 MiB in total.
    const std::string outcome = fork_test::run_in_child([] {
        const rlimit cap{mapped_bytes() + 32 * MiB, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &cap) != 0) return false;
        bool ok = true;
        for (int round = 0; round < 3; ++round)
            ok = ok && platform::vm_room_for(16 * MiB) && !platform::vm_room_for(64 * MiB);
        return ok;
    });
    EXPECT_EQ(outcome, "exited 0");
#endif
}

TEST(VirtualMemory, DecommitDropsResidencyOfThatRangeOnly) {
    auto* bytes = static_cast<unsigned char*>(platform::vm_reserve_commit(4 * MiB));
    ASSERT_NE(bytes, nullptr);
    // Touching every page first makes all 1024 resident; otherwise low counts after the decommit
    // would prove nothing.
    std::memset(bytes, 1, 4 * MiB);
    EXPECT_EQ(resident_pages(bytes, 4 * MiB), 4 * MiB / 4096);
    ASSERT_TRUE(platform::vm_decommit(bytes, MiB));
    ASSERT_TRUE(platform::vm_decommit(bytes + 3 * MiB, MiB));
    EXPECT_EQ(resident_pages(bytes, MiB), 0u);
    EXPECT_EQ(resident_pages(bytes + 3 * MiB, MiB), 0u);
    EXPECT_EQ(resident_pages(bytes + MiB, 2 * MiB), 2 * MiB / 4096);
    EXPECT_EQ(bytes[MiB], 1);
    // A mapping with decommitted parts is still released as a whole.
    EXPECT_TRUE(platform::vm_release(bytes, 4 * MiB));
}

TEST(VirtualMemory, DecommittedRangeFaultsOnAccess) {
    // volatile keeps the compiler from dropping the store that has to fault.
    auto* bytes = static_cast<volatile unsigned char*>(platform::vm_reserve_commit(2 * MiB));
    ASSERT_NE(bytes, nullptr);
    ASSERT_TRUE(platform::vm_decommit(const_cast<unsigned char*>(bytes), MiB));
    EXPECT_DEATH(bytes[10] = 1, "");
    bytes[MiB] = 1;
    EXPECT_TRUE(platform::vm_release(const_cast<unsigned char*>(bytes), 2 * MiB));
}

}  // namespace
