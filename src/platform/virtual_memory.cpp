// mmap / madvise + mprotect / munmap.
#include "platform/virtual_memory.hpp"

#include <sys/mman.h>

namespace platform {

void* vm_reserve_commit(std::size_t length) noexcept {
    if (length == 0) return nullptr;
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

bool vm_decommit(void* address, std::size_t length) noexcept {
    if (length == 0) return true;
    // MADV_DONTNEED drops the physical pages at once; PROT_NONE keeps the range from being
    // committed again by an access.
    if (madvise(address, length, MADV_DONTNEED) != 0) return false;
    return mprotect(address, length, PROT_NONE) == 0;
}

bool vm_release(void* address, std::size_t length) noexcept {
    if (address == nullptr || length == 0) return false;
    return munmap(address, length) == 0;
}

bool vm_room_for(std::size_t length) noexcept {
    if (length == 0) return true;
    void* address = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (address == MAP_FAILED) return false;
    munmap(address, length);
    return true;
}

}  // namespace platform
