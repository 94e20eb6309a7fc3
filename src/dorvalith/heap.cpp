// The slow paths of the thread heaps: page queues, page formatting, segment acquisition and
// adoption, remote-free reclaim, local frees that move pages between lists, collection and the
// thread-exit teardown.
#include "dorvalith/heap.hpp"

#include <pthread.h>

#include <atomic>

#include "dorvalith/config.hpp"
#include "platform/thread.hpp"

namespace dorvalith {

thread_local LocalHeap* tl_current_heap = nullptr;

namespace {

// A null tl_current_heap has two meanings, and this state tells them apart: HEAP_NONE lets
// current_or_new_heap set a heap up, while HEAP_TORN_DOWN makes it return null, so a late
// allocation in an exiting thread cannot revive the heap.
enum : std::uint8_t { HEAP_NONE = 0, HEAP_ALIVE = 1, HEAP_TORN_DOWN = 2 };

thread_local std::uint8_t tl_heap_state = HEAP_NONE;
thread_local LocalHeap tl_heap_storage;

constexpr std::size_t FULL_QUEUE_SCAN_LIMIT = 128;
constexpr std::size_t EMPTY_LIST_SCAN_LIMIT = 16;
constexpr std::size_t RETAINED_SEGMENTS_PER_HEAP = 3;
constexpr std::uint32_t COLLECT_EVERY = 64;

void on_thread_exit(void* heap) { heap_teardown(static_cast<LocalHeap*>(heap)); }

// Runs after the thread's C++ thread_local destructors, so blocks they free still find the heap.
pthread_key_t exit_hook_key() noexcept {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (pthread_key_create(&k, &on_thread_exit) != 0) fatal("dorvalith: no thread-exit hook");
        return k;
    }();
    return key;
}

inline std::uint32_t page_bit(const PageDescriptor* page) noexcept { return 1u << page->page_index; }

// The empty list is shared by all classes, so `c` is ignored there. LIST_NONE would also select
// it, so callers must not pass that state.
PageQueue& queue_of(LocalHeap* heap, std::uint8_t state, std::size_t c) noexcept {
    switch (state) {
        case LIST_AVAILABLE: return heap->available[c];
        case LIST_FULL: return heap->full[c];
        default: return heap->empty;
    }
}

// The page must be on no list and have its size class set, since the class picks the queue here
// and again in unlink_page.
void push_front(LocalHeap* heap, PageDescriptor* page, std::uint8_t state) noexcept {
    PageQueue& queue = queue_of(heap, state, page->size_class);
    page->prev = nullptr;
    page->next = queue.head;
    if (queue.head != nullptr) {
        queue.head->prev = page;
    } else {
        queue.tail = page;
    }
    queue.head = page;
    page->list_state = state;
    segment_of(page)->listed_bitmap |= page_bit(page);
}

// Does nothing for an unlisted page. It must run before format_page changes the size class, or the
// ends of the wrong queue would be updated.
void unlink_page(LocalHeap* heap, PageDescriptor* page) noexcept {
    if (page->list_state == LIST_NONE) return;
    PageQueue& queue = queue_of(heap, page->list_state, page->size_class);
    if (page->prev != nullptr) {
        page->prev->next = page->next;
    } else {
        queue.head = page->next;
    }
    if (page->next != nullptr) {
        page->next->prev = page->prev;
    } else {
        queue.tail = page->prev;
    }
    page->next = page->prev = nullptr;
    page->list_state = LIST_NONE;
    segment_of(page)->listed_bitmap &= ~page_bit(page);
}

void move_page(LocalHeap* heap, PageDescriptor* page, std::uint8_t state) noexcept {
    unlink_page(heap, page);
    push_front(heap, page, state);
}

// free_local_slow and heap_collect do not move such a page to the empty list, so the class keeps a
// formatted page at hand.
bool only_available_page(LocalHeap* heap, const PageDescriptor* page) noexcept {
    const PageQueue& queue = heap->available[page->size_class];
    return queue.head == page && page->next == nullptr;
}

// Clears the in-use bits of a segment's pages that have no used blocks.
void clear_stale_in_use_bits(SegmentHeader* segment) noexcept {
    // While a segment is current, its bits stay set when a page empties; this catches up once it
    // stops being current.
    for (std::size_t k = 1; k < PAGES_PER_SEGMENT; ++k) {
        if (segment->pages[k].used == 0) segment->in_use_bitmap &= ~(1u << k);
    }
}

void make_current(LocalHeap* heap, SegmentHeader* segment) noexcept {
    if (SegmentHeader* previous = heap->current) {
        previous->is_current = 0;
        clear_stale_in_use_bits(previous);
    }
    heap->current = segment;
    segment->is_current = 1;
}

// The page must be off every list and have no used blocks. Its remote word needs no reset: a
// remotely freed block stays counted in `used` until it is folded back, so zero used means an
// empty word. With `carved` at 0, take_block cuts the blocks off one at a time later.
void format_page(LocalHeap* heap, PageDescriptor* page, std::size_t c) noexcept {
    SegmentHeader* segment = segment_of(page);
    page->block_size = block_size_of(c);
    page->size_class = static_cast<std::uint8_t>(c);
    page->used = 0;
    if (!segment->is_current) segment->in_use_bitmap &= ~page_bit(page);
    page->carved = 0;
    page->free_list = nullptr;
    ++heap->stats.pages_formatted;
}

std::uint32_t reclaim_counted(LocalHeap* heap, PageDescriptor* page) noexcept {
    std::uint32_t n = reclaim_remote_frees(segment_of(page), page);
    heap->stats.blocks_reclaimed += n;
    return n;
}

void link_segment(LocalHeap* heap, SegmentHeader* segment) noexcept {
    segment->owner_heap.store(heap, std::memory_order_relaxed);
    segment->owner_thread_id.store(heap->thread_id, std::memory_order_relaxed);
    segment->prev = nullptr;
    segment->next = heap->segments;
    if (heap->segments != nullptr) heap->segments->prev = segment;
    heap->segments = segment;
    ++heap->segment_count;
}

void unlink_segment(LocalHeap* heap, SegmentHeader* segment) noexcept {
    if (segment->prev != nullptr) {
        segment->prev->next = segment->next;
    } else {
        heap->segments = segment->next;
    }
    if (segment->next != nullptr) segment->next->prev = segment->prev;
    segment->next = segment->prev = nullptr;
    --heap->segment_count;
    segment->owner_heap.store(nullptr, std::memory_order_relaxed);
    segment->owner_thread_id.store(0, std::memory_order_relaxed);
}

// Takes over an abandoned segment's pages: pages with used blocks go to their class queues, the
// first page without used blocks is returned for the caller's request, further ones go to the
// empty-page list.
PageDescriptor* adopt_pages(LocalHeap* heap, SegmentHeader* segment) noexcept {
    // The list states still describe the former owner's queues, which its teardown dropped without
    // unlinking, so they are wiped before any page is pushed.
    segment->listed_bitmap = 0;
    PageDescriptor* taken = nullptr;
    for (std::size_t k = 1; k < PAGES_PER_SEGMENT; ++k) {
        PageDescriptor* page = &segment->pages[k];
        page->list_state = LIST_NONE;
        page->next = page->prev = nullptr;
        if (page->used > 0) {
            // Folding may bring `used` to 0, for example when all 3 used blocks were freed
            // remotely. The page still joins its class as available, and keeps its in-use bit
            // because make_current has already run.
            if (has_remote_frees(page)) reclaim_counted(heap, page);
            push_front(heap, page, page->used < blocks_per_page(page->size_class) ? LIST_AVAILABLE : LIST_FULL);
        } else if (taken == nullptr) {
            taken = page;
        } else {
            push_front(heap, page, LIST_EMPTY);
        }
    }
    return taken;
}

// A page to format: an empty page (preferring one in a segment that is in use), a never-used page
// of the current segment, or a page of a newly acquired segment. Null when out of memory.
PageDescriptor* obtain_page(LocalHeap* heap) noexcept {
    for (;;) {
        if (heap->empty.head != nullptr) {
            PageDescriptor* chosen = heap->empty.head;
            std::size_t examined = 0;
            // Drawing on segments already in use lets wholly empty ones stay empty, so that
            // heap_collect can release them. After 16 misses the head is taken.
            for (PageDescriptor* p = heap->empty.head; p != nullptr && examined < EMPTY_LIST_SCAN_LIMIT;
                 p = p->next, ++examined) {
                if (segment_of(p)->in_use_bitmap != 0) {
                    chosen = p;
                    break;
                }
            }
            unlink_page(heap, chosen);
            return chosen;
        }
        if (heap->current != nullptr && heap->next_page < PAGES_PER_SEGMENT) {
            return &heap->current->pages[heap->next_page++];
        }
        Acquired acquired = acquire_segment();
        if (acquired.kind == AcquireKind::out_of_memory) return nullptr;
        SegmentHeader* segment = acquired.segment;
        link_segment(heap, segment);
        make_current(heap, segment);
        if (acquired.kind == AcquireKind::fresh) {
            ++heap->stats.segments_acquired;
            heap->next_page = 2;
            return &segment->pages[1];
        }
        ++heap->stats.segments_adopted;
        // adopt_pages lists or returns every page, so the never-used path is closed; otherwise it
        // would hand out listed pages a second time. When no page comes back, the loop acquires
        // another segment.
        heap->next_page = PAGES_PER_SEGMENT;
        if (PageDescriptor* page = adopt_pages(heap, segment)) return page;
    }
}

// Moves a page that just handed out its last block off the available queue.
void* handed_out(LocalHeap* heap, PageDescriptor* page, void* block) noexcept {
    if (page->list_state == LIST_AVAILABLE && page->used == blocks_per_page(page->size_class)) {
        move_page(heap, page, LIST_FULL);
    }
    return block;
}

}  // namespace

