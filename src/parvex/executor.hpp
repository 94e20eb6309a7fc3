// Executor: the handle of one constructed Scheduler and its worker threads, with the three
// parallel loops. The process-wide executor (global_executor) is created on first use and lives
// until the process ends; other executors (tests, benchmarks) shut down and join their workers
// when the handle is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "parvex/construction.hpp"
#include "parvex/error.hpp"
#include "parvex/scheduler.hpp"

namespace parvex {

// A loop body over a range of items, type-erased. `run` calls the user's body once per item of
// [begin, end) in increasing order; it may throw.
// On its own line, so that the workers reading it do not share a line the caller keeps writing.
struct alignas(64) RangeBody {
    const void* context = nullptr;
    void (*run)(const void* context, std::size_t begin, std::size_t end) = nullptr;
};

class Executor {
public:
    static std::expected<Executor, ExecutorError> create(const ExecutorConfig& config);

    Executor(Executor&& other) noexcept = default;
    Executor& operator=(Executor&& other) noexcept;
    ~Executor();

    // Items 0 ... count - 1; body(index).
    template <class Body>
    std::expected<void, ExecutorError> for_each_index_with(std::size_t count, const Body& body);
    // Units k = 0 ... ceil(total / unit) - 1; body(start, length) with start = k * unit and
    // length = min(unit, total - start).
    template <class Body>
    std::expected<void, ExecutorError> for_each_unit_task_range_with(std::size_t total, std::size_t unit,
                                                                     const Body& body);
    // The consecutive disjoint sub-slices of `unit` elements (the last one shorter);
    // body(start, sub_slice).
    template <class T, class Body>
    std::expected<void, ExecutorError> for_each_unit_task_mut_with(std::span<T> slice, std::size_t unit,
                                                                   const Body& body);

    // The chunked region over `count` items behind all three loops (the calling thread runs the
    // first chunk, the workers the others).
    std::expected<void, ExecutorError> run_region(std::size_t count, const RangeBody& body);

    Scheduler& scheduler() noexcept { return *scheduler_; }
    std::size_t worker_count() const noexcept { return scheduler_->worker_count(); }
    // Monotonic nanoseconds at which construction completed.
    std::uint64_t created_at_nanos() const noexcept { return created_at_nanos_; }

    // Requests shutdown and waits for the workers (see shutdown_scheduler).
    void shutdown();

private:
    Executor(std::unique_ptr<Scheduler> scheduler, std::uint64_t created_at_nanos) noexcept
        : scheduler_(std::move(scheduler)), created_at_nanos_(created_at_nanos) {}

    std::unique_ptr<Scheduler> scheduler_;
    std::uint64_t created_at_nanos_ = 0;
};

// The process-wide executor: one worker per logical processor of the topology, created by a
// one-time initialiser that concurrent first users wait for. A failure to create it raises the
// stop "initialize global Parvex executor: <debug of the error>". A child made by fork() has none
// of the parent's workers: there the executor counts as absent and is created anew (with workers
// of the same names) on first use.
Executor& global_executor();

// Number of units of `unit` items that cover `total` items; stops on a unit of 0.
std::size_t unit_count(std::size_t total, std::size_t unit);

namespace detail {

[[noreturn]] void stop_unit_size();

template <class Body>
void run_indices(const void* context, std::size_t begin, std::size_t end) {
    const Body& body = *static_cast<const Body*>(context);
    for (std::size_t i = begin; i < end; ++i) body(i);
}

template <class Body>
struct UnitRangeContext {
    const Body* body;
    std::size_t total;
    std::size_t unit;
};

template <class Body>
void run_unit_ranges(const void* context, std::size_t begin, std::size_t end) {
    const auto& c = *static_cast<const UnitRangeContext<Body>*>(context);
    for (std::size_t k = begin; k < end; ++k) {
        const std::size_t start = k * c.unit;
        (*c.body)(start, c.total - start < c.unit ? c.total - start : c.unit);
    }
}

template <class T, class Body>
struct UnitSliceContext {
    const Body* body;
    std::span<T> slice;
    std::size_t unit;
};

template <class T, class Body>
void run_unit_slices(const void* context, std::size_t begin, std::size_t end) {
    const auto& c = *static_cast<const UnitSliceContext<T, Body>*>(context);
    for (std::size_t k = begin; k < end; ++k) {
        const std::size_t start = k * c.unit;
        const std::size_t rest = c.slice.size() - start;
        (*c.body)(start, c.slice.subspan(start, rest < c.unit ? rest : c.unit));
    }
}

}  // namespace detail

template <class Body>
std::expected<void, ExecutorError> Executor::for_each_index_with(std::size_t count, const Body& body) {
    if (count == 0) return {};
    return run_region(count, RangeBody{&body, &detail::run_indices<Body>});
}

template <class Body>
std::expected<void, ExecutorError> Executor::for_each_unit_task_range_with(std::size_t total, std::size_t unit,
                                                                           const Body& body) {
    const std::size_t units = unit_count(total, unit);
    if (units == 0) return {};
    if (units == 1) {
        body(std::size_t{0}, total);
        return {};
    }
    const detail::UnitRangeContext<Body> context{&body, total, unit};
    return run_region(units, RangeBody{&context, &detail::run_unit_ranges<Body>});
}

template <class T, class Body>
std::expected<void, ExecutorError> Executor::for_each_unit_task_mut_with(std::span<T> slice, std::size_t unit,
                                                                         const Body& body) {
    const std::size_t units = unit_count(slice.size(), unit);
    if (units == 0) return {};
    if (units == 1) {
        body(std::size_t{0}, slice);
        return {};
    }
    const detail::UnitSliceContext<T, Body> context{&body, slice, unit};
    return run_region(units, RangeBody{&context, &detail::run_unit_slices<T, Body>});
}

}  // namespace parvex
