// The sampler, the stack interner and the live-record table. Both shared structures are sharded
// 64 ways with one mutex per shard; a thread holds at most one interner lock and one live-table
// lock, never both at once.
#include "dorvalith/profiler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dorvalith/fatal.hpp"
#include "platform/clock.hpp"
#include "platform/stack_walk.hpp"
#include "platform/thread.hpp"

namespace dorvalith {

// Mirrors whether either recorder is on, so the inline recording_active() reads one flag instead
// of two. update_recording_flag recomputes it while g_switch_mutex is held.
std::atomic<bool> g_recording_active{false};

namespace {

constexpr std::size_t SHARDS = 64;
// Six shard bits and 26 index bits fill the 32-bit StackId exactly, so SHARDS cannot grow unless
// INDEX_BITS shrinks.
constexpr std::uint32_t INDEX_BITS = 26;
constexpr std::uint32_t MAX_INDEX = (1u << INDEX_BITS) - 1;

std::mutex g_switch_mutex;
std::atomic<bool> g_profiler_enabled{false};
std::atomic<bool> g_leak_detector_enabled{false};
std::atomic<std::uint64_t> g_sample_interval{524288};

// Set while this thread runs record_allocation or record_free. The maps and vectors they change
// take memory from the process heap, and without the flag those nested calls would come back to a
// shard mutex the thread already holds.
thread_local bool tl_in_recorder = false;
thread_local SamplerState tl_sampler;

// Across fork(): a thread working in the tables counts itself in g_threads_inside; a fork raises
// g_fork_pending, waits until nobody is inside and keeps newcomers waiting until it is done, so
// the child finds every table whole and every shard lock free. (Holding the 128 shard mutexes
// across the fork would do the same, but ThreadSanitizer cannot follow that many held locks.)
std::atomic<std::uint32_t> g_threads_inside{0};
std::atomic<bool> g_fork_pending{false};

class InsideTables {
public:
    InsideTables() noexcept {
        // Sequentially consistent on both sides: either the fork sees this thread inside, or this
        // thread sees the fork pending.
        for (;;) {
            g_threads_inside.fetch_add(1);
            if (!g_fork_pending.load()) return;
            // The count is withdrawn before waiting. A thread that stayed counted would wait for
            // the fork to end while the fork waited for the count to reach zero.
            g_threads_inside.fetch_sub(1);
            while (g_fork_pending.load(std::memory_order_relaxed)) platform::yield_now();
        }
    }
    ~InsideTables() { g_threads_inside.fetch_sub(1); }
    InsideTables(const InsideTables&) = delete;
    InsideTables& operator=(const InsideTables&) = delete;
};

// Only the first `length` frames carry meaning; equality and hashing both ignore the rest, so they
// must keep agreeing on that limit.
struct Stack {
    std::array<std::uintptr_t, platform::MAX_STACK_FRAMES> frames{};
    std::uint8_t length = 0;
    bool operator==(const Stack& other) const noexcept {
        return length == other.length && std::equal(frames.begin(), frames.begin() + length, other.frames.begin());
    }
};

// Each step can be undone (a shift-xor or a multiplication by an odd number), so two different
// inputs never give the same output. Zero maps to zero.
std::uint64_t mix64(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The mixed frame count, then every byte of every frame folded in with multiplier 109.
std::uint64_t stack_hash(const Stack& stack) noexcept {
    std::uint64_t h = mix64(stack.length);
    for (std::size_t i = 0; i < stack.length; ++i) {
        std::uintptr_t frame = stack.frames[i];
        // Lowest byte first, modulo 2^64. With h = 5 and frame 0x0201 the first two rounds give 5
        // * 109 + 1 = 546, then 546 * 109 + 2 = 59516.
        for (int b = 0; b < 8; ++b) h = h * 109 + ((frame >> (8 * b)) & 0xFF);
    }
    return h;
}

struct StackHash {
    std::size_t operator()(const Stack& s) const noexcept { return stack_hash(s); }
};

// A live entry has at least one reference and one key in the shard's forward map. A dead entry has
// neither, and its index waits in free_indices.
struct StackEntry {
    Stack stack;
    std::uint64_t references = 0;
    bool live = false;
};

struct alignas(128) InternerShard {
    std::mutex mutex;
    std::vector<StackEntry> entries;
    std::vector<std::uint32_t> free_indices;
    std::unordered_map<Stack, std::uint32_t, StackHash> forward;
};

// Each record owns one reference to its interned stack. has_records is written with the mutex held
// but read without it by record_free, which can then skip the lock for an empty shard.
struct alignas(128) LiveShard {
    std::mutex mutex;
    std::atomic<bool> has_records{false};
    std::unordered_map<std::uintptr_t, LiveRecord> records;
};

// Built on first use and never destroyed: records may be touched by threads that outlive the
// static destructors at process exit.
InternerShard* interner() {
    static auto* shards = new InternerShard[SHARDS];
    return shards;
}
LiveShard* live_table() {
    static auto* shards = new LiveShard[SHARDS];
    return shards;
}

LiveShard& live_shard_of(const void* p) {
    // Drops the low six address bits and uses the next six, so adjacent 64-byte blocks fall in
    // different shards: 0x1040 >> 6 is 0x41, which gives shard 1.
    return live_table()[(reinterpret_cast<std::uintptr_t>(p) >> 6) & (SHARDS - 1)];
}

// Returns the id of an equal stack already stored, or stores this one. Either way the caller gains
// one reference and must hand it back through release_stack.
StackId intern(const Stack& stack) {
    const std::size_t shard_index = stack_hash(stack) & (SHARDS - 1);
    InternerShard& shard = interner()[shard_index];
    std::lock_guard lock(shard.mutex);
    auto found = shard.forward.find(stack);
    std::uint32_t index;
    if (found != shard.forward.end()) {
        index = found->second;
        StackEntry& entry = shard.entries[index];
        if (!entry.live) fatal("invariant: stack interner forward map points at a live entry");
        if (entry.references == UINT64_MAX) fatal("invariant: stack interner reference count overflow");
        ++entry.references;
    } else {
        if (!shard.free_indices.empty()) {
            index = shard.free_indices.back();
            shard.free_indices.pop_back();
        } else {
            // At 67,108,864 entries the last index that fits in 26 bits is already taken. Going on
            // would spill into the shard bits and name an entry of another shard.
            if (shard.entries.size() > MAX_INDEX) {
                fatal("invariant: stack interner shard id count exceeds its bit budget");
            }
            index = static_cast<std::uint32_t>(shard.entries.size());
            shard.entries.emplace_back();
        }
        // Taken only after emplace_back, which may move the whole vector and leave an earlier
        // reference dangling.
        StackEntry& entry = shard.entries[index];
        entry.stack = stack;
        entry.references = 1;
        entry.live = true;
        shard.forward.emplace(stack, index);
    }
    return static_cast<StackId>(shard_index << INDEX_BITS | index);
}

// Gives back one reference; the last one retires the entry. Its index may then be reused, so an id
// kept beyond its reference can come to name a different stack.
void release_stack(StackId id) {
    InternerShard& shard = interner()[id >> INDEX_BITS];
    const std::uint32_t index = id & MAX_INDEX;
    std::lock_guard lock(shard.mutex);
    if (index >= shard.entries.size() || !shard.entries[index].live) return;
    StackEntry& entry = shard.entries[index];
    if (--entry.references != 0) return;
    auto found = shard.forward.find(entry.stack);
    if (found == shard.forward.end()) fatal("invariant: live stack entry must have a forward-map key");
    if (found->second != index) fatal("invariant: stack interner forward map points at a different id");
    shard.forward.erase(found);
    entry.live = false;
    shard.free_indices.push_back(index);
}

// Interns the stack before taking the live-table lock and drops a replaced stack after releasing
// it, which keeps the two kinds of lock from overlapping.
__attribute__((noinline)) void record(void* p, std::size_t size) {
    Stack stack;
    stack.length = static_cast<std::uint8_t>(platform::capture_stack(stack.frames.data(), platform::MAX_STACK_FRAMES));
    const StackId id = intern(stack);
    LiveShard& shard = live_shard_of(p);
    std::optional<StackId> replaced;
    {
        std::lock_guard lock(shard.mutex);
        auto [it, inserted] = shard.records.try_emplace(reinterpret_cast<std::uintptr_t>(p), LiveRecord{size, id});
        if (!inserted) {  // reused without its free being recorded
            replaced = it->second.stack;
            it->second = LiveRecord{size, id};
        }
        shard.has_records.store(true, std::memory_order_relaxed);
    }
    // The new reference was added first, so if the old and new stacks are the same, the count goes
    // from 1 to 2 and back to 1 and the entry is never retired in between.
    if (replaced) release_stack(*replaced);
}

// The caller holds g_switch_mutex; otherwise two enabling calls could store their results out of
// order.
void update_recording_flag() noexcept {
    g_recording_active.store(g_profiler_enabled.load() || g_leak_detector_enabled.load(), std::memory_order_release);
}

}  // namespace

void enable_profiler(std::uint64_t sample_interval) noexcept {
    std::lock_guard lock(g_switch_mutex);
    g_sample_interval.store(sample_interval, std::memory_order_relaxed);
    g_profiler_enabled.store(true);
    update_recording_flag();
}

void enable_leak_detector() noexcept {
    std::lock_guard lock(g_switch_mutex);
    g_leak_detector_enabled.store(true);
    update_recording_flag();
}

void lock_recorders_for_fork() noexcept {
    // Held until unlock_recorders_after_fork, so no enabling call is halfway through its switches
    // when the process is copied.
    g_switch_mutex.lock();
    g_fork_pending.store(true);
    while (g_threads_inside.load() != 0) platform::yield_now();
}

void unlock_recorders_after_fork(bool in_child) noexcept {
    // A thread turned away at the gate may have been counted for an instant when the process
    // forked; in the child only the forking thread exists, and it is not inside.
    if (in_child) g_threads_inside.store(0);
    g_fork_pending.store(false);
    g_switch_mutex.unlock();
}

bool profiler_enabled() noexcept { return g_profiler_enabled.load(); }
bool leak_detector_enabled() noexcept { return g_leak_detector_enabled.load(); }
std::uint64_t profiler_sample_interval() noexcept { return g_sample_interval.load(); }

std::uint64_t sampler_seed(std::int64_t wall_clock_nanos) noexcept {
    constexpr std::uint64_t MIX = 81985529216486895ULL;
    // A clock reading before 1970 gets a fixed seed instead of being converted to a huge unsigned
    // value.
    if (wall_clock_nanos < 0) return MIX;
    const auto ticks = static_cast<std::uint64_t>(wall_clock_nanos) / 100;  // 100 ns units
    // Never zero: ticks * 100 is a multiple of 100 and MIX is not, so the two differ. A reading of
    // 1234 ns becomes 12 ticks and contributes 1200.
    return (ticks * 100) ^ MIX;
}

bool sample_decision(SamplerState& state, std::uint64_t size, std::uint64_t interval,
                     std::int64_t (*wall_clock_nanos)()) noexcept {
    const auto s = static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX));
    // A new state has remaining = 0, so a thread's first allocation is always sampled, even one of
    // size 0.
    if (s < state.remaining) {
        state.remaining -= s;
        return false;
    }
    std::uint64_t x = state.random;
    if (x == 0) x = sampler_seed(wall_clock_nanos());
    // These shifts never turn a nonzero value into zero, so 0 stays free to mean "not yet seeded".
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state.random = x;
    const double u =
        (static_cast<double>(x >> 32) * 4294967296.0 + static_cast<double>(x & 0xFFFFFFFFu)) / 18446744073709551616.0;
    // The floor of 1e-9 keeps the logarithm finite and limits the distance to about 20.7
    // intervals.
    const double distance = -std::log(std::max(u, 1e-9)) * static_cast<double>(interval);
    // The double constant rounds to 2^63, so the cast sees only values that fit in a signed 64-bit
    // integer.
    const std::int64_t next = distance >= 9223372036854775807.0 ? INT64_MAX : static_cast<std::int64_t>(distance);
    std::int64_t after;
    // The block just sampled is charged against the new distance: a distance of 1000 and a size of
    // 300 leave 700 bytes to go.
    state.remaining = __builtin_sub_overflow(next, s, &after) ? INT64_MIN : after;
    return true;
}

