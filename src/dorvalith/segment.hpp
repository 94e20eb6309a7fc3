// Segments: 2 MiB regions aligned to 2 MiB, each 32 pages of 64 KiB. Page 0 holds the
// `SegmentHeader`; pages 1 to 31 are carved into small blocks by the thread heaps. A huge
// allocation is a mapping of its own that carries the same header at its 2 MiB-aligned start.
//
// Because every segment is 2 MiB-aligned, the header of any small block is its address with the
// low 21 bits cleared, and its page index is bits 16 to 20 of the address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dorvalith {

struct LocalHeap;

inline constexpr std::size_t SEGMENT_SIZE = 0x200000;
inline constexpr std::size_t PAGE_SIZE = 0x10000;
inline constexpr std::size_t PAGES_PER_SEGMENT = 32;
inline constexpr std::size_t SEGMENT_MAPPING = 0x400000;  // reserved and committed in one call
inline constexpr std::size_t NUMA_SHARDS = 16;
inline constexpr std::uint64_t POINTER_MASK = (std::uint64_t{1} << 48) - 1;

// Page list states.
enum : std::uint8_t { LIST_NONE = 0, LIST_AVAILABLE = 1, LIST_FULL = 2, LIST_EMPTY = 3 };

// One cache line each: the remote-free word of a page that other threads are freeing into must not
// share a line with the descriptor of the page its owner is allocating from.
struct alignas(64) PageDescriptor {
    void* free_list = nullptr;  // page-local free blocks, linked through their first 8 bytes
    // Cross-thread frees: bits 0-47 the chain head, bits 48-63 the chain length. The only page
    // field that threads other than the owner write.
    std::atomic<std::uint64_t> remote_free{0};
    PageDescriptor* next = nullptr;  // heap page-list links
    PageDescriptor* prev = nullptr;
    std::uint32_t block_size = 0;  // 0 while unformatted
    std::uint32_t used = 0;        // handed out and not yet freed locally or reclaimed
    std::uint32_t carved = 0;      // handed out from the untouched tail so far
    std::uint8_t size_class = 0;
    std::uint8_t list_state = LIST_NONE;
    std::uint8_t page_index = 0;  // fixed, 0-31
};

struct SegmentHeader {
    PageDescriptor pages[PAGES_PER_SEGMENT];
    // Owner fields are read by freeing threads to tell local from remote frees.
    std::atomic<std::uint64_t> owner_thread_id{0};
    std::atomic<LocalHeap*> owner_heap{nullptr};
    void* raw_alloc_ptr = nullptr;  // what the kernel returned; never null for a live segment
    SegmentHeader* next = nullptr;  // owner heap's segment list
    SegmentHeader* prev = nullptr;
    SegmentHeader* pool_link = nullptr;  // next entry while on a pool stack
    std::uint32_t numa_node = 0;
    std::uint32_t in_use_bitmap = 0;  // bit k: page k has used blocks (may lag for the current one)
    std::uint32_t listed_bitmap = 0;  // bit k: page k is on one of the owner's page lists
    std::uint8_t is_current = 0;
    // Length of a huge mapping; 0 for an ordinary segment. 64 bits wide so that mappings of
    // 4 GiB and more keep their exact length.
    std::uint64_t huge_size = 0;
};

static_assert(sizeof(SegmentHeader) < PAGE_SIZE - 64, "the header and a huge block's back-link fit page 0");

inline SegmentHeader* segment_of(const void* p) noexcept {
    return reinterpret_cast<SegmentHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{SEGMENT_SIZE} - 1));
}
inline std::size_t page_index_of(const void* p) noexcept {
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) & (PAGES_PER_SEGMENT - 1);
}
inline SegmentHeader* segment_of(const PageDescriptor* d) noexcept { return segment_of(static_cast<const void*>(d)); }
inline std::uintptr_t page_start(const PageDescriptor* d) noexcept {
    return reinterpret_cast<std::uintptr_t>(segment_of(d)) + std::uintptr_t{d->page_index} * PAGE_SIZE;
}

