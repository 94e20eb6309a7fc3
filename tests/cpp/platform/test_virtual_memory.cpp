/*
 * Checks the reserve, decommit and release cycle of page mappings. Contents are checked by reading
 * and writing the memory, and physical backing by asking the kernel through mincore. Decommitting
 * part of a mapping must drop only those pages, make them fault on access, and still let the whole
 * mapping be released in one call.
 */
#include "platform/virtual_memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t MiB = 1 << 20;

// Resident pages of a range, from mincore.
std::size_t resident_pages(void* address, std::size_t length) {
    std::size_t pages = length / platform::VM_PAGE_SIZE;
    std::vector<unsigned char> residency(pages);
    // SIZE_MAX can match no expected page count, so a failed query fails the comparison in the
    // caller.
    if (mincore(address, length, residency.data()) != 0) return SIZE_MAX;
    std::size_t resident = 0;
    for (unsigned char r : residency) resident += r & 1u;
    return resident;
}

TEST(VirtualMemory, ReserveCommitGivesZeroedWritableMemory) {
    auto* bytes = static_cast<unsigned char*>(platform::vm_reserve_commit(4 * MiB));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % platform::VM_PAGE_SIZE, 0u);
    // One byte per 4096 is enough to touch each page of the fresh mapping.
    for (std::size_t i = 0; i < 4 * MiB; i += 4096) EXPECT_EQ(bytes[i], 0);
    std::memset(bytes, 0xAB, 4 * MiB);
    EXPECT_EQ(bytes[4 * MiB - 1], 0xAB);
    EXPECT_TRUE(platform::vm_release(bytes, 4 * MiB));
}

TEST(VirtualMemory, RefusesZeroLengthAndImpossibleSizes) {
    EXPECT_EQ(platform::vm_reserve_commit(0), nullptr);
    // This is the largest multiple of 4096 in 64 bits, so rounding up to a page does not overflow
    // and the size itself has to be refused.
    EXPECT_EQ(platform::vm_reserve_commit(SIZE_MAX - 4095), nullptr);
    EXPECT_FALSE(platform::vm_release(nullptr, 4096));
}

TEST(VirtualMemory, DecommitDropsResidencyOfThatRangeOnly) {
    auto* bytes = static_cast<unsigned char*>(platform::vm_reserve_commit(4 * MiB));
    ASSERT_NE(bytes, nullptr);
    // Writing to every page makes it resident; without this the 1024 pages expected next would not
    // be backed yet.
    std::memset(bytes, 1, 4 * MiB);
    EXPECT_EQ(resident_pages(bytes, 4 * MiB), 4 * MiB / 4096);
    ASSERT_TRUE(platform::vm_decommit(bytes, MiB));
    ASSERT_TRUE(platform::vm_decommit(bytes + 3 * MiB, MiB));
    // mincore fails on unmapped addresses, so a count of 0 also shows that the range is still
    // mapped.
    EXPECT_EQ(resident_pages(bytes, MiB), 0u);
    EXPECT_EQ(resident_pages(bytes + 3 * MiB, MiB), 0u);
    EXPECT_EQ(resident_pages(bytes + MiB, 2 * MiB), 2 * MiB / 4096);
    EXPECT_EQ(bytes[MiB], 1);
    // A mapping with decommitted parts is still released as a whole.
    EXPECT_TRUE(platform::vm_release(bytes, 4 * MiB));
}

TEST(VirtualMemory, DecommittedRangeFaultsOnAccess) {
    auto* bytes = static_cast<volatile unsigned char*>(platform::vm_reserve_commit(2 * MiB));
    ASSERT_NE(bytes, nullptr);
    ASSERT_TRUE(platform::vm_decommit(const_cast<unsigned char*>(bytes), MiB));
    // The faulting write happens in a child process, so this one carries on and can still use the
    // second mebibyte.
    EXPECT_DEATH(bytes[10] = 1, "");
    bytes[MiB] = 1;
    EXPECT_TRUE(platform::vm_release(const_cast<unsigned char*>(bytes), 2 * MiB));
}

}  // namespace
