// The parallel loops of the array operations, on the process-wide executor.
//
// Each loop calls its body exactly once per item, possibly from several threads at once (the body
// must be safe to share), and returns only after every call has finished. Items of one chunk run
// in increasing order on one thread. A loop called from a worker, or from inside a loop body,
// runs all its items on the calling thread; so does every loop of a process that may use only one
// logical processor (it never starts the executor's workers).
//
// Failures raise an ExecutorStop whose message is "parvex global executor: <loop name>: " followed
// by the debug rendering of the executor error, for example
// "parvex global executor: for_each_index_with: SpawnFailed(Cancelled)" when a body failed on a
// worker; the stop's cause() holds the body's own exception. A body that fails on the calling
// thread while the loop runs there alone (nested, on a worker, a single chunk, or one processor)
// propagates its own exception unchanged.
#pragma once

#include <cstddef>
#include <span>

#include "parvex/executor.hpp"
#include "parvex/global_executor.hpp"

namespace parvex {

namespace detail {

[[noreturn]] void stop_global_loop(const char* loop, const ExecutorError& error);

inline void expect_loop(const std::expected<void, ExecutorError>& result, const char* loop) {
    if (!result) [[unlikely]]
        stop_global_loop(loop, result.error());
}

}  // namespace detail

template <class Body>
void for_each_index_with(std::size_t count, const Body& body) {
    if (count == 0) return;
    Executor* executor = parallel_executor();
    if (executor == nullptr) {
        detail::run_indices<Body>(&body, 0, count);
        return;
    }
    detail::expect_loop(executor->for_each_index_with(count, body), "for_each_index_with");
}

// A single unit runs on the calling thread without touching (or creating) the executor.
template <class Body>
void for_each_unit_task_range_with(std::size_t total, std::size_t unit, const Body& body) {
    const std::size_t units = unit_count(total, unit);
    if (units == 0) return;
    if (units == 1) {
        body(std::size_t{0}, total);
        return;
    }
    Executor* executor = parallel_executor();
    if (executor == nullptr) {
        const detail::UnitRangeContext<Body> context{&body, total, unit};
        detail::run_unit_ranges<Body>(&context, 0, units);
        return;
    }
    detail::expect_loop(executor->for_each_unit_task_range_with(total, unit, body), "for_each_unit_task_range_with");
}

template <class T, class Body>
void for_each_unit_task_mut_with(std::span<T> slice, std::size_t unit, const Body& body) {
    const std::size_t units = unit_count(slice.size(), unit);
    if (units == 0) return;
    if (units == 1) {
        body(std::size_t{0}, slice);
        return;
    }
    Executor* executor = parallel_executor();
    if (executor == nullptr) {
        const detail::UnitSliceContext<T, Body> context{&body, slice, unit};
        detail::run_unit_slices<T, Body>(&context, 0, units);
        return;
    }
    detail::expect_loop(executor->for_each_unit_task_mut_with(slice, unit, body), "for_each_unit_task_mut_with");
}

}  // namespace parvex