void record_allocation(void* p, std::size_t size) noexcept {
    if (tl_in_recorder) return;
    // The leak detector takes every allocation, so while it is on the sampler is not consulted and
    // its state does not advance.
    if (!g_leak_detector_enabled.load(std::memory_order_relaxed)) {
        if (!g_profiler_enabled.load(std::memory_order_relaxed)) return;
        if (!sample_decision(tl_sampler, size, g_sample_interval.load(std::memory_order_relaxed),
                             &platform::wall_clock_nanos)) {
            return;
        }
    }
    tl_in_recorder = true;
    {
        const InsideTables inside;
        record(p, size);
    }
    tl_in_recorder = false;
}

void record_free(void* p, std::size_t /*usable_size*/) noexcept {
    LiveShard& shard = live_shard_of(p);
    if (!shard.has_records.load(std::memory_order_relaxed) || tl_in_recorder) return;
    tl_in_recorder = true;
    const InsideTables inside;
    std::optional<StackId> released;
    {
        std::lock_guard lock(shard.mutex);
        auto found = shard.records.find(reinterpret_cast<std::uintptr_t>(p));
        if (found != shard.records.end()) {
            released = found->second.stack;
            shard.records.erase(found);
            // The flag is cleared under the same lock under which record() sets it, so it cannot
            // overwrite the flag of a record added meanwhile.
            if (shard.records.empty()) shard.has_records.store(false, std::memory_order_relaxed);
        }
    }
    if (released) release_stack(*released);
    tl_in_recorder = false;
}