// Process-wide counters (atomic additions).
struct MemoryCounters {
    std::atomic<std::uint64_t> bytes_mapped{0};
    std::atomic<std::uint64_t> peak_bytes_mapped{0};
    std::atomic<std::uint64_t> mappings_created{0};
    std::atomic<std::uint64_t> releases_attempted{0};
    std::atomic<std::uint64_t> decommit_operations{0};
    std::atomic<std::uint64_t> bytes_decommitted{0};
    std::atomic<std::uint64_t> segments_purged{0};   // released by purges after a refusal
    std::atomic<std::uint64_t> blocks_reclaimed{0};  // remote frees folded back by ended heaps
};
MemoryCounters& counters() noexcept;

// The calling thread's NUMA node, computed once per thread (0 when the kernel does not say, or
// says something implausible).
std::uint32_t current_numa_node() noexcept;

// --- Segments ---------------------------------------------------------------------------------

enum class AcquireKind { fresh, adopted, out_of_memory };
struct Acquired {
    AcquireKind kind;
    SegmentHeader* segment;
};

// A segment for a heap that needs a page: from the free-segment pool (fresh, re-formatted), else
// from the abandoned-segment pool (adopted, pages unchanged), else newly mapped.
Acquired acquire_segment() noexcept;
// A segment with no live blocks: into its node's free-segment pool while that holds fewer than
// the retention cap, else back to the kernel (a failed release pools it anyway).
void release_segment(SegmentHeader* segment) noexcept;
// The same for a dying thread, which must not wait on a busy pool: the pool lock is tried at
// most 64 times. Returns false when the segment could be neither pooled nor released; the
// caller then abandons it.
bool release_segment_bounded(SegmentHeader* segment) noexcept;
// Pushes a chain of segments with live blocks (linked through `pool_link`, `first` to `last`) onto
// the abandoned-segment pool of `last`'s node. `bounded_first` tries the lock 64 times before
// spinning normally.
void abandon_segments(SegmentHeader* first, SegmentHeader* last, std::size_t length, bool bounded_first) noexcept;
// Releases every pooled free segment and huge mapping; returns the number of segments released.
std::size_t purge_pools() noexcept;
// Resets a segment header to a fresh state, keeping its raw address and node.
void format_segment_header(SegmentHeader* segment, void* raw, std::uint32_t node) noexcept;
// Returns a segment's mapping to the kernel; false when the kernel refuses.
bool release_segment_mapping(SegmentHeader* segment) noexcept;

// Pops any segment of the abandoned-segment pools (node search from the calling thread's node).
SegmentHeader* pop_abandoned_segment() noexcept;
// Pushes one segment back onto the abandoned pool of its node.
void push_abandoned_segment(SegmentHeader* segment) noexcept;
// Pushes an emptied segment onto its node's free pool whatever its count (a failed release).
void push_free_segment(SegmentHeader* segment) noexcept;
// Detaches the whole free-segment stack of `node` and releases every mapping; segments whose
// release fails go back. Returns the number released.
std::size_t release_free_pool(std::size_t node) noexcept;

// --- Huge mappings ----------------------------------------------------------------------------

// Null for size 0 or >= 2^63, alignments above 2 MiB or not a power of two, and refusals.
void* huge_allocate(std::size_t size, std::size_t align) noexcept;
void huge_free(void* user_ptr) noexcept;
// raw_alloc_ptr + huge_size - user_ptr.
std::size_t huge_usable_size(const void* user_ptr) noexcept;
// Releases every pooled huge mapping of every shard.
void release_huge_pools() noexcept;

// --- Fork (fork.cpp) ---------------------------------------------------------------------------

// Takes every pool lock (free, abandoned and huge pools), so that no other thread is inside a pool
// when the process forks; the release runs in the parent and in the child.
void lock_pools_for_fork() noexcept;
void unlock_pools_after_fork() noexcept;

// --- Introspection (tests, benchmarks) ----------------------------------------------------------

std::size_t free_pool_count(std::size_t node) noexcept;
std::size_t abandoned_pool_count(std::size_t node) noexcept;
std::size_t huge_pool_count(std::size_t shard) noexcept;
std::size_t huge_pool_bytes(std::size_t shard) noexcept;
// Entries in one half of one bin of a shard (half 0 lower, 1 upper).
std::size_t huge_half_count(std::size_t shard, std::size_t bin, std::size_t half) noexcept;
std::size_t total_free_pool_count() noexcept;
std::size_t total_abandoned_pool_count() noexcept;
std::size_t total_huge_pool_count() noexcept;

}  // namespace dorvalith