LocalHeap* current_heap() noexcept { return tl_current_heap; }

LocalHeap* current_or_new_heap() noexcept {
    if (LocalHeap* heap = tl_current_heap) return heap;
    if (tl_heap_state == HEAP_TORN_DOWN) return nullptr;
    configure_once();
    LocalHeap* heap = &tl_heap_storage;
    *heap = LocalHeap{};
    heap->thread_id = platform::current_thread_id();
    pthread_setspecific(exit_hook_key(), heap);
    tl_heap_state = HEAP_ALIVE;
    tl_current_heap = heap;
    return heap;
}

// Tries the sources from the cheapest to the dearest: the class's available pages, remote frees on
// its full pages, then a page from obtain_page.
void* heap_allocate_slow(LocalHeap* heap, std::size_t c) noexcept {
    // The counter is shared with free_local_slow. The 64th operation sees 63 and collects, and
    // heap_collect sets it back to 0. This happens before a page is picked, because a collection
    // may move pages or release their segments.
    if (heap->operation_counter++ >= COLLECT_EVERY - 1) heap_collect(heap);

    // The head page: what is left on it, else its remote frees, else it goes to the full queue.
    if (PageDescriptor* page = heap->available[c].head) {
        if (void* block = take_block(page)) return handed_out(heap, page, block);
        if (has_remote_frees(page) && reclaim_counted(heap, page) > 0) {
            void* block = take_block(page);
            if (block == nullptr) fatal("invariant: reclaimed remote frees populate the page-local free list");
            return handed_out(heap, page, block);
        }
        move_page(heap, page, LIST_FULL);
    }
    // The following pages of the queue, each moved to the full queue when it has nothing.
    while (PageDescriptor* page = heap->available[c].head) {
        void* block = take_block(page);
        if (block == nullptr && has_remote_frees(page) && reclaim_counted(heap, page) > 0) {
            block = take_block(page);
        }
        if (block != nullptr) return handed_out(heap, page, block);
        move_page(heap, page, LIST_FULL);
    }
    // Full pages whose blocks came back from other threads.
    std::size_t scanned = 0;
    // The limit bounds the cost of one allocation when a class has many full pages; after 128 of
    // them a new page is taken instead.
    for (PageDescriptor* page = heap->full[c].head; page != nullptr && scanned < FULL_QUEUE_SCAN_LIMIT; ++scanned) {
        PageDescriptor* next = page->next;
        if (has_remote_frees(page) && reclaim_counted(heap, page) > 0) {
            if (void* block = take_block(page)) {
                // Reclaiming 1 block and taking it leaves the page full, so it stays; reclaiming 3
                // and taking 1 leaves 2 for later calls, so it becomes available.
                if (page->list_state == LIST_FULL && page->used < blocks_per_page(c)) {
                    move_page(heap, page, LIST_AVAILABLE);
                }
                return block;
            }
        }
        page = next;
    }
    // A new page for the class.
    PageDescriptor* page = obtain_page(heap);
    if (page == nullptr) return nullptr;
    format_page(heap, page, c);
    // Listed before the block is taken, since handed_out moves only available pages: a page that
    // holds a single block goes straight on to the full queue.
    push_front(heap, page, LIST_AVAILABLE);
    void* block = take_block(page);
    if (block == nullptr) fatal_corruption();
    return handed_out(heap, page, block);
}

