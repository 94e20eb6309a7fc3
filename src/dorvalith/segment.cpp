// Segment creation, the per-node free and abandoned segment pools, and the huge-mapping pools.
//
// Every pool record and half-bin is guarded by its own spin lock and sits on its own cache
// lines. A thread never holds two pool locks at once. Stack heads are tagged (16-bit counter above
// a 48-bit address) and changed by compare-and-swap even under the lock.
#include "dorvalith/segment.hpp"

#include <bit>
#include <new>

#include "dorvalith/config.hpp"
#include "dorvalith/fatal.hpp"
#include "dorvalith/fork.hpp"
#include "dorvalith/spin_lock.hpp"
#include "platform/numa.hpp"
#include "platform/virtual_memory.hpp"

namespace dorvalith {
namespace {

// Bin b holds lengths above 8 KiB * 2^b and up to twice that, so the last bin, 10, ends exactly at
// LARGEST_POOLED_HUGE.
constexpr std::size_t HUGE_BINS = 11;
constexpr std::uint64_t LARGEST_POOLED_HUGE = 0x1000000;  // 16 MiB
constexpr std::uint64_t HUGE_BIN_MAX_ENTRIES = 1024;      // both halves together, exclusive
constexpr std::uint64_t HUGE_HALF_MAX_BYTES = 0x8000000;  // 128 MiB
constexpr std::uint64_t HEADER_DISTANCE = 0x10000;        // 64 KiB

MemoryCounters g_counters;

// With the segments, at load: a child made by fork() must find every pool lock free.
[[maybe_unused]] const bool g_fork_handlers_installed = install_fork_handlers();

// A tagged stack of headers linked through `pool_link`.
struct TaggedStack {
    // The counter in the upper bits changes with every update, so a compare-and-swap fails if the
    // head was changed and then set back to the same address.
    std::atomic<std::uint64_t> head{0};

