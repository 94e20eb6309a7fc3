// Many threads allocate, hand blocks to each other, free, end and are replaced, while passes of the
// decay run beside them. Every block carries a pattern derived from its address that is checked
// before it is freed; at the end every block is freed and one decay pass must give back every
// byte that was mapped during the run.
//
// Runs RUVA_STRESS_SECONDS seconds (default 1.5; the sanitizer builds run 20).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dorvalith/allocator.hpp"
#include "dorvalith/decay.hpp"
#include "dorvalith/heap.hpp"
#include "dorvalith/segment.hpp"
#include "platform/clock.hpp"
#include "test_support.hpp"

namespace {

using namespace dorvalith;

struct Block {
    unsigned char* p;
    std::size_t size;
};

std::uint64_t next_random(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

unsigned char pattern_byte(const unsigned char* base, std::size_t i) {
    auto a = reinterpret_cast<std::uintptr_t>(base);
    return static_cast<unsigned char>((a >> 4) ^ (a >> 13) ^ i ^ (i >> 8));
}

void fill(const Block& b) {
    for (std::size_t i = 0; i < b.size; ++i) b.p[i] = pattern_byte(b.p, i);
}

bool intact(const Block& b) {
    for (std::size_t i = 0; i < b.size; ++i) {
        if (b.p[i] != pattern_byte(b.p, i)) return false;
    }
    return true;
}

struct Mailbox {
    std::mutex mutex;
    std::vector<Block> blocks;
};

struct Shared {
    static constexpr int WORKERS = 4;
    Mailbox mailboxes[WORKERS];
    Mailbox orphans;  // blocks left behind by threads that ended
    std::atomic<std::uint64_t> allocated{0};
    std::atomic<std::uint64_t> freed{0};
    std::atomic<std::uint64_t> corrupted{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<bool> stop{false};
};

void release(Shared& shared, const Block& b) {
    if (!intact(b)) shared.corrupted.fetch_add(1);
    dorvalith::free(b.p);
    shared.freed.fetch_add(1);
}

void drain(Shared& shared, Mailbox& box) {
    std::vector<Block> taken;
    {
        std::lock_guard lock(box.mutex);
        taken.swap(box.blocks);
    }
    for (const Block& b : taken) release(shared, b);
}

// One life of a worker: a few hundred milliseconds at most, then it ends with blocks alive.
void worker_life(Shared& shared, int index, std::uint64_t seed, std::uint64_t life_ms) {
    std::uint64_t rng = seed | 1;
    std::vector<Block> mine;
    const std::uint64_t end = platform::monotonic_millis() + life_ms;
    std::uint64_t round = 0;
    while (!shared.stop.load(std::memory_order_relaxed) && platform::monotonic_millis() < end) {
        for (int step = 0; step < 64; ++step) {
            const std::uint64_t r = next_random(rng);
            if (mine.size() < 400 && (r & 3) != 0) {
                static constexpr std::size_t aligns[] = {1, 8, 16, 64, 128, 4096};
                const std::size_t align = aligns[(r >> 8) % 6];
                std::size_t size = (r >> 16) % 2048 + 1;
                if ((r >> 40) % 16 == 0) size = (r >> 20) % 16384 + 1;
                if ((r >> 44) % 256 == 0) size = 16385 + (r >> 24) % 200000;  // huge path
                auto* p = static_cast<unsigned char*>(dorvalith::allocate(size, align));
                if (p == nullptr || reinterpret_cast<std::uintptr_t>(p) % align != 0) {
                    shared.failed.fetch_add(1);
                    continue;
                }
                shared.allocated.fetch_add(1);
                Block b{p, size};
                fill(b);
                mine.push_back(b);
            } else if (!mine.empty()) {
                const std::size_t at = (r >> 8) % mine.size();
                Block b = mine[at];
                mine[at] = mine.back();
                mine.pop_back();
                if ((r >> 32) % 3 == 0) {  // hand it to another thread
                    Mailbox& box = shared.mailboxes[(r >> 36) % Shared::WORKERS];
                    std::lock_guard lock(box.mutex);
                    box.blocks.push_back(b);
                } else {
                    release(shared, b);
                }
            }
        }
        drain(shared, shared.mailboxes[index]);
        if (++round % 8 == 0) drain(shared, shared.orphans);
        if (round % 16 == 0) dorvalith::collect_current_heap();
    }
    // Ends with half of its blocks still alive: its segments are left abandoned.
    std::lock_guard lock(shared.orphans.mutex);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (i % 2 == 0) {
            shared.orphans.blocks.push_back(mine[i]);
        } else {
            release(shared, mine[i]);
        }
    }
}

TEST(Stress, ThreadsAllocateHandOverFreeEndAndRestart) {
    const double seconds = dorvalith_test::stress_seconds(1.5);
    run_decay_pass();
    const std::uint64_t mapped_before = counters().bytes_mapped.load();
    const std::uint64_t reclaimed_before = counters().blocks_reclaimed.load();
    Shared shared;

    std::thread decay([&] {
        while (!shared.stop.load()) {
            run_decay_pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < Shared::WORKERS; ++w) {
        workers.emplace_back([&shared, w, seconds] {
            std::uint64_t seed = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(w + 1);
            const std::uint64_t end = platform::monotonic_millis() + static_cast<std::uint64_t>(seconds * 1000);
            while (platform::monotonic_millis() < end) {
                // Each life on a new thread, so heaps end, segments are abandoned and adopted.
                std::thread life(worker_life, std::ref(shared), w, next_random(seed), 30 + seed % 120);
                life.join();
            }
        });
    }
    for (auto& t : workers) t.join();
    shared.stop.store(true);
    decay.join();
    for (auto& box : shared.mailboxes) drain(shared, box);
    drain(shared, shared.orphans);

    RecordProperty("blocks", std::to_string(shared.allocated.load()));
    EXPECT_EQ(shared.failed.load(), 0u);
    EXPECT_EQ(shared.corrupted.load(), 0u);
    EXPECT_GT(shared.allocated.load(), 10000u);
    EXPECT_EQ(shared.allocated.load(), shared.freed.load());
    EXPECT_GT(counters().blocks_reclaimed.load(), reclaimed_before);  // remote frees happened

    // Every block is free: one pass empties the abandoned pool and returns every mapping.
    run_decay_pass();
    EXPECT_EQ(total_abandoned_pool_count(), 0u);
    EXPECT_EQ(total_free_pool_count(), 0u);
    EXPECT_EQ(total_huge_pool_count(), 0u);
    EXPECT_EQ(counters().bytes_mapped.load(), mapped_before);
}

}  // namespace