std::uint32_t reclaim_remote_frees(SegmentHeader* segment, PageDescriptor* page) noexcept {
    // The word packs the chain length from bit 48 up and the first block's address below: 3 blocks
    // starting at 0x7f0000001040 read 0x00037f0000001040. One exchange detaches the whole chain;
    // later pushes start a new one. Acquire pairs with the release in remote_free, so links
    // written by other threads are visible here.
    const std::uint64_t word = page->remote_free.exchange(0, std::memory_order_acquire);
    if (word == 0) return 0;
    const auto count = static_cast<std::uint32_t>(word >> 48);
    auto head = static_cast<std::uintptr_t>(word & POINTER_MASK);
    if (count == 0 || head == 0 || count > page->used) fatal_corruption();
    page->used -= count;
    if (page->used == 0 && !segment->is_current) segment->in_use_bitmap &= ~page_bit(page);
    const std::uintptr_t start = page_start(page);
    std::uintptr_t last = 0;
    std::uint32_t seen = 0;
    for (std::uintptr_t block = head; block != 0; block = *reinterpret_cast<std::uintptr_t*>(block)) {
        // `block - start` is unsigned, so an address below the page wraps to a huge value and one
        // comparison covers both ends. The `seen` limit stops a chain that loops back on itself.
        if ((block & 15u) != 0 || block - start >= PAGE_SIZE || ++seen > count) fatal_corruption();
        last = block;
    }
    if (seen != count) fatal_corruption();
    *reinterpret_cast<void**>(last) = page->free_list;
    page->free_list = reinterpret_cast<void*>(head);
    return count;
}

