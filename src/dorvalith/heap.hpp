// Thread-local heaps: per-class page queues over the pages of the thread's segments.
//
// A heap and the local free lists, carved and used counts of its pages are touched only by the
// owning thread. Other threads free into a page's `remote_free` word (one compare-and-swap); the
// owner folds that chain back with one exchange when a page runs dry or a collection runs.
//
// Invariants: a page is on at most one heap list and its `list_state` says which (the segment's
// listed bitmap mirrors membership); used <= carved <= blocks per page; the in-use bit of page k is
// set whenever its used count is non-zero (it may stay set for an empty page of the current
// segment); the remote word's count equals the length of its chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorvalith/fatal.hpp"
#include "dorvalith/segment.hpp"
#include "dorvalith/size_class.hpp"

namespace dorvalith {

struct PageQueue {
    PageDescriptor* head = nullptr;
    PageDescriptor* tail = nullptr;
};

struct HeapStats {
    std::uint64_t blocks_reclaimed = 0;  // remote frees folded back (leaves the heap at teardown)
    std::uint64_t pages_formatted = 0;
    std::uint64_t segments_acquired = 0;
    std::uint64_t segments_adopted = 0;
    std::uint64_t segments_released = 0;
    std::uint64_t collections = 0;
};

struct LocalHeap {
    PageQueue available[SIZE_CLASS_COUNT];  // pages that may still have free blocks
    PageQueue full[SIZE_CLASS_COUNT];       // pages believed full
    PageQueue empty;                        // pages with no used blocks, any class
    SegmentHeader* current = nullptr;
    std::uint32_t next_page = PAGES_PER_SEGMENT;  // next never-used page of `current`
    SegmentHeader* segments = nullptr;            // owned segments, linked through next/prev
    std::size_t segment_count = 0;
    HeapStats stats;
    std::uint32_t operation_counter = 0;  // a collection runs on every 64th slow operation
    std::uint8_t busy = 0;                // set around slow operations; a re-entrant call avoids the lists
    std::uint64_t thread_id = 0;
};

// The calling thread's heap pointer. Default TLS model: the allocator is linked into a module that
// Python loads with dlopen, where initial-exec TLS of this size does not fit the static TLS block.
extern thread_local LocalHeap* tl_current_heap;

// The calling thread's heap, or null before its first small allocation and after teardown.
LocalHeap* current_heap() noexcept;
// The heap of the calling thread, creating it (and running the configuration step first if it has
// not run) when the thread has none. Null after the thread's teardown.
LocalHeap* current_or_new_heap() noexcept;

// One block of class `c` from `heap` through the slow path (busy set by the caller). Null when
// no segment can be had.
void* heap_allocate_slow(LocalHeap* heap, std::size_t c) noexcept;
// Collection: folds remote frees of the non-current segments and releases empty segments while the
// heap holds more than 3.
void heap_collect(LocalHeap* heap) noexcept;
// Moves a page's remote frees to its local free list; returns their number.
std::uint32_t reclaim_remote_frees(SegmentHeader* segment, PageDescriptor* page) noexcept;
// Thread-exit teardown (also what the exit hook runs).
void heap_teardown(LocalHeap* heap) noexcept;

// Pushes `p` onto the page's cross-thread free list.
void remote_free(void* p, PageDescriptor* page) noexcept;
// The part of a local free that may move the page between lists (busy handling included).
void free_local_slow(LocalHeap* heap, void* p, SegmentHeader* segment, PageDescriptor* page) noexcept;

// The next block of a page: its local free list, else its untouched tail. Checks the block and the
// link read from it; null when the page has neither. Counts the block as used.
inline void* take_block(PageDescriptor* page) noexcept {
    const std::uintptr_t start = page_start(page);
    void* block = page->free_list;
    if (block != nullptr) {
        auto b = reinterpret_cast<std::uintptr_t>(block);
        auto next = *static_cast<std::uintptr_t*>(block);
        if (((b | next) & 15u) != 0 || b - start >= PAGE_SIZE || (next != 0 && next - start >= PAGE_SIZE))
            [[unlikely]] {
            fatal_corruption();
        }
        page->free_list = reinterpret_cast<void*>(next);
    } else if (page->carved < blocks_per_page(page->size_class)) {
        block = reinterpret_cast<void*>(start + std::uintptr_t{page->carved} * page->block_size);
        ++page->carved;
    } else {
        return nullptr;
    }
    if (page->used++ == 0) segment_of(page)->in_use_bitmap |= 1u << page->page_index;
    return block;
}

inline bool has_remote_frees(const PageDescriptor* page) noexcept {
    return page->remote_free.load(std::memory_order_relaxed) != 0;
}

}  // namespace dorvalith