    static SegmentHeader* address(std::uint64_t word) noexcept {
        return reinterpret_cast<SegmentHeader*>(word & POINTER_MASK);
    }
    static std::uint64_t tagged(std::uint64_t old, SegmentHeader* top) noexcept {
        auto bits = reinterpret_cast<std::uint64_t>(top);
        if ((bits & ~POINTER_MASK) != 0) fatal_corruption();  // not a 48-bit address
        // The counter moves on by one and wraps to zero after 65535; the carry falls off the top
        // of the word and leaves the address bits alone.
        return ((old & ~POINTER_MASK) + (std::uint64_t{1} << 48)) | bits;
    }
    // Pushes the chain first..last (already linked) under the caller's lock.
    void push_chain(SegmentHeader* first, SegmentHeader* last) noexcept {
        std::uint64_t old = head.load(std::memory_order_relaxed);
        do {
            // Set again on each attempt, because a failed exchange reloads `old` and the chain
            // must end at the head it really replaces.
            last->pool_link = address(old);
        } while (
            !head.compare_exchange_weak(old, tagged(old, first), std::memory_order_release, std::memory_order_relaxed));
    }
    SegmentHeader* pop() noexcept {
        std::uint64_t old = head.load(std::memory_order_acquire);
        for (;;) {
            SegmentHeader* top = address(old);
            if (top == nullptr) return nullptr;
            // Reading top->pool_link relies on the caller's lock: without it another thread could
            // pop `top` and rewrite the link first.
            if (head.compare_exchange_weak(old, tagged(old, top->pool_link), std::memory_order_acquire,
                                           std::memory_order_acquire)) {
                top->pool_link = nullptr;
                return top;
            }
        }
    }
    // Takes the whole stack, leaving it empty.
    SegmentHeader* detach() noexcept {
        std::uint64_t old = head.load(std::memory_order_acquire);
        while (!head.compare_exchange_weak(old, tagged(old, nullptr), std::memory_order_acquire,
                                           std::memory_order_acquire)) {
        }
        // The links inside the chain stay as they were; the caller walks them through pool_link
        // and owns every header in it.
        return address(old);
    }
};

// The count changes under the lock together with the stack, and is also read without the lock as a
// hint that the pool is empty.
struct alignas(128) PoolRecord {
    std::atomic<std::uint8_t> lock{0};
    TaggedStack stack;
    std::atomic<std::uint64_t> count{0};
};

PoolRecord g_free_pool[NUMA_SHARDS];
PoolRecord g_abandoned_pool[NUMA_SHARDS];

// One half of a bin, split at bin_lower_limit. `bytes` sums the full mapping lengths, which
// huge_free holds to HUGE_HALF_MAX_BYTES.
struct alignas(128) HugeHalf {
    std::atomic<std::uint8_t> lock{0};
    TaggedStack stack;
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> bytes{0};
};
struct HugeBin {
    HugeHalf halves[2];  // lower, upper
};
// The totals cover all bins of the shard, so a search can pass over an empty shard after one read.
struct alignas(128) HugeShard {
    std::atomic<std::uint64_t> total_count{0};
    std::atomic<std::uint64_t> total_bytes{0};
    HugeBin bins[HUGE_BINS];
};

HugeShard g_huge_pool[NUMA_SHARDS];

// Per-thread NUMA cache and the miss counter of the pool search.
thread_local std::int32_t tl_numa_node = -1;
// Shared by searches of the free and the abandoned pool, so one acquire_segment call that finds
// both home shards empty adds two misses.
thread_local std::uint32_t tl_pool_misses = 0;

std::uint32_t query_numa_node() noexcept {
    auto location = platform::current_cpu_location();
    // An unknown or implausible location counts as node 0. The result is below 1024, so it never
    // clashes with the -1 that marks tl_numa_node as unset.
    if (!location || location->processor >= 32768 || location->node >= 1024) return 0;
    return location->node;
}

void add_mapped(std::uint64_t bytes) noexcept {
    std::uint64_t now = g_counters.bytes_mapped.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t peak = g_counters.peak_bytes_mapped.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends either when this value is stored or when
    // another thread has published one at least as high.
    while (now > peak && !g_counters.peak_bytes_mapped.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void count_new_mapping(std::uint64_t bytes) noexcept {
    g_counters.mappings_created.fetch_add(1, std::memory_order_relaxed);
    add_mapped(bytes);
}

// Failed attempts are counted too, but bytes_mapped falls only once the mapping is really gone. On
// false the caller still has the mapping to deal with.
bool release_mapping(void* raw, std::uint64_t length) noexcept {
    g_counters.releases_attempted.fetch_add(1, std::memory_order_relaxed);
    if (!platform::vm_release(raw, length)) return false;
    g_counters.bytes_mapped.fetch_sub(length, std::memory_order_relaxed);
    return true;
}

void decommit_counted(std::uintptr_t begin, std::uintptr_t end) noexcept {
    // The range is empty when the raw mapping was already aligned, so there is no slack in front.
    if (end <= begin) return;
    if (platform::vm_decommit(reinterpret_cast<void*>(begin), end - begin)) {
        g_counters.decommit_operations.fetch_add(1, std::memory_order_relaxed);
        g_counters.bytes_decommitted.fetch_add(end - begin, std::memory_order_relaxed);
    }
}

void push_locked(PoolRecord& record, SegmentHeader* first, SegmentHeader* last, std::size_t length) noexcept {
    record.stack.push_chain(first, last);
    record.count.fetch_add(length, std::memory_order_relaxed);
}

SegmentHeader* pop_record(PoolRecord& record) noexcept {
    // A cheap look without the lock; the count is read again under it, since another thread may
    // have emptied the pool in between.
    if (record.count.load(std::memory_order_relaxed) == 0) return nullptr;
    spin_lock(record.lock);
    SegmentHeader* segment = nullptr;
    if (record.count.load(std::memory_order_relaxed) != 0) {
        segment = record.stack.pop();
        if (segment != nullptr) record.count.fetch_sub(1, std::memory_order_relaxed);
    }
    spin_unlock(record.lock);
    return segment;
}

// Own node first; every 32nd miss re-checks the node; then the other shards in turn.
SegmentHeader* pop_with_node_search(PoolRecord (&pool)[NUMA_SHARDS]) noexcept {
    std::size_t node = current_numa_node();
    if (SegmentHeader* s = pop_record(pool[node % NUMA_SHARDS])) return s;
    if (++tl_pool_misses == 32) {
        tl_pool_misses = 0;
        std::size_t requeried = query_numa_node();
        tl_numa_node = static_cast<std::int32_t>(requeried);
        // The second look is worthwhile only if the thread now maps to another shard. The search
        // below then starts from the new node, so the old shard gets one more try.
        if (requeried % NUMA_SHARDS != node % NUMA_SHARDS) {
            node = requeried;
            if (SegmentHeader* s = pop_record(pool[node % NUMA_SHARDS])) return s;
        }
    }
    for (std::size_t i = 1; i < NUMA_SHARDS; ++i) {
        if (SegmentHeader* s = pop_record(pool[(node + i) % NUMA_SHARDS])) return s;
    }
    return nullptr;
}

SegmentHeader* create_segment() noexcept {
    void* raw = platform::vm_reserve_commit(SEGMENT_MAPPING);
    if (raw == nullptr) {
        // The pools may hold the memory that is missing, so they are given back to the system once
        // before the request is repeated.
        purge_pools();
        raw = platform::vm_reserve_commit(SEGMENT_MAPPING);
        if (raw == nullptr) return nullptr;
    }
    count_new_mapping(SEGMENT_MAPPING);
    auto begin = reinterpret_cast<std::uintptr_t>(raw);
    // True when the mapping would reach past the top of the address space, where the rounding and
    // the end address below could wrap to small values.
    if (begin > UINTPTR_MAX - SEGMENT_MAPPING + 1) {
        release_mapping(raw, SEGMENT_MAPPING);
        return nullptr;
    }
    // Rounds up to the next segment boundary. With 2 MiB segments a mapping at 0x10010000 gives a
    // start of 0x10200000 and 0x1F0000 bytes of slack in front.
    std::uintptr_t start = (begin + SEGMENT_SIZE - 1) & ~(std::uintptr_t{SEGMENT_SIZE} - 1);
    auto* segment = reinterpret_cast<SegmentHeader*>(start);
    format_segment_header(segment, raw, current_numa_node());
    // Exactly 2 MiB stays committed: the slack before and after the aligned segment goes back.
    decommit_counted(begin, start);
    decommit_counted(start + SEGMENT_SIZE, begin + SEGMENT_MAPPING);
    return segment;
}

// --- Huge pools --------------------------------------------------------------------------------

std::size_t bin_of_length(std::uint64_t length) noexcept {
    // The length minus one puts an exact power of two in the lower bin: 4 MiB gives bin 8, one
    // byte more gives bin 9. Lengths of 8 KiB or less would wrap below zero and must not get here.
    return static_cast<std::size_t>(std::bit_width(length - 1) - 1) - 13;
}
std::uint64_t bin_lower_limit(std::size_t bin) noexcept {  // 1.5 * 8 KiB * 2^bin
    // The middle of the bin and the border between its halves: for bin 8, which spans 2 to 4 MiB,
    // it is 3 MiB. A length equal to it belongs to the lower half.
    return (std::uint64_t{0x2000} << bin) + (std::uint64_t{0x1000} << bin);
}

// The caller holds the half's lock and has already popped the entry; this only brings the four
// counters in line.
void take_from_shard(HugeShard& shard, HugeHalf& half, SegmentHeader* entry) noexcept {
    shard.total_count.fetch_sub(1, std::memory_order_relaxed);
    shard.total_bytes.fetch_sub(entry->huge_size, std::memory_order_relaxed);
    half.bytes.fetch_sub(entry->huge_size, std::memory_order_relaxed);
    half.count.fetch_sub(1, std::memory_order_relaxed);
}

// Pops entries one by one; shorter ones are set aside and pushed back in one chain.
SegmentHeader* search_half(HugeShard& shard, HugeHalf& half, std::uint64_t length) noexcept {
    if (half.count.load(std::memory_order_relaxed) == 0) return nullptr;
    spin_lock(half.lock);
    SegmentHeader* found = nullptr;
    SegmentHeader* aside_first = nullptr;
    SegmentHeader* aside_last = nullptr;
    std::uint64_t aside_count = 0;
    std::uint64_t aside_bytes = 0;
    // Each popped entry leaves the counters at once, and those set aside are added back together
    // after the loop, so the counters match the stack again before the lock is released.
    while (SegmentHeader* entry = half.stack.pop()) {
        half.count.fetch_sub(1, std::memory_order_relaxed);
        half.bytes.fetch_sub(entry->huge_size, std::memory_order_relaxed);
        if (entry->huge_size >= length) {
            found = entry;
            break;
        }
        entry->pool_link = aside_first;
        aside_first = entry;
        // The first entry set aside ends the chain. push_chain overwrites its link to join the
        // chain to whatever is left on the stack, and the entries set aside come back in reverse
        // order.
        if (aside_last == nullptr) aside_last = entry;
        ++aside_count;
        aside_bytes += entry->huge_size;
    }
    if (aside_first != nullptr) {
        half.stack.push_chain(aside_first, aside_last);
        half.count.fetch_add(aside_count, std::memory_order_relaxed);
        half.bytes.fetch_add(aside_bytes, std::memory_order_relaxed);
    }
    spin_unlock(half.lock);
    if (found != nullptr) {
        shard.total_count.fetch_sub(1, std::memory_order_relaxed);
        shard.total_bytes.fetch_sub(found->huge_size, std::memory_order_relaxed);
    }
    return found;
}

SegmentHeader* pop_half(HugeShard& shard, HugeHalf& half) noexcept {
    if (half.count.load(std::memory_order_relaxed) == 0) return nullptr;
    spin_lock(half.lock);
    SegmentHeader* entry = half.stack.pop();
    if (entry != nullptr) take_from_shard(shard, half, entry);
    spin_unlock(half.lock);
    return entry;
}

// Looks through the bins upward from the one the length belongs to. Only that bin can hold entries
// that are too short; in any higher bin the first entry popped will do.
SegmentHeader* search_huge_shard(HugeShard& shard, std::size_t start_bin, std::uint64_t length) noexcept {
    if (shard.total_count.load(std::memory_order_relaxed) == 0) return nullptr;
    for (std::size_t bin = start_bin; bin < HUGE_BINS; ++bin) {
        HugeBin& b = shard.bins[bin];
        if (b.halves[0].count.load(std::memory_order_relaxed) == 0 &&
            b.halves[1].count.load(std::memory_order_relaxed) == 0) {
            continue;
        }
        SegmentHeader* entry = nullptr;
        if (bin == start_bin) {
            // The lower half is skipped when the length lies above its limit, since nothing in it
            // could fit. A request of 3.5 MiB in bin 8 goes straight to the upper half.
            if (length <= bin_lower_limit(bin)) entry = search_half(shard, b.halves[0], length);
            if (entry == nullptr) entry = search_half(shard, b.halves[1], length);
        } else {
            entry = pop_half(shard, b.halves[0]);
            if (entry == nullptr) entry = pop_half(shard, b.halves[1]);
        }
        if (entry != nullptr) return entry;
    }
    return nullptr;
}

// Releases a detached chain of huge mappings (a mapping the kernel keeps stays out of the pools).
void release_huge_chain(SegmentHeader* entry) noexcept {
    while (entry != nullptr) {
        // The link and the length are stored inside the mapping, so both must be read before it is
        // released.
        SegmentHeader* next = entry->pool_link;
        std::uint64_t length = entry->huge_size;
        release_mapping(entry->raw_alloc_ptr, length);
        entry = next;
    }
}

}  // namespace

MemoryCounters& counters() noexcept { return g_counters; }

// Asks the platform once per thread and then uses the cached node, which may go stale if the
// thread moves; pop_with_node_search refreshes it on every 32nd miss.
std::uint32_t current_numa_node() noexcept {
    if (tl_numa_node < 0) [[unlikely]]
        tl_numa_node = static_cast<std::int32_t>(query_numa_node());
    return static_cast<std::uint32_t>(tl_numa_node);
}

// Resets the whole header to its defaults, pool_link and huge_size included, so the caller must
// pass in the raw pointer and the node it wants kept.
void format_segment_header(SegmentHeader* segment, void* raw, std::uint32_t node) noexcept {
    new (segment) SegmentHeader{};
    for (std::size_t k = 0; k < PAGES_PER_SEGMENT; ++k) {
        segment->pages[k].page_index = static_cast<std::uint8_t>(k);
    }
    segment->numa_node = node;
    segment->raw_alloc_ptr = raw;
}

Acquired acquire_segment() noexcept {
    if (SegmentHeader* s = pop_with_node_search(g_free_pool)) {
        // Both values are copied into the arguments before the header is overwritten, so the
        // segment keeps its mapping and its home node.
        format_segment_header(s, s->raw_alloc_ptr, s->numa_node);
        return {AcquireKind::fresh, s};
    }
    if (SegmentHeader* s = pop_with_node_search(g_abandoned_pool)) {
        // Handed over with its header as it was left. Formatting it as above would wipe its page
        // records.
        return {AcquireKind::adopted, s};
    }
    if (SegmentHeader* s = create_segment()) return {AcquireKind::fresh, s};
    // Reached only when both pools gave nothing and create_segment failed even after purging.
    return {AcquireKind::out_of_memory, nullptr};
}

bool release_segment_mapping(SegmentHeader* segment) noexcept {
    return release_mapping(segment->raw_alloc_ptr, SEGMENT_MAPPING);
}

// Ignores the retention cap. It serves segments whose mapping could not be released and which
// would otherwise be lost.
void push_free_segment(SegmentHeader* segment) noexcept {
    PoolRecord& record = g_free_pool[segment->numa_node % NUMA_SHARDS];
    spin_lock(record.lock);
    push_locked(record, segment, segment, 1);
    spin_unlock(record.lock);
}

void release_segment(SegmentHeader* segment) noexcept {
    PoolRecord& record = g_free_pool[segment->numa_node % NUMA_SHARDS];
    spin_lock(record.lock);
    // The cap is checked and the segment pushed under one lock, so threads releasing at the same
    // time cannot pass the cap through here together.
    if (record.count.load(std::memory_order_relaxed) < max_retained_segments()) {
        push_locked(record, segment, segment, 1);
        spin_unlock(record.lock);
        return;
    }
    spin_unlock(record.lock);
    // The system call runs without the lock, so other users of this pool do not wait for it.
    if (!release_segment_mapping(segment)) push_free_segment(segment);
}

// A variant that never waits without limit for the pool lock. False means the segment was neither
// pooled nor released and still belongs to the caller.
bool release_segment_bounded(SegmentHeader* segment) noexcept {
    PoolRecord& record = g_free_pool[segment->numa_node % NUMA_SHARDS];
    auto try_pool = [&]() -> bool {
        if (!try_spin_lock(record.lock, 64)) return false;
        bool pooled = record.count.load(std::memory_order_relaxed) < max_retained_segments();
        if (pooled) push_locked(record, segment, segment, 1);
        spin_unlock(record.lock);
        return pooled;
    };
    if (try_pool()) return true;
    if (release_segment_mapping(segment)) return true;
    // The kernel kept the mapping: pool it regardless of the cap if the lock can be had.
    if (!try_spin_lock(record.lock, 64)) return false;
    push_locked(record, segment, segment, 1);
    spin_unlock(record.lock);
    return true;
}

// Pushes an already linked chain as one unit. The whole chain goes to the shard of `last`,
// whatever the nodes of the others, and `length` must be its exact number of segments.
void abandon_segments(SegmentHeader* first, SegmentHeader* last, std::size_t length, bool bounded_first) noexcept {
    if (first == nullptr) return;
    PoolRecord& record = g_abandoned_pool[last->numa_node % NUMA_SHARDS];
    // With bounded_first a limited attempt comes first, but if it fails the thread waits for the
    // lock all the same, so the chain is always handed over.
    if (!bounded_first || !try_spin_lock(record.lock, 64)) spin_lock(record.lock);
    push_locked(record, first, last, length);
    spin_unlock(record.lock);
}

SegmentHeader* pop_abandoned_segment() noexcept { return pop_with_node_search(g_abandoned_pool); }

void push_abandoned_segment(SegmentHeader* segment) noexcept {
    segment->pool_link = nullptr;
    abandon_segments(segment, segment, 1, false);
}

// Empties one shard and returns how many segments were really unmapped. Any the kernel keeps go
// back into the pool.
std::size_t release_free_pool(std::size_t node) noexcept {
    PoolRecord& record = g_free_pool[node % NUMA_SHARDS];
    spin_lock(record.lock);
    // Detaching and zeroing the count happen under one lock; the slow releases follow without it,
    // on a chain only this thread can reach.
    SegmentHeader* chain = record.stack.detach();
    record.count.store(0, std::memory_order_relaxed);
    spin_unlock(record.lock);
    std::size_t released = 0;
    while (chain != nullptr) {
        // Must be read first: after a successful release the header is unmapped, and after a
        // failed one push_free_segment changes the link.
        SegmentHeader* next = chain->pool_link;
        chain->pool_link = nullptr;
        if (release_segment_mapping(chain)) {
            ++released;
        } else {
            push_free_segment(chain);
        }
        chain = next;
    }
    return released;
}

void release_huge_pools() noexcept {
    for (HugeShard& shard : g_huge_pool) {
        for (HugeBin& bin : shard.bins) {
            for (HugeHalf& half : bin.halves) {
                if (half.count.load(std::memory_order_relaxed) == 0) continue;
                spin_lock(half.lock);
                SegmentHeader* chain = half.stack.detach();
                // The exchanged values are kept so that exactly what was detached, and nothing
                // pushed later, is taken off the shard totals.
                std::uint64_t count = half.count.exchange(0, std::memory_order_relaxed);
                std::uint64_t bytes = half.bytes.exchange(0, std::memory_order_relaxed);
                spin_unlock(half.lock);
                release_huge_chain(chain);
                shard.total_count.fetch_sub(count, std::memory_order_relaxed);
                shard.total_bytes.fetch_sub(bytes, std::memory_order_relaxed);
            }
        }
    }
}

// Empties the free and huge pools but leaves abandoned segments alone. The result and
// segments_purged count free segments only, not huge mappings.
std::size_t purge_pools() noexcept {
    std::size_t released = 0;
    for (std::size_t node = 0; node < NUMA_SHARDS; ++node) released += release_free_pool(node);
    release_huge_pools();
    g_counters.segments_purged.fetch_add(released, std::memory_order_relaxed);
    return released;
}

// --- Huge allocations ----------------------------------------------------------------------------

void* huge_allocate(std::size_t size, std::size_t align) noexcept {
    // A zero alignment is refused too, because has_single_bit accepts only powers of two.
    if (size == 0 || size >= (std::size_t{1} << 63) || align > SEGMENT_SIZE || !std::has_single_bit(align)) {
        return nullptr;
    }
    // The header lies on a segment boundary, so header + 64 KiB suits every alignment up to 64
    // KiB. A larger one is used as the distance itself: for 256 KiB the block starts at header +
    // 256 KiB.
    const std::uint64_t distance = align <= HEADER_DISTANCE ? HEADER_DISTANCE : align;
    std::uint64_t length;
    // The extra SEGMENT_SIZE pays for rounding the header up. The header lies less than that above
    // the raw address, so distance and size still fit behind it.
    if (__builtin_add_overflow(std::uint64_t{size}, distance + SEGMENT_SIZE, &length) ||
        length > static_cast<std::uint64_t>(INT64_MAX)) {
        return nullptr;
    }
    // No pooled entry is as long as a request above 16 MiB. Such a request starts in the last bin,
    // where search_half turns every entry down, and ends with a new mapping.
    const std::size_t start_bin = length <= LARGEST_POOLED_HUGE ? bin_of_length(length) : HUGE_BINS - 1;
    const std::size_t shard = current_numa_node() % NUMA_SHARDS;
    SegmentHeader* header = nullptr;
    for (std::size_t i = 0; i < NUMA_SHARDS && header == nullptr; ++i) {
        // A reused header keeps its own huge_size, which may exceed `length`, as well as its raw
        // pointer and node, so huge_free returns it to the shard it came from.
        header = search_huge_shard(g_huge_pool[(shard + i) % NUMA_SHARDS], start_bin, length);
    }
    if (header == nullptr) {
        void* raw = platform::vm_reserve_commit(length);
        if (raw == nullptr) return nullptr;
        count_new_mapping(length);
        auto begin = reinterpret_cast<std::uintptr_t>(raw);
        if (begin > UINTPTR_MAX - SEGMENT_SIZE + 1) {
            release_mapping(raw, length);
            return nullptr;
        }
        header = reinterpret_cast<SegmentHeader*>((begin + SEGMENT_SIZE - 1) & ~(std::uintptr_t{SEGMENT_SIZE} - 1));
        format_segment_header(header, raw, current_numa_node());
        header->huge_size = length;
    }
    // First multiple of the alignment at or above header + 64 KiB, i.e. header + distance.
    const auto base = reinterpret_cast<std::uintptr_t>(header);
    std::uintptr_t user;
    std::uintptr_t end;
    if (__builtin_add_overflow(base, distance, &user) || __builtin_add_overflow(user, size, &end) ||
        end > UINTPTR_MAX - HEADER_DISTANCE + 1) {
        release_mapping(header->raw_alloc_ptr, header->huge_size);
        return nullptr;
    }
    // The word just below the block leads back to the header. It always lies behind the header's
    // start, since the distance is at least 64 KiB, and checked_huge_header reads it.
    reinterpret_cast<SegmentHeader**>(user)[-1] = header;
    return reinterpret_cast<void*>(user);
}

namespace {
SegmentHeader* checked_huge_header(const void* user_ptr) noexcept {
    SegmentHeader* header = reinterpret_cast<SegmentHeader* const*>(user_ptr)[-1];
    if (header == nullptr || header->raw_alloc_ptr == nullptr) fatal_corruption();
    // The subtraction is unsigned, so a header below its raw address wraps to a huge offset and
    // fails the same test as one that lies too far above.
    auto offset = reinterpret_cast<std::uintptr_t>(header) - reinterpret_cast<std::uintptr_t>(header->raw_alloc_ptr);
    if (offset >= SEGMENT_SIZE) fatal_corruption();
    return header;
}
}  // namespace

void huge_free(void* user_ptr) noexcept {
    SegmentHeader* header = checked_huge_header(user_ptr);
    const std::uint64_t length = header->huge_size;
    // A huge_size of 0 marks an ordinary segment, which has the fixed SEGMENT_MAPPING length and
    // belongs in the segment pool.
    if (length == 0) {
        release_segment(header);
        return;
    }
    if (length <= LARGEST_POOLED_HUGE) {
        const std::size_t bin = bin_of_length(length);
        HugeShard& shard = g_huge_pool[header->numa_node % NUMA_SHARDS];
        HugeBin& b = shard.bins[bin];
        // Must match the choice in search_huge_shard, or entries would end up where a search skips
        // them. Exactly 3 MiB goes to the lower half of bin 8.
        HugeHalf& half = b.halves[length > bin_lower_limit(bin) ? 1 : 0];
        spin_lock(half.lock);
        bool pooled =
            b.halves[0].count.load(std::memory_order_relaxed) + b.halves[1].count.load(std::memory_order_relaxed) <
                HUGE_BIN_MAX_ENTRIES &&
            half.bytes.load(std::memory_order_relaxed) + length <= HUGE_HALF_MAX_BYTES;
        if (pooled) {
            half.bytes.fetch_add(length, std::memory_order_relaxed);
            half.stack.push_chain(header, header);
            half.count.fetch_add(1, std::memory_order_relaxed);
        }
        spin_unlock(half.lock);
        if (pooled) {
            // Uses the local `length`, because after the unlock another thread may already have
            // taken the header out of the pool.
            shard.total_count.fetch_add(1, std::memory_order_relaxed);
            shard.total_bytes.fetch_add(length, std::memory_order_relaxed);
            return;
        }
    }
    release_mapping(header->raw_alloc_ptr, length);
}

// Measures up to the end of the mapping, so it can exceed the requested size. For 3 MiB at
// alignment 16 the mapping is 5 MiB + 64 KiB; if it starts on a segment boundary, 5 MiB are
// usable.
std::size_t huge_usable_size(const void* user_ptr) noexcept {
    SegmentHeader* header = checked_huge_header(user_ptr);
    std::uintptr_t end;
    if (__builtin_add_overflow(reinterpret_cast<std::uintptr_t>(header->raw_alloc_ptr), header->huge_size, &end)) {
        fatal("raw_alloc_ptr + huge_size overflowed the address space");
    }
    auto user = reinterpret_cast<std::uintptr_t>(user_ptr);
    if (user > end) fatal("user_ptr is outside the mapping interval");
    return end - user;
}

// --- Introspection ---------------------------------------------------------------------------------

std::size_t free_pool_count(std::size_t node) noexcept {
    // These readers take no lock, so a value may be out of date when it returns. The modulo lets a
    // caller pass any node number.
    return g_free_pool[node % NUMA_SHARDS].count.load(std::memory_order_relaxed);
}
std::size_t abandoned_pool_count(std::size_t node) noexcept {
    return g_abandoned_pool[node % NUMA_SHARDS].count.load(std::memory_order_relaxed);
}
std::size_t huge_pool_count(std::size_t shard) noexcept {
    return g_huge_pool[shard % NUMA_SHARDS].total_count.load(std::memory_order_relaxed);
}
std::size_t huge_pool_bytes(std::size_t shard) noexcept {
    return g_huge_pool[shard % NUMA_SHARDS].total_bytes.load(std::memory_order_relaxed);
}
std::size_t huge_half_count(std::size_t shard, std::size_t bin, std::size_t half) noexcept {
    return g_huge_pool[shard % NUMA_SHARDS].bins[bin % HUGE_BINS].halves[half & 1].count.load(
        std::memory_order_relaxed);
}
std::size_t total_free_pool_count() noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < NUMA_SHARDS; ++i) n += free_pool_count(i);
    return n;
}
std::size_t total_abandoned_pool_count() noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < NUMA_SHARDS; ++i) n += abandoned_pool_count(i);
    return n;
}
std::size_t total_huge_pool_count() noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < NUMA_SHARDS; ++i) n += huge_pool_count(i);
    return n;
}

namespace {
// Every pool lock in one fixed order. The order cannot deadlock: no other path holds two of them.
template <class Visit>
void for_each_pool_lock(Visit&& visit) noexcept {
    // Locking and unlocking for fork share this walk, so a pool lock added here is covered by
    // both.
    for (std::size_t node = 0; node < NUMA_SHARDS; ++node) {
        visit(g_free_pool[node].lock);
        visit(g_abandoned_pool[node].lock);
        for (HugeBin& bin : g_huge_pool[node].bins)
            for (HugeHalf& half : bin.halves) visit(half.lock);
    }
}
}  // namespace

void lock_pools_for_fork() noexcept {
    // Returns with every pool lock held; until unlock_pools_after_fork runs, any thread that needs
    // a pool waits, and this thread must not use one either.
    for_each_pool_lock([](std::atomic<std::uint8_t>& lock) { spin_lock(lock); });
}

void unlock_pools_after_fork() noexcept {
    for_each_pool_lock([](std::atomic<std::uint8_t>& lock) { spin_unlock(lock); });
}

}  // namespace dorvalith