void remote_free(void* p, PageDescriptor* page) noexcept {
    const auto bits = reinterpret_cast<std::uint64_t>(p);
    std::uint64_t old = page->remote_free.load(std::memory_order_relaxed);
    if ((old & POINTER_MASK) == bits) fatal_corruption();  // the same block freed twice in a row
    std::uint64_t next;
    // A failed exchange reloads `old`, so the link must be written into the block again on each
    // try. Comparing the word is enough: the owner removes only whole chains, so a match means the
    // same block still heads the chain. Pushing onto a count of 2 gives 3.
    do {
        *static_cast<std::uint64_t*>(p) = old & POINTER_MASK;
        next = ((old >> 48) + 1) << 48 | bits;
    } while (!page->remote_free.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed));
}

void free_local_slow(LocalHeap* heap, void* p, SegmentHeader* segment, PageDescriptor* page) noexcept {
    // A free that arrives while this heap is inside a slow operation could meet half-updated
    // lists. It takes the remote word instead, and the block stays counted as used until a
    // reclaim.
    if (heap->busy) {
        remote_free(p, page);
        return;
    }
    heap->busy = 1;
    *static_cast<void**>(p) = page->free_list;
    page->free_list = p;
    --page->used;
    const bool current = segment->is_current != 0;
    // In the current segment an emptied page stays with its class and keeps its in-use bit.
    // Elsewhere the bit goes and the page moves to the shared empty list, where any class can take
    // it, unless it is the only available page of its class.
    if (page->used == 0) {
        if (!current) segment->in_use_bitmap &= ~page_bit(page);
        if (page->list_state == LIST_AVAILABLE) {
            if (!current && !only_available_page(heap, page)) move_page(heap, page, LIST_EMPTY);
        } else if (page->list_state == LIST_FULL) {
            move_page(heap, page, current ? LIST_AVAILABLE : LIST_EMPTY);
        }
    } else if (page->list_state == LIST_FULL) {
        move_page(heap, page, LIST_AVAILABLE);
    }
    // Runs last, with `busy` still set. The collection may release the very segment the block came
    // from, so `segment` and `page` must not be used after it.
    if (heap->operation_counter++ >= COLLECT_EVERY - 1) heap_collect(heap);
    heap->busy = 0;
}

