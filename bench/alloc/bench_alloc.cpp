// Allocator throughput: dorvalith against the C library's heap (posix_memalign/free) and against
// the loops alone; each allocator runs in its own process (see run.sh). Figures are millions of operations per
// second, the median of several runs; an operation is one allocate/free pair (or one block passed
// from producer to consumer).
//
//   bench_alloc ALLOCATOR [RUNS] [CASE]   ALLOCATOR: dorvalith | glibc |
//                                         harness (no allocation: the cost of the loops alone)
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/decay.hpp"
#include "dorvalith/segment.hpp"

namespace {

using AllocFn = void* (*)(std::size_t size, std::size_t align);
using FreeFn = void (*)(void*);

// Set once by select_allocator before a case starts its threads, then only read, so the worker
// threads need no lock. Each allocator, the harness included, is called through these pointers, so
// the indirect call costs the same in every figure.
AllocFn g_alloc = nullptr;
FreeFn g_free = nullptr;

// --- the allocators under test ---------------------------------------------------------------

void* glibc_alloc(std::size_t size, std::size_t align) {
    void* p = nullptr;
    // The return code decides, not p: posix_memalign reports failure by a nonzero result. It also
    // requires the alignment to be a power of two and a multiple of sizeof(void*), which the 16
    // and 64 used by the cases satisfy.
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

// The harness alone: one static block handed out and "freed" without work.
alignas(64) char g_static_block[512];
// Ignores the size: the cases write only byte 0 of a block, so 512 bytes can stand for a request
// of 16384. The result must not be null, because the producer/consumer ring reads null as an empty
// slot.
void* no_alloc(std::size_t, std::size_t) { return g_static_block; }
void no_free(void*) {}

void select_allocator(const std::string& name) {
    if (name == "harness") {
        g_alloc = &no_alloc;
        g_free = &no_free;
    } else if (name == "dorvalith") {
        g_alloc = &dorvalith::allocate;
        g_free = &dorvalith::free;
    } else if (name == "glibc") {
        g_alloc = &glibc_alloc;
        g_free = &std::free;
    }
    // An unmatched name leaves both pointers null and ends here with status 2, the same as a usage
    // error, before any case could call through them.
    if (g_alloc == nullptr || g_free == nullptr) {
        std::fprintf(stderr, "unknown or incomplete allocator %s\n", name.c_str());
        std::exit(2);
    }
}

// --- cases ---------------------------------------------------------------------------------------

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Advances the caller's state in place and returns it. A zero state would stay zero for good, so
// seeds must be nonzero; a fixed seed gives each allocator the same sequence of slots and sizes.
std::uint64_t xorshift(std::uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// 1 thread, allocate + free pairs of 256 bytes aligned to 64.
double case_pairs() {
    constexpr std::uint64_t N = 10'000'000;
    double mops = 0;
    // A fresh thread for each run, joined before mops is read, so capturing the locals by
    // reference is sound.
    std::thread([&] {
        auto start = std::chrono::steady_clock::now();
        for (std::uint64_t i = 0; i < N; ++i) {
            // The volatile write forces the block to be touched on each pass; the compiler may not
            // drop it as a store to memory about to be freed.
            auto* p = static_cast<volatile char*>(g_alloc(256, 64));
            p[0] = static_cast<char>(i);
            g_free(const_cast<char*>(p));
        }
        mops = N / seconds_since(start) / 1e6;
    }).join();
    return mops;
}

// 2 threads, each with 1000 live blocks of random sizes 64..16384 aligned to 64, replacing a random
// one per operation.
double case_random_two_threads() {
    constexpr std::uint64_t N = 2'000'000;  // per thread
    constexpr int THREADS = 2;
    // Start gate: each thread fills its blocks, counts itself in ready and waits for go, so
    // neither the filling nor the thread start-up falls into the timed part.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<double> elapsed(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // t + 1 keeps the seed of thread 0 from being zero and gives the two threads different
            // sequences.
            std::uint64_t rng = 0x9E3779B97F4A7C15ULL * (t + 1);
            std::vector<void*> live(1000);
            // The remainder runs from 0 to 16320, so sizes cover 64 to 16384 inclusive.
            for (auto& p : live) p = g_alloc(64 + xorshift(rng) % (16384 - 64 + 1), 64);
            ready.fetch_add(1);
            while (!go.load()) sched_yield();
            auto start = std::chrono::steady_clock::now();
            for (std::uint64_t i = 0; i < N; ++i) {
                // One draw serves both choices, the slot from r % 1000 and the size from r >> 20,
                // which keeps the generator's share of the loop small.
                const std::uint64_t r = xorshift(rng);
                void*& slot = live[r % 1000];
                g_free(slot);
                slot = g_alloc(64 + (r >> 20) % (16384 - 64 + 1), 64);
                static_cast<volatile char*>(slot)[0] = 1;
            }
            // Each thread writes only its own element, and the vector is read after the joins, so
            // no lock is needed. The final frees below are left out of the time.
            elapsed[t] = seconds_since(start);
            for (void* p : live) g_free(p);
        });
    }
    while (ready.load() != THREADS) sched_yield();
    go.store(true);
    for (auto& th : threads) th.join();
    // Divides the work of both threads by the slower one's time: with 0.5 s and 0.8 s, 4,000,000
    // operations / 0.8 s gives 5 million per second.
    return THREADS * N / *std::max_element(elapsed.begin(), elapsed.end()) / 1e6;
}

