// RowSplit: the independent rows (or columns) of one step of a factorization, split over an
// executor when the step is large enough to pay for it.
//
// A step hands over a range of rows whose results do not depend on each other (the entries of one
// Cholesky column, the rows of one trailing update) and a body that finishes a sub-range. Every
// row is computed by exactly the same operations whichever thread runs it and however the range is
// cut, so the results are the same bits on one thread and on many. The step runs on the calling
// thread alone below `min_work` (rows × work per row, in multiply-adds) or without an executor.
#pragma once

#include <cstddef>

#include "parvex/executor.hpp"
#include "parvex/loops.hpp"

namespace ruva::linalg {

// Below this many multiply-adds a step stays on the calling thread: waking a helper and joining it
// costs about as much as this much work (bench/linalg/row_split.cpp measures it).
inline constexpr std::size_t ROW_SPLIT_MIN_WORK = 24576;

struct RowSplit {
    parvex::Executor* executor = nullptr;  // null: every step on the calling thread
    std::size_t min_work = ROW_SPLIT_MIN_WORK;

    // The process-wide executor (none when the process may use one processor only).
    static RowSplit global() { return {parvex::parallel_executor(), ROW_SPLIT_MIN_WORK}; }

    // body(first, last) for consecutive sub-ranges covering [begin, end).
    template <class Body>
    void run(std::size_t begin, std::size_t end, std::size_t work_per_row, const Body& body) const {
        if (end <= begin) return;
        const std::size_t rows = end - begin;
        if (executor == nullptr || rows < 2 || rows * work_per_row < min_work) {
            body(begin, end);
            return;
        }
        // A few pieces per thread, so a helper that wakes late still ends close to the caller.
        const std::size_t pieces = 4 * executor->region_threads();
        const std::size_t unit = rows < pieces ? 1 : (rows + pieces - 1) / pieces;
        const auto piece = [&](std::size_t start, std::size_t count) { body(begin + start, begin + start + count); };
        parvex::detail::expect_loop(executor->for_each_unit_task_range_with(rows, unit, piece), "row split");
    }
};

}  // namespace ruva::linalg