void heap_collect(LocalHeap* heap) noexcept {
    heap->operation_counter = 0;
    ++heap->stats.collections;
    SegmentHeader* next_segment = nullptr;
    for (SegmentHeader* segment = heap->segments; segment != nullptr; segment = next_segment) {
        // Read up front, because unlinking clears `next` and the segment may be gone afterwards.
        next_segment = segment->next;
        if (segment == heap->current) continue;
        std::uint64_t used = 0;
        for (std::size_t k = 1; k < PAGES_PER_SEGMENT; ++k) {
            // A clear bit means no used blocks, and so no pending remote frees, which still count
            // as used.
            if ((segment->in_use_bitmap & (1u << k)) == 0) continue;
            PageDescriptor* page = &segment->pages[k];
            if (has_remote_frees(page)) reclaim_counted(heap, page);
            if (page->used == 0 && (page->list_state == LIST_AVAILABLE || page->list_state == LIST_FULL) &&
                !only_available_page(heap, page)) {
                move_page(heap, page, LIST_EMPTY);
            }
            used += page->used;
        }
        // With 5 segments, all but the current one empty, two are released and the count stops at
        // 3.
        if (used > 0 || heap->segment_count <= RETAINED_SEGMENTS_PER_HEAP) continue;
        // Even a class's last available page must leave its queue here, since no queue may point
        // into a released segment.
        for (std::size_t k = 1; k < PAGES_PER_SEGMENT; ++k) {
            if ((segment->listed_bitmap & (1u << k)) != 0) unlink_page(heap, &segment->pages[k]);
        }
        unlink_segment(heap, segment);
        ++heap->stats.segments_released;
        release_segment(segment);
    }
}

void heap_teardown(LocalHeap* heap) noexcept {
    // Comes first so that allocations made during teardown find no heap and cannot set up a new
    // one.
    tl_heap_state = HEAP_TORN_DOWN;
    tl_current_heap = nullptr;
    if (SegmentHeader* current = heap->current) {
        // Ending the current role clears stale bits, so that a zero in-use bitmap below proves a
        // segment empty.
        current->is_current = 0;
        clear_stale_in_use_bits(current);
        heap->current = nullptr;
    }
    SegmentHeader* first = nullptr;
    SegmentHeader* last = nullptr;
    std::size_t abandoned = 0;
    SegmentHeader* next_segment = nullptr;
    for (SegmentHeader* segment = heap->segments; segment != nullptr; segment = next_segment) {
        next_segment = segment->next;
        segment->owner_heap.store(nullptr, std::memory_order_relaxed);
        segment->owner_thread_id.store(0, std::memory_order_relaxed);
        segment->is_current = 0;
        segment->next = segment->prev = nullptr;
        bool empty = segment->in_use_bitmap == 0;
        if (!empty) {
            std::uint64_t used = 0;
            for (std::size_t k = 1; k < PAGES_PER_SEGMENT; ++k) {
                if ((segment->in_use_bitmap & (1u << k)) == 0) continue;
                PageDescriptor* page = &segment->pages[k];
                // Blocks freed remotely after this point gather in the page's remote word until
                // adopt_pages or a decay pass folds them.
                if (has_remote_frees(page)) reclaim_counted(heap, page);
                used += page->used;
            }
            empty = used == 0;
        }
        // When release_segment_bounded returns false, an empty segment joins the abandoned chain
        // like the others, so it is not lost.
        if (empty && release_segment_bounded(segment)) continue;
        segment->pool_link = nullptr;
        if (last == nullptr) {
            first = segment;
        } else {
            last->pool_link = segment;
        }
        last = segment;
        ++abandoned;
    }
    abandon_segments(first, last, abandoned, true);
    counters().blocks_reclaimed.fetch_add(heap->stats.blocks_reclaimed, std::memory_order_relaxed);
    // Dropped whole instead of page by page: the segments have been given away, so their page
    // descriptors must not be touched any more.
    for (auto& queue : heap->available) queue = PageQueue{};
    for (auto& queue : heap->full) queue = PageQueue{};
    heap->empty = PageQueue{};
    heap->next_page = PAGES_PER_SEGMENT;
    heap->segments = nullptr;
    heap->segment_count = 0;
}

}  // namespace dorvalith