// A producer allocates 512-byte blocks and passes them through a single-producer single-consumer
// ring to a consumer that frees them.
double case_producer_consumer() {
    constexpr std::uint64_t N = 2'000'000;
    constexpr std::size_t RING = 1024;
    std::vector<std::atomic<void*>> ring(RING);
    // Null marks a slot as empty and the producer's to fill; a pointer marks it as the consumer's
    // to take. Both threads walk the slots in the same order, so they share no head or tail index.
    for (auto& slot : ring) slot.store(nullptr);
    auto start = std::chrono::steady_clock::now();
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < N; ++i) {
            void* p = g_alloc(512, 16);
            static_cast<volatile char*>(p)[0] = 1;
            std::atomic<void*>& slot = ring[i % RING];
            // Acquire pairs with the consumer's release store of null, so the slot is reused only
            // after the consumer has taken the previous pointer.
            for (unsigned spins = 0; slot.load(std::memory_order_acquire) != nullptr;) {
                if (++spins % 256 == 0) sched_yield();  // the machine may have fewer free cores
            }
            // Release makes the producer's writes to the block visible to the consumer before it
            // can see the pointer and free it.
            slot.store(p, std::memory_order_release);
        }
    });
    std::thread consumer([&] {
        for (std::uint64_t i = 0; i < N; ++i) {
            std::atomic<void*>& slot = ring[i % RING];
            void* p;
            for (unsigned spins = 0; (p = slot.load(std::memory_order_acquire)) == nullptr;) {
                if (++spins % 256 == 0) sched_yield();
            }
            // The slot is emptied before the free, so the producer can refill it while g_free is
            // still running on this thread.
            slot.store(nullptr, std::memory_order_release);
            g_free(p);
        }
    });
    producer.join();
    consumer.join();
    return N / seconds_since(start) / 1e6;
}