std::optional<LiveRecord> find_live_record(const void* p) noexcept {
    const InsideTables inside;
    LiveShard& shard = live_shard_of(p);
    std::lock_guard lock(shard.mutex);
    auto found = shard.records.find(reinterpret_cast<std::uintptr_t>(p));
    if (found == shard.records.end()) return std::nullopt;
    return found->second;
}

// Locks one shard at a time, so while other threads record, the sum need not match the table at
// any single moment.
std::size_t live_record_count() noexcept {
    const InsideTables inside;
    std::size_t total = 0;
    for (std::size_t i = 0; i < SHARDS; ++i) {
        std::lock_guard lock(live_table()[i].mutex);
        total += live_table()[i].records.size();
    }
    return total;
}

std::uint64_t stack_reference_count(StackId id) noexcept {
    const InsideTables inside;
    InternerShard& shard = interner()[id >> INDEX_BITS];
    std::lock_guard lock(shard.mutex);
    const std::uint32_t index = id & MAX_INDEX;
    if (index >= shard.entries.size() || !shard.entries[index].live) return 0;
    return shard.entries[index].references;
}

std::size_t stack_frames(StackId id, std::uintptr_t* out, std::size_t capacity) noexcept {
    const InsideTables inside;
    InternerShard& shard = interner()[id >> INDEX_BITS];
    std::lock_guard lock(shard.mutex);
    const std::uint32_t index = id & MAX_INDEX;
    if (index >= shard.entries.size() || !shard.entries[index].live) return 0;
    const Stack& stack = shard.entries[index].stack;
    // A short buffer cuts the stack off without notice; the return value is the number of frames
    // copied, not the number stored.
    const std::size_t n = std::min<std::size_t>(stack.length, capacity);
    std::copy_n(stack.frames.begin(), n, out);
    return n;
}

}  // namespace dorvalith
