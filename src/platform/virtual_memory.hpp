// Address space for the allocator: reserve-and-commit in one call, decommit of sub-ranges, and
// release of a whole mapping.
//
// A committed range is readable and writable and backed on first touch. A decommitted range gives
// its physical pages back and is made inaccessible, so a stray access faults instead of silently
// re-committing memory that the counters say is gone. A mapping is released as a whole, by the
// address and length it was reserved with, whatever parts of it were decommitted.
#pragma once

#include <cstddef>

namespace platform {

// Granularity of decommit: addresses and lengths passed to `vm_decommit` are multiples of it.
inline constexpr std::size_t VM_PAGE_SIZE = 4096;

// Reserves and commits `length` bytes read-write. Returns null when the kernel refuses.
void* vm_reserve_commit(std::size_t length) noexcept;
// Gives the pages of [address, address + length) back to the kernel and makes them inaccessible.
bool vm_decommit(void* address, std::size_t length) noexcept;
// Releases the whole mapping that `vm_reserve_commit` returned for `length` bytes.
bool vm_release(void* address, std::size_t length) noexcept;
// Whether the process's address space has room for `length` more bytes now (an address-space limit
// such as RLIMIT_AS counts every mapping): a reservation of that size is made and released at once,
// nothing is committed.
bool vm_room_for(std::size_t length) noexcept;

}  // namespace platform