// The same flow with blocks handed over in batches of 64, so that the hand-over itself costs
// little and the allocator's remote frees dominate.
double case_producer_consumer_batched() {
    constexpr std::uint64_t BATCHES = 40'000;
    constexpr std::size_t BATCH = 64;
    constexpr std::size_t RING = 16;
    // The alignment starts each slot on its own cache line, so the two threads working on
    // neighbouring slots do not contend for one line. The items are plain pointers because full
    // decides which thread may touch them.
    struct alignas(64) Slot {
        std::atomic<bool> full{false};
        void* items[BATCH];
    };
    std::vector<Slot> ring(RING);
    auto start = std::chrono::steady_clock::now();
    std::thread producer([&] {
        for (std::uint64_t b = 0; b < BATCHES; ++b) {
            Slot& slot = ring[b % RING];
            for (unsigned spins = 0; slot.full.load(std::memory_order_acquire);) {
                if (++spins % 256 == 0) sched_yield();
            }
            for (void*& item : slot.items) {
                item = g_alloc(512, 16);
                static_cast<volatile char*>(item)[0] = 1;
            }
            slot.full.store(true, std::memory_order_release);
        }
    });
    std::thread consumer([&] {
        for (std::uint64_t b = 0; b < BATCHES; ++b) {
            Slot& slot = ring[b % RING];
            for (unsigned spins = 0; !slot.full.load(std::memory_order_acquire);) {
                if (++spins % 256 == 0) sched_yield();
            }
            for (void* item : slot.items) g_free(item);
            // Cleared only after the last item has been read: once the producer sees false it
            // overwrites the whole array.
            slot.full.store(false, std::memory_order_release);
        }
    });
    producer.join();
    consumer.join();
    // Counts blocks, not batches: 40,000 × 64 = 2,560,000 pairs, comparable with the unbatched
    // case.
    return BATCHES * BATCH / seconds_since(start) / 1e6;
}

// The first two fields of statm are total and resident size in pages, hence the multiplication by
// the page size. If the file cannot be read the result is 0.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty, which
// main checks before each call; for an even count this picks the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s dorvalith|glibc|harness [runs]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    // atoi yields 0 for text that is not a number; then no case runs and no throughput line is
    // printed.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    select_allocator(name);
    const std::uint64_t rss_start = resident_bytes();
    std::vector<double> pairs, random2, prodcons, prodcons_batched;
    // Each round runs every selected case once, so a slow spell of the machine is spread over the
    // cases instead of hitting all the samples of one.
    for (int r = 0; r < runs; ++r) {
        if (only.empty() || only == "pairs_256_a64") pairs.push_back(case_pairs());
        if (only.empty() || only == "random_2t") random2.push_back(case_random_two_threads());
        if (only.empty() || only == "producer_consumer") prodcons.push_back(case_producer_consumer());
        if (only.empty() || only == "producer_consumer_batched") {
            prodcons_batched.push_back(case_producer_consumer_batched());
        }
    }
    if (!pairs.empty()) std::printf("%s pairs_256_a64 %.2f\n", name.c_str(), median(pairs));
    if (!random2.empty()) std::printf("%s random_2t %.2f\n", name.c_str(), median(random2));
    if (!prodcons.empty()) std::printf("%s producer_consumer %.2f\n", name.c_str(), median(prodcons));
    if (!prodcons_batched.empty()) {
        std::printf("%s producer_consumer_batched %.2f\n", name.c_str(), median(prodcons_batched));
    }
    if (name == "dorvalith") {
        // The cases have freed all their blocks by now, so the difference between this reading and
        // the one after the pass shows how much resident memory the pass gave back.
        const std::uint64_t rss_freed = resident_bytes();
        dorvalith::run_decay_pass();
        const std::uint64_t rss_after = resident_bytes();
        std::printf("%s peak_mapped_mib %.1f\n", name.c_str(),
                    dorvalith::counters().peak_bytes_mapped.load() / 1048576.0);
        std::printf("%s mapped_after_pass_mib %.1f\n", name.c_str(),
                    dorvalith::counters().bytes_mapped.load() / 1048576.0);
        std::printf("%s rss_start_mib %.1f rss_all_freed_mib %.1f rss_after_pass_mib %.1f\n", name.c_str(),
                    rss_start / 1048576.0, rss_freed / 1048576.0, rss_after / 1048576.0);
    }
    return 0;
}
