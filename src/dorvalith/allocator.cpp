// The public entry points with their inlined fast paths: a pop from the head page of the class's
// available queue (or a pointer bump into its untouched tail) and a push onto the page's local
// free list. Everything that moves pages between lists lives in heap.cpp.
#include "dorvalith/allocator.hpp"

#include "dorvalith/heap.hpp"
#include "dorvalith/profiler.hpp"

namespace dorvalith {
namespace {

// The slow entry: creates the thread's heap (configuring the allocator first in the process's
// first such call). A busy heap, a torn-down thread or a heap that found no memory falls back to
// the huge path.
__attribute__((noinline)) void* allocate_entry(std::size_t c, std::size_t size, std::size_t align) noexcept {
    LocalHeap* heap = current_or_new_heap();
    if (heap == nullptr || heap->busy) return huge_allocate(size, align);
    heap->busy = 1;
    void* block = heap_allocate_slow(heap, c);
    heap->busy = 0;
    return block != nullptr ? block : huge_allocate(size, align);
}

inline void* allocate_small(std::size_t c, std::size_t size, std::size_t align) noexcept {
    LocalHeap* heap = tl_current_heap;
    if (heap != nullptr && heap->busy == 0) [[likely]] {
        if (PageDescriptor* page = heap->available[c].head) [[likely]] {
            if (void* block = take_block(page)) [[likely]]
                return block;
            if (has_remote_frees(page)) {
                heap->stats.blocks_reclaimed += reclaim_remote_frees(segment_of(page), page);
                if (void* block = take_block(page)) return block;
            }
        }
    }
    return allocate_entry(c, size, align);
}

}  // namespace

void* allocate(std::size_t size, std::size_t align) noexcept {
    // A power of two (written out: std::has_single_bit becomes a library call without POPCNT).
    if (align == 0 || (align & (align - 1)) != 0) [[unlikely]]
        return nullptr;
    const int c = small_class_for(size, align);
    void* p = c >= 0 ? allocate_small(static_cast<std::size_t>(c), size, align) : huge_allocate(size, align);
    if (recording_active()) [[unlikely]] {
        if (p != nullptr) record_allocation(p, size);
    }
    return p;
}

void free(void* p) noexcept {
    if (p == nullptr) return;
    SegmentHeader* segment = segment_of(p);
    const std::size_t k = page_index_of(p);
    if (k == 0 || segment->pages[k].block_size == 0) {
        if (recording_active()) [[unlikely]]
            record_free(p, huge_usable_size(p));
        huge_free(p);
        return;
    }
    PageDescriptor* page = &segment->pages[k];
    if (recording_active()) [[unlikely]]
        record_free(p, page->block_size);
    LocalHeap* heap = tl_current_heap;
    if (heap != nullptr && segment->owner_heap.load(std::memory_order_relaxed) == heap &&
        segment->owner_thread_id.load(std::memory_order_relaxed) == heap->thread_id) [[likely]] {
        if (page->used == 0 || p == page->free_list) [[unlikely]]
            fatal_corruption();
        if (page->list_state != LIST_FULL && (page->used > 1 || segment->is_current)) [[likely]] {
            *static_cast<void**>(p) = page->free_list;
            page->free_list = p;
            --page->used;
            return;
        }
        free_local_slow(heap, p, segment, page);
        return;
    }
    remote_free(p, page);
}

void collect_current_heap() noexcept {
    LocalHeap* heap = tl_current_heap;
    if (heap == nullptr || heap->busy) return;
    heap->busy = 1;
    heap_collect(heap);
    heap->busy = 0;
}

}  // namespace dorvalith
